// XML text parser and writer: mapping rules, error messages and positions, escaping, round trips,
// and the writer's output read back by independent parsers (xmllint, Python's ElementTree).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/memq.h"
#include "base/xml.h"
#include "base/xml_standard.h"

namespace {

xml_ptr parse_ok(const std::string& text, std::string* root = nullptr) {
  const char* pos = nullptr;
  const char* msg = nullptr;
  sz_ptr name;
  xml_ptr t(xml_parse(text.c_str(), &pos, &msg, &name));
  EXPECT_TRUE(t) << text << ": " << (msg ? msg : "(no message)") << " at "
                 << (pos ? pos - text.c_str() : -1);
  if (root && name) *root = name.get();
  return t;
}

std::string write(const xml_obj* n, const char* name, bool hidden, int indent) {
  MemQ q;
  xml_write(q, n, name, hidden, indent);
  return q.read_string();
}

// A canonical dump of a tree: one line per value, with its path.
void dump(const xml_obj* n, const std::string& prefix, std::string& out) {
  for (xml_item* it = n->first; it; it = it->next) {
    if (it->is_element()) dump(it->child, prefix + "/" + it->name, out);
    else out += prefix + "/" + it->name + "=" + it->text + "\n";
  }
}
std::string dump(const xml_obj* n) {
  std::string s;
  dump(n, "", s);
  return s;
}

TEST(XmlText, DocumentMapsToTreeAndWritesFourLines) {
  std::string root;
  xml_ptr t = parse_ok(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- a comment -->\n"
      "<a>\n <b>1</b>\n <c x=\"2\"/>\n</a>\ntrailing text is ignored <",
      &root);
  ASSERT_TRUE(t);
  EXPECT_EQ(root, "a");
  EXPECT_EQ(dump(t.get()), "/b=1\n/c/@x=2\n");
  EXPECT_EQ(write(t.get(), "a", false, 0), "<a>\r\n <b>1</b>\r\n <c x=\"2\"/>\r\n</a>\r\n");
  EXPECT_EQ(write(t.get(), "a", false, -1), "<a><b>1</b><c x=\"2\"/></a>");
  EXPECT_EQ(write(t.get(), nullptr, false, 0), " <b>1</b>\r\n <c x=\"2\"/>\r\n");
  EXPECT_EQ(write(t.get(), "a", false, 2), "  <a>\r\n   <b>1</b>\r\n   <c x=\"2\"/>\r\n  </a>\r\n");
}

TEST(XmlText, ElementForms) {
  struct Case {
    const char* xml;
    const char* tree;
  };
  for (Case c : std::vector<Case>{
           // text-only elements become values and lose their attributes
           {"<r><v a=\"1\">text</v><e/></r>", "/v=text\n"},
           // white space after the start tag is dropped, before the end tag kept
           {"<r><v> \t\r\n x y \n</v></r>", "/v=x y \n\n"},
           // files written before edge white space became references read as they always did
           {"<r><v> x</v><v>x\t</v><v>\t</v><v a=\" x\t\"/></r>",
            "/v=x\n/v=x\t\n/v=\n/v/@a= x\t\n"},
           // only white space: an empty value; only a comment: an empty child node
           {"<r><w>   </w><k><!-- c --></k><k2/></r>", "/w=\n"},
           {"<r><v>&#65;&#x41;&#X41;&#300;&quot;&apos;&amp;&lt;&gt;&nbsp;|</v></r>",
            "/v=AAA\xC4\xAC&quot;&apos;&<> |\n"},
           {"<r><v>&#233;&#x20AC;&#128512;&#xD800;&#x110000;&#12345678;&#;&#x;&</v></r>",
            "/v=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80&#xD800;&#x110000;&#12345678;&#;&#x;&\n"},
           {"<r><v>ab&#0;cd</v></r>", "/v=ab\n"},
           {"<r><v a=\"x&amp;&#10;y\"/></r>", "/v/@a=x&\ny\n"},
           {"< r ><?pi a=\"1\"?><!-- x --><v>1</ v ><?pi?></r>", "/v=1\n"},
           {"<r><n.a-b:c_1>1</n.a-b:c_1><.hidden>2</.hidden><Gerät>3</Gerät></r>",
            "/n.a-b:c_1=1\n/.hidden=2\n/Gerät=3\n"},
       }) {
    xml_ptr t = parse_ok(c.xml);
    if (t) {
      EXPECT_EQ(dump(t.get()), c.tree) << c.xml;
    }
  }
  // The element k of the comment case is an empty child node, not a value.
  xml_ptr t = parse_ok("<r><k><!-- c --></k></r>");
  ASSERT_TRUE(t);
  EXPECT_NE(xml_find_child(t.get(), "k"), nullptr);
  // A root written with start and end tag and no content is an empty node.
  t = parse_ok("<r></r>");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->count, 0u);
}

