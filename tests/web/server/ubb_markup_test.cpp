// Bulletin-board markup to HTML and plain text: the conversions, unbalanced markup checked with
// Python's html.parser, and links that must not carry scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/memq.h"
#include "harness/temp_folder.h"
#include "web/server/ubb_markup.h"

namespace {

// Checks the conversion of bulletin-board markup to HTML and to plain text, first by exact tables
// and then by properties that must hold for any input. Two small helpers run a converter into a
// fresh queue and return its text. Link schemes are checked through both the url and image tags,
// and long inputs probe unclosed comments and the nesting limit. Nesting is judged by an outside
// HTML parser over fixed and pseudo-random texts, and script links by a headless browser; these
// last two tests skip themselves when the program they need is absent.
std::string html(const std::string& t) {
  MemQ out;
  ubb_to_html(t, out);
  return out.to_string();
}

std::string text(const std::string& t) {
  MemQ out;
  ubb_to_text(t, out);
  return out.to_string();
}

// Expected in each link the converter writes, ahead of href; a change to that attribute or its
// place in the tag has to be made here too.
const std::string onclick = " onclick=\"event.cancelBubble=true;\"";

// Several rows fix how broken markup is treated. A closing tag whose element is open but not
// innermost is dropped: in [b][i]x[/b]y[/i] the [/b] vanishes and b is closed at the end. A
// closing tag with nothing open to match, as in x[/b]y, stays as text. When an attribute is
// repeated the first one wins, and single quotes do not delimit a value but become part of it.
TEST(UbbMarkup, HtmlConversions) {
  struct {
    std::string markup, want;
  } cases[] = {
      {"[b]x[/B]", "<b>x</b>"},
      {"[b][i]x[/b]y[/i]", "<b><i>xy</i></b>"},
      {"[url link=http://a.example/p]Go[/url]",
       "<a" + onclick + " href=\"http://a.example/p\" target=\"_blank\">Go</a>"},
      {"[url link=\"http://a.example/\" popup=_self class=c]Go[/url]",
       "<a" + onclick + " href=\"http://a.example/\" class=\"c\" target=\"_self\">Go</a>"},
      {"[url]Go[/url]", "<a" + onclick + " href=\"#\" target=\"_blank\">Go</a>"},
      {"[email] a b@x.example [/email]",
       "<a" + onclick + " href=\"mailto:a%20b@x.example\">a b@x.example</a>"},
      {"a\nb", "a\n<BR />b"},
      {"&amp; & &nbsp; <x>", "&amp; &amp; &nbsp; &lt;x&gt;"},
      {"a[!-- note --]b", "ab"},
      {"[i]open", "<i>open</i>"},
      {"x[/b]y", "x[/b]y"},
      {"[zzz]q", "[zzz]q"},
      {"[ b ]x[/b]", "<b>x</b>"},
      {"[b class=\"k\" class=z]x[/b]", "<b class=\"k\">x</b>"},
      {"[b class='a\"b']x[/b]", "<b class=\"'a&quot;b'\">x</b>"},
      {"[code class=k][b]<x>[/code]", "<pre class=\"k\">[b]&lt;x&gt;</pre>"},
      {"[code]rest", "<pre>rest</pre>"},
      {"[image width=10] pic.png [/image]", "<img border=0 width=\"10\" src=\"pic.png\">"},
      {"[font color=red size=2 face=\"a<b\"]t[/font]",
       "<span style=\"color: red;font-size: 2;font-family: a&lt;b;\">t</span>"},
      {"[font class=q]t[/font]", "<span class=\"q\">t</span>"},
      {"[center][p]t[/p][/center]", "<center><p>t</p></center>"},
      {"a[list class=x][*]one", "a"},
      {"[b]x[/b", "<b>x[/b</b>"},
      {"[", "["},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html(c.markup), c.want) << c.markup;
}

// Unlike the HTML conversion, this one leaves entities and angle brackets as they are and keeps
// [list] as text. A link's address follows its caption in parentheses, and an image becomes the
// word IMAGE.
TEST(UbbMarkup, PlainText) {
  struct {
    std::string markup, want;
  } cases[] = {
      {"[b]x[/B]", "x"},
      {"a\nb", "a\nb"},
      {"a[!-- note --]b", "ab"},
      {"[url link=http://a.example]Go[/url]", "Go(http://a.example) "},
      {"[url]Go[/url]", "Go"},
      {"[code][b]<x>[/code]", "[b]<x>"},
      {"[email] a@x [/email]", " a@x "},
      {"[image]p.png[/image]z", " IMAGE z"},
      {"[zzz]q[/y]", "[zzz]q[/y]"},
      {"[list]a", "[list]a"},
      {"&amp; <x>", "&amp; <x>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.markup), c.want) << c.markup;
}

// Links of other schemes are users' scripts shown to other users: they become "#".
TEST(UbbMarkup, LinksOnlyOfSafeSchemes) {
  struct {
    std::string link;
    // True when the address must survive. A colon after a slash or a question mark starts no
    // scheme, so /p:x and page.html?a=b:c are kept.
    bool kept;
  } cases[] = {
      {"http://a/", true},        {"HTTPS://a/", true},      {"ftp://a/", true},
      {"mailto:x@y", true},       {"page.html?a=b:c", true}, {"/p:x", true},
      {"javascript:alert(1)", false}, {"JavaScript:alert(1)", false}, {"\"javascript:alert(1)\"", false},
      {"java\tscript:alert(1)", false}, {"data:text/html,x", false}, {"vbscript:x", false},
      {" javascript:x", false},
  };
  for (const auto& c : cases) {
    // A link holding a tab is quoted so that the tab stays inside the attribute value and reaches
    // the scheme check.
    const std::string link = c.link.find('\t') != std::string::npos ? "\"" + c.link + "\"" : c.link;
    const std::string h = html("[url link=" + link + "]x[/url]");
    // Finding no "#" address means the link was kept, so the comparison fails both when a bad
    // scheme gets through and when a good one is lost.
    EXPECT_EQ(h.find("href=\"#\"") == std::string::npos, c.kept) << c.link << " -> " << h;
    const std::string img = html("[image]" + c.link + "[/image]");
    EXPECT_EQ(img.find("src=\"#\"") == std::string::npos, c.kept) << c.link << " -> " << img;
  }
}

// Long and deeply nested texts convert in linear time; nesting stops at 256 open elements.
TEST(UbbMarkup, LongTextsAndDeepNesting) {
  // Appends whole units until the text has at least n characters, so n is a length and not a
  // count: 3000 with [b] gives 1000 tags.
  auto repeat = [](const std::string& unit, size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    return s;
  };
  const std::string comments = repeat("[!--", 100000);
  // None of the 25,000 comment openers is ever closed, so all stay as text. Searching to the end
  // of the text again for each of them would make the work quadratic.
  EXPECT_EQ(html(comments), comments);
  // One end mark closes the comment begun by the first opener; the other 999 openers are merely
  // its content.
  EXPECT_EQ(html(repeat("[!--", 4000) + "--]x"), "x");
  const std::string deep = html(repeat("[b]", 3000) + "x");
  size_t opened = 0;
  for (size_t p = 0; (p = deep.find("<b>", p)) != std::string::npos; ++p) ++opened;
  // Of the 1000 tags 256 become elements and the other 744 stay as text, which is why a literal
  // [b] still stands before the x.
  EXPECT_EQ(opened, 256u);
  EXPECT_NE(deep.find("[b]x"), std::string::npos);
  // The [/i] never has an open i to close, so it stays as text however many b elements are open
  // around it.
  const std::string mixed = html(repeat("[b][/i]", 100000));
  EXPECT_EQ(mixed.substr(0, 10), "<b>[/i]<b>");
}

// Runs a script with the input on its standard input and returns what it printed. Error output is
// not captured and the exit status is not reported, so a script has to print something at its end
// to show that it got there.
std::string run_python(const std::string& script, const std::string& input) {
  kx_test::temp_folder dir;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before Python opens it.
  std::ofstream(dir.path + "/s.py") << script;
  std::ofstream(dir.path + "/in.txt", std::ios::binary) << input;
  FILE* p = popen(("/usr/bin/python3 " + dir.path + "/s.py < " + dir.path + "/in.txt").c_str(), "r");
  if (!p) return {};
  std::string out;
  char b[4096];
  for (size_t n; (n = std::fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
  pclose(p);
  return out;
}

// Every element the HTML opens is closed, innermost first, whatever the markup's balance.
TEST(UbbMarkup, UnbalancedMarkupGivesNestedHtml) {
  if (std::system("/usr/bin/python3 -c 'import html.parser' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  std::vector<std::string> corpus = {
      "[b][i][u]x[/b][/u]", "[/i][/b]x[b]", "[url link=a][b]x[/url]y[/b]", "[font color=1][s]x[/font]",
      "[p][p][p]x[/p]", "[center]a[b]b[i]c[/center]d[/i]e", "[b]\n[i]\n[/b]\n", "[url][url]x[/url]",
      "[b]x[code]y[/b][/code]z", "[email]e[/b][/email][/i]", "[i][!-- [/i] --]x",
  };
  // Random mixes of tags.
  const char* pieces[] = {"[b]", "[/b]", "[i]", "[/i]", "[u]", "[/u]", "[url link=http://x]", "[/url]",
                          "[font size=3]", "[/font]", "[p]", "[/p]", "text", "<&>", "\n", "[", "]"};
  // A fixed seed gives the same 200 texts on each run, so a failing line can be reproduced.
  uint32_t seed = 12345;
  for (int i = 0; i < 200; ++i) {
    std::string s;
    for (int k = 0; k < 12; ++k) {
      seed = seed * 1103515245u + 12345u;
      // The upper bits are used because the low bits of such a generator repeat after few steps.
      // The first step gives 3554416254, whose upper half 54236 modulo 17 is 6, the url tag.
      s += pieces[(seed >> 16) % std::size(pieces)];
    }
    corpus.push_back(s);
  }
  std::string input;
  for (const std::string& m : corpus) {
    std::string h = html(m);
    // The script reads one converted text per line. A line break left inside would split a text in
    // two and report its open elements as unclosed.
    for (char& c : h)
      if (c == '\n') c = ' ';
    input += h + "\n";
  }
  // Keeps a stack of open elements and prints the index of each text that closes the wrong one or
  // leaves some open. Elements without an end tag are not pushed. The final done shows that all
  // lines were read.
  const char* script = R"(import sys
from html.parser import HTMLParser
VOID = {'br', 'img'}
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack, self.bad = [], None
    def handle_starttag(self, tag, attrs):
        if tag not in VOID: self.stack.append(tag)
    def handle_startendtag(self, tag, attrs): pass
    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag: self.bad = self.bad or ('end ' + tag)
        else: self.stack.pop()
for i, line in enumerate(sys.stdin):
    p = P(); p.feed(line); p.close()
    if p.bad or p.stack: print(i, p.bad, p.stack)
print('done')
)";
  const std::string result = run_python(script, input);
  EXPECT_EQ(result, "done\n") << result;
}

// A note's script link rendered in a real browser: clicking every link runs nothing. The raw link
// shows that the page would have run it.
TEST(UbbMarkup, ScriptLinkRunsNothingInChromium) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
  kx_test::temp_folder dir;
  // Loads the body in a page whose script clicks each link and, 100 ms later, marks the page as
  // done; returns the resulting document as text, or nothing when the browser could not be
  // started.
  auto render = [&](const std::string& body) {
    const std::string page = dir.path + "/p.html";
    std::ofstream(page) << "<html><body>" << body
                        << "<script>for (const a of document.querySelectorAll('a')) a.click();"
                           "setTimeout(() => document.body.setAttribute('data-done', 'yes'), 100);</script>"
                           "</body></html>";
    // The virtual time budget lets the page's timer fire before the document is dumped, and the
    // outer timeout ends a browser that hangs.
    FILE* p = popen(("timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + dir.path +
                     "/profile --virtual-time-budget=2000 --dump-dom file://" + page + " 2>/dev/null")
                        .c_str(),
                    "r");
    std::string out;
    char b[4096];
    for (size_t n; p && (n = std::fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
    if (p) pclose(p);
    return out;
  };
  const std::string raw = render("<a href=\"javascript:document.body.innerHTML='pwned'\">x</a>");
  if (raw.find("pwned") == std::string::npos) GTEST_SKIP() << "the browser ran no page script: " << raw;
  std::string notes;
  for (const char* note : {"[url link=javascript:document.body.innerHTML='pwned']x[/url]",
                           "[url link=\"JavaScript:document.body.innerHTML='pwned'\"]x[/url]",
                           "[image]javascript:document.body.innerHTML='pwned'[/image]"})
    notes += html(note);
  const std::string dom = render(notes);
  // Strict on purpose: the word may not remain even in an attribute, so the address itself must be
  // gone from the HTML.
  EXPECT_EQ(dom.find("pwned"), std::string::npos) << dom;
  // Without this mark, a page whose script never ran would pass the check above.
  EXPECT_NE(dom.find("data-done=\"yes\""), std::string::npos) << dom;
}

}  // namespace