TEST(XmlText, EmptyDocumentsHaveNoMessage) {
  for (const char* text : {"", "  \r\n\t", "<?xml version=\"1.0\"?>", "<!-- only -->  <?x?>"}) {
    const char* pos = "unset";
    const char* msg = "unset";
    EXPECT_EQ(xml_parse(text, &pos, &msg), nullptr);
    EXPECT_EQ(pos, nullptr) << text;
    EXPECT_EQ(msg, nullptr) << text;
  }
  const char* pos = nullptr;
  const char* msg = nullptr;
  EXPECT_EQ(xml_parse(nullptr, &pos, &msg), nullptr);
  EXPECT_STREQ(msg, "invalid parameter");
  EXPECT_STREQ(pos, "");
}

TEST(XmlText, ErrorMessagesAndPositions) {
  struct Case {
    const char* xml;
    const char* message;
    int at;  // offset of the reported position
  };
  for (Case c : std::vector<Case>{
           {"x<a/>", "expecting document root '<tag>'", 0},
           {"  <a>text</a>", "unexpected data value element", 2},
           {"<?pi a=\"1\" <a/>", "processing instruction, expecting '?'", 11},
           {"<?pi?x", "processing instruction, expecting '>'", 5},
           {"<1a/>", "element open, expecting alphanumeric character", 1},
           {"<!DOCTYPE a><a/>", "element open, expecting alphanumeric character", 1},
           {"<a b/>", "attribute, format expects '='", 4},
           {"<a b= 1/>", "attribute, format expects opening '\"'", 6},
           {"<a b=\"1>", "attribute, format expects closing '\"'", 7},
           {"<a b=\"1", "attribute, format expects closing '\"'", 7},
           {"<a / x>", "element empty, expecting '>'", 5},
           {"<a x=\"1\" ?>", "element open, expecting '>'", 9},
           {"<a><b>1</c></a>", "closing element name does not match", 9},
           {"<a><b/></ab>", "closing element name does not match", 9},
           {"<a><b>1<c/></b></a>", "data node, expecting '</tag>'", 7},
           {"<a><b>1", "data node, expecting '</tag>'", 7},
           {"<a><b/>", "unexpected end of xml", 7},
           {"<a><b/>  ", "unexpected end of xml", 9},
           {"<a><b/>x<c/></a>", "unexpected xml sequence, expecting '<'", 7},
           {"<a><?pi ></a>", "processing instruction, expecting '?'", 8},
           {"<a><?pi x></a>", "attribute, format expects '='", 9},
           {"<a><!-- open </a>", "element open, expecting alphanumeric character", 4},
       }) {
    const char* pos = nullptr;
    const char* msg = nullptr;
    EXPECT_EQ(xml_parse(c.xml, &pos, &msg), nullptr) << c.xml;
    ASSERT_NE(msg, nullptr) << c.xml;
    EXPECT_STREQ(msg, c.message) << c.xml;
    EXPECT_EQ(pos - c.xml, c.at) << c.xml;
  }
}

TEST(XmlText, NestingDepthIsLimited) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    s += "<v>1</v>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  // depth levels of e, plus the value element v one deeper
  xml_ptr ok(xml_parse(nested(XML_MAX_DEPTH - 1).c_str()));
  EXPECT_TRUE(ok);
  const char* pos = nullptr;
  const char* msg = nullptr;
  std::string deep = nested(100000);
  EXPECT_EQ(xml_parse(deep.c_str(), &pos, &msg), nullptr);
  EXPECT_STREQ(msg, "element nesting too deep");
  EXPECT_EQ(pos - deep.c_str(), 3 * XML_MAX_DEPTH);
}

TEST(XmlText, Escaping) {
  MemQ q;
  xml_escape_text(q, "a&b<c>d\te\nf\rg\x01h\"'\xE9|\xC3\xA9|\xF0\x9F\x98\x80|\xEF\xBF\xBF");
  EXPECT_EQ(q.read_string(), "a&amp;b&lt;c&gt;d\te\nf&#13;gh\"'&#233;|&#233;|&#128512;|");
  xml_escape_text(q, "abcdef", 3);
  EXPECT_EQ(q.read_string(), "abc");
  xml_escape_attr(q, "q\"l\nr\rt\t<");
  EXPECT_EQ(q.read_string(), "q&#34;l&#10;r&#13;t&#9;&lt;");
  xml_escape_text(q, nullptr);
  xml_escape_attr(q, nullptr);
  EXPECT_EQ(q.count(), 0u);
}

TEST(XmlText, EdgeWhiteSpaceIsWrittenAsReferences) {
  struct Case {
    const char* value;
    const char* text;  // xml_escape_text
  };
  for (Case c : std::vector<Case>{
           {"", ""},
           {"x", "x"},
           {" x", "&#32;x"},
           {"x\t", "x&#9;"},
           {"\r\nx\n", "&#13;&#10;x&#10;"},
           {" \t\r\n x y \r\n\t ",
            "&#32;&#9;&#13;&#10;&#32;x y&#32;&#13;&#10;&#9;&#32;"},
           // interior white space stays as it was written (CR excepted, as always)
           {"a \t\nb\r\nc", "a \t\nb&#13;\nc"},
           {" ", "&#32;"},
           {"\r\n", "&#13;&#10;"},
           {" \t\n\r", "&#32;&#9;&#10;&#13;"},
           // dropped bytes do not shield white space behind them
           {"\x01 x\x02", "&#32;x"},
           {"x \xEF\xBF\xBE", "x&#32;"},
           {" \xC3\xA9 ", "&#32;&#233;&#32;"},
           {"\x7F ", "\x7F&#32;"},
       }) {
    MemQ q;
    xml_escape_text(q, c.value);
    EXPECT_EQ(q.read_string(), c.text) << '"' << c.value << '"';
  }
  // Attributes keep spaces raw: readers normalise only tab, CR and LF there.
  MemQ q;
  xml_escape_attr(q, " \tx \r\n");
  EXPECT_EQ(q.read_string(), " &#9;x &#13;&#10;");
}

TEST(XmlText, WriterForms) {
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "@id", "7");
  xml_add_value(t.get(), ".secret", "s");
  xml_obj* h = xml_add_new_child(t.get(), ".h");
  xml_add_value(h, "x", "1");
  xml_add_value(t.get(), "", "unnamed items are ignored");
  xml_obj* only_hidden = xml_add_new_child(t.get(), "o");
  xml_add_value(only_hidden, ".x", "1");
  EXPECT_EQ(write(t.get(), "r", false, -1), "<r id=\"7\"><o/></r>");
  EXPECT_EQ(write(t.get(), "r", true, -1),
            "<r id=\"7\"><.secret>s</.secret><.h><x>1</x></.h><o><.x>1</.x></o></r>");
  EXPECT_EQ(write(t.get(), ".r", false, 0), "");
  sz_ptr text = xml_to_text(t.get(), "r");
  EXPECT_STREQ(text.get(),
               "<r id=\"7\">\n <.secret>s</.secret>\n <.h>\n  <x>1</x>\n </.h>\n <o>\n  <.x>1</.x>\n"
               " </o>\n</r>\n");
  EXPECT_STREQ(xml_to_text(nullptr, "r").get(), "");
  xml_ptr e(xml_new());
  EXPECT_EQ(write(e.get(), "e", false, 0), "<e/>\r\n");
}

// Trees with awkward content: reserved characters, line breaks, non-ASCII, nesting.
xml_ptr sample_tree() {
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "@version", "7 \"quoted\" & <tagged>\tx\ny\rz");
  xml_add_value(t.get(), "name", "Gerät – “quoted” & <b> 😀");
  xml_add_value(t.get(), "multi", "line one\nline two\r\nline\tthree");
  xml_add_value(t.get(), "empty", "");
  for (int i = 0; i < 3; ++i) {
    xml_obj* m = xml_add_new_child(t.get(), "monitor");
    xml_add_value(m, "@id", std::to_string(i).c_str());
    xml_add_value(m, "addr", ("10.0.0." + std::to_string(i)).c_str());
    xml_add_value(xml_make_path(m, "nv/opts"), "k", "a'b");
    xml_add_new_child(m, "none");
  }
  return t;
}

TEST(XmlText, RoundTripGivesTheSameTree) {
  xml_ptr t = sample_tree();
  for (int indent : {0, -1, 3}) {
    std::string text = write(t.get(), "config", true, indent);
    xml_ptr back = parse_ok(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(dump(back.get()), dump(t.get())) << indent;
    EXPECT_EQ(write(back.get(), "config", true, indent), text);
    xml_ptr clone(xml_clone(back.get()));
    EXPECT_EQ(write(clone.get(), "config", true, indent), text);
  }
}

// Values with white space at their ends, alone and mixed, each held as the attribute a and the
// value v of one element c.
const std::vector<std::string>& edge_values() {
  static const std::vector<std::string> values = {
      "", "x", " x", "x ", "\tx", "x\t", "\nx", "x\n", "\rx", "x\r", " ", "\t", "\n", "\r",
      "\r\n", "\n\r", " \t\n\r", "  \t\t\n\n\r\r  ", " \t\r\n x  y \r\n\t ", "a\r\nb",
      "a \t\n\rb", "\r\na\r\n", " \xC3\xA9 ", " &<>\" ", "\t'q'\n",
  };
  return values;
}
xml_ptr edge_tree() {
  xml_ptr t(xml_new());
  for (const std::string& v : edge_values()) {
    xml_obj* c = xml_add_new_child(t.get(), "c");
    xml_add_value(c, "@a", v.c_str());
    xml_add_value(c, "v", v.c_str());
  }
  return t;
}

TEST(XmlText, EdgeWhiteSpaceRoundTripsAtEveryIndent) {
  xml_ptr t = edge_tree();
  for (int indent : {-1, 0, 1, 4}) {
    std::string text = write(t.get(), "r", true, indent);
    xml_ptr back = parse_ok(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(dump(back.get()), dump(t.get())) << indent;
    EXPECT_EQ(write(back.get(), "r", true, indent), text);
  }
  sz_ptr text = xml_to_text(t.get(), "r");
  xml_ptr back = parse_ok(text.get());
  ASSERT_TRUE(back);
  EXPECT_EQ(dump(back.get()), dump(t.get()));
  // A root holding only such a value: nothing to trim it against but the tags.
  for (const std::string& v : edge_values()) {
    xml_ptr one(xml_new());
    xml_add_value(one.get(), "v", v.c_str());
    xml_ptr again = parse_ok(write(one.get(), "r", false, 0));
    ASSERT_TRUE(again);
    EXPECT_STREQ(xml_value_text(again.get(), "v"), v.c_str());
  }
}

TEST(XmlText, DamagedInputFailsCleanly) {
  // Outside XML (web and SOAP bodies) in every damaged form: an answer or a clean error, and a
  // tree that is answered writes and parses back to itself.
  std::string good = write(sample_tree().get(), "config", true, 0);
  std::mt19937 rng(7);
  const char noise[] = "<>/=\"?!-&#;x \n";
  for (int i = 0; i < 3000; ++i) {
    std::string text = good;
    for (int k = 1 + rng() % 4; k > 0; --k) {
      size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0: text[at] = noise[rng() % (sizeof noise - 1)]; break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        default: text.resize(at); break;
      }
      if (text.empty()) break;
    }
    const char* pos = nullptr;
    const char* msg = nullptr;
    xml_ptr t(xml_parse(text.c_str(), &pos, &msg));
    if (t) {
      std::string again = write(t.get(), "r", true, -1);
      xml_ptr back(xml_parse(again.c_str()));
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(write(back.get(), "r", true, -1), again);
    } else if (msg) {
      EXPECT_GE(pos, text.c_str());
      EXPECT_LE(pos, text.c_str() + text.size());
    }
  }
}

TEST(XmlText, UnescapeInPlace) {
  char text[] = "a&lt;b&gt;&amp;&nbsp;&#x263A;&#9731;&bogus;";
  xml_unescape(text);
  EXPECT_STREQ(text, "a<b>& \xE2\x98\xBA\xE2\x98\x83&bogus;");
}

// Independent readers: the writer's text must be well-formed and read back to the same values.
class XmlIndependentReader : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kx_xml_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string file(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
  }
  // ElementTree's reading of the file at path in the form of dump(): attributes first, then leaf
  // elements as values.
  std::string element_tree_dump(const std::string& path, int* status) {
    std::string script = file("dump.py", R"PY(
import sys, xml.etree.ElementTree as ET
out = sys.stdout.buffer
def walk(e, prefix):
    for k, v in e.attrib.items():
        out.write(f"{prefix}/@{k}={v}\n".encode())
    for c in e:
        if c.tag == "none":
            continue  # an empty node: ElementTree cannot tell it from an empty value
        if len(c) == 0 and not c.attrib:
            out.write(f"{prefix}/{c.tag}={c.text or ''}\n".encode())
        else:
            walk(c, f"{prefix}/{c.tag}")
walk(ET.parse(sys.argv[1]).getroot(), "")
)PY");
    return run("/usr/bin/python3 '" + script + "' '" + path + "'", status);
  }
  std::string dir_;
};

TEST_F(XmlIndependentReader, XmllintAcceptsWriterOutput) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
  xml_ptr t = sample_tree();
  for (int indent : {0, -1}) {
    std::string path = file("out.xml", write(t.get(), "config", false, indent));
    int status = -1;
    std::string out = run("xmllint --noout '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
  }
}

TEST_F(XmlIndependentReader, ElementTreeReadsTheSameValues) {
  if (std::system("/usr/bin/python3 -c 'import xml.etree.ElementTree' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 missing";
  xml_ptr t = sample_tree();
  std::string xml = file("out.xml", write(t.get(), "config", false, 0));
  int status = -1;
  std::string out = element_tree_dump(xml, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, dump(t.get()));
}

// Documents of other writers: attribute values in single quotes (holding '>' and '"'), CDATA
// sections (holding '<', '&' and "]]") beside escaped text, and the quot and apos entities, read
// by the standard form as ElementTree reads them; the store's own form refuses the same document.
TEST_F(XmlIndependentReader, TheStandardFormReadsWhatElementTreeReads) {
  if (std::system("/usr/bin/python3 -c 'import xml.etree.ElementTree' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 missing";
  const std::string doc =
      "<?xml version='1.0' encoding='utf-8'?>\n<r a='x > \"y\"' b=\"it&apos;s\">"
      "<c><v><![CDATA[<b>&amp; ]]]]></v><w>&quot;q&quot; &lt;<![CDATA[ ]]>&apos;</w></c>"
      "<d k='1'/><e>plain</e></r>";
  int status = -1;
  const std::string python = element_tree_dump(file("doc.xml", doc), &status);
  EXPECT_EQ(status, 0);
  xml_ptr t(xml_parse_standard(doc.c_str()));
  ASSERT_TRUE(t);
  EXPECT_EQ(dump(t.get()), python);
  EXPECT_NE(python.find("/c/v=<b>&amp; ]]\n"), std::string::npos) << python;
  EXPECT_EQ(xml_ptr(xml_parse(doc.c_str())), nullptr);
  const char* message = nullptr;
  EXPECT_EQ(xml_ptr(xml_parse_standard("<r><v><![CDATA[x</v></r>", nullptr, &message)), nullptr);
  EXPECT_STREQ(message, "CDATA section, expecting ']]>'");
}

// The values of edge_tree() as a reader reports them: attribute and text of each c, with white
// space made visible (space _, tab T, LF N, CR R) and "|" after each.
std::string visible(const std::string& v) {
  std::string s;
  for (char c : v) {
    switch (c) {
      case ' ': s += '_'; break;
      case '\t': s += 'T'; break;
      case '\n': s += 'N'; break;
      case '\r': s += 'R'; break;
      default: s += c;
    }
  }
  return s + "|";
}

TEST_F(XmlIndependentReader, EdgeWhiteSpaceReadsTheSame) {
  bool have_xmllint = std::system("command -v xmllint >/dev/null 2>&1") == 0;
  bool have_python =
      std::system("/usr/bin/python3 -c 'import xml.etree.ElementTree' >/dev/null 2>&1") == 0;
  if (!have_xmllint && !have_python) GTEST_SKIP() << "xmllint and python3 missing";
  if (!have_xmllint) std::printf("xmllint missing: only ElementTree checked\n");
  if (!have_python) std::printf("python3 missing: only xmllint checked\n");
  std::string expected;
  for (const std::string& v : edge_values()) expected += visible(v) + visible(v);
  // One XPath expression gives every value; the white space to map is passed as raw characters.
  std::string xpath = "concat(\"\"";
  for (size_t i = 1; i <= edge_values().size(); ++i) {
    for (const char* what : {"/@a", "/v"}) {
      xpath += ", translate(string((/r/c)[" + std::to_string(i) + "]" + what +
               "), \" \t\n\r\", \"_TNR\"), \"|\"";
    }
  }
  xpath += ")";
  std::string script = file("edge.py", R"PY(
import sys, xml.etree.ElementTree as ET
vis = str.maketrans({" ": "_", "\t": "T", "\n": "N", "\r": "R"})
out = ""
for c in ET.parse(sys.argv[1]).getroot().findall("c"):
    out += c.get("a").translate(vis) + "|" + (c.findtext("v") or "").translate(vis) + "|"
sys.stdout.buffer.write(out.encode())
)PY");
  xml_ptr t = edge_tree();
  for (int indent : {-1, 0, 2}) {
    std::string xml = file("edge.xml", write(t.get(), "r", false, indent));
    int status = -1;
    if (have_xmllint) {
      std::string out = run("xmllint --xpath '" + xpath + "' '" + xml + "' 2>&1", &status);
      EXPECT_EQ(status, 0) << out;
      if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends its answer with one
      EXPECT_EQ(out, expected) << "xmllint, indent " << indent;
    }
    if (have_python) {
      std::string out = run("/usr/bin/python3 '" + script + "' '" + xml + "' 2>&1", &status);
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(out, expected) << "ElementTree, indent " << indent;
    }
  }
}

}  // namespace
