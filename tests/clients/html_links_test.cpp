// HTML link scanning: link resolution, the scan of pages, and a fixture page checked against the
// attribute values Python's html.parser reports.
#include "clients/html_links.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/daemon_fixture.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace {

std::vector<std::string> scan(const std::string& page, const char* path = "/dir/page.html?x=1",
                              bool secure = false, const char* port = "80") {
  std::vector<std::string> out;
  EXPECT_TRUE(link_scan_page(page.c_str(), "h", port, secure, path, out));
  return out;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HtmlLinks, DirectoryUrl) {
  EXPECT_EQ(link_directory_url("h", "80", false, "/dir/page.html?x=1"), "http://h:80/dir/");
  EXPECT_EQ(link_directory_url("h", "443", true, "/"), "https://h:443/");
  EXPECT_EQ(link_directory_url("h", "80", false, "page.html"), "http://h:80/");
  EXPECT_EQ(link_directory_url("h", "80", false, "/a/b?c=/d/e"), "http://h:80/a/");
  EXPECT_EQ(link_directory_url("h", "80", false, ""), "http://h:80/");
}

TEST(HtmlLinks, MakeAbsoluteUrl) {
  struct row {
    const char* directory;
    const char* link;
    const char* want;  // null: not an HTTP link
  } rows[] = {
      {"http://h:80/dir/", "b.html", "http://h:80/dir/b.html"},
      {"http://h:80/dir/", "/c.html", "http://h:80/c.html"},
      {"http://h:80/dir/", "../up.html", "http://h:80/dir/../up.html"},
      {"http://h:80/dir/", "?q=1", "http://h:80/dir/?q=1"},
      {"http://h:80/dir/", "sub/x:y", "http://h:80/dir/sub/x:y"},
      {"http://h:80/dir/", "http://other", "http://other:80/"},
      {"http://h:80/dir/", "https://other:8443/x", "https://other:8443/x"},
      {"http://h:80/dir/", "https://other/x/y?z", "https://other:443/x/y?z"},
      {"http://h:80/dir/", "HTTPS://Other/x", "https://Other:443/x"},
      {"http://h:80/dir/", "HtTp://o:81", "http://o:81/"},
      {"http://h:80/dir/", "http://other?q=1", "http://other:80/?q=1"},
      {"http://h:80/dir/", "http:///nohost", nullptr},
      {"http://h:80/dir/", "mailto:a@b", nullptr},
      {"http://h:80/dir/", "javascript:go()", nullptr},
      {"http://h:80/dir/", "ftp://f/x", nullptr},
      {"http://h:80/dir/", "news:comp.lang", nullptr},
      {"http://h:80/dir/", "file:///etc/passwd", nullptr},
      {"http://h:80/dir/", "host:8080/p.html", "http://host:8080/p.html"},
      {"https://h:443/dir/", "host:8443/p.html", "https://host:8443/p.html"},
      {"http://h:80/dir/", "host:8080", "http://host:8080/"},
      {"http://h:80/dir/", ":80/x", nullptr},
      // Scheme-relative links take the page's scheme and name their own host.
      {"http://h:80/dir/", "//cdn.test/lib.js", "http://cdn.test:80/lib.js"},
      {"https://h:443/dir/", "//cdn.test:9/lib.js", "https://cdn.test:9/lib.js"},
      {"http://h:80/dir/", "//", nullptr},
      // Fewer than three slashes: the whole directory URL.
      {"http:/x", "/y", "http:/xy"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.directory) + " + " + r.link);
    std::optional<std::string> got = link_make_absolute_url(r.directory, r.link);
    if (r.want) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, r.want);
    } else {
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
}

TEST(HtmlLinks, ScanCases) {
  struct row {
    const char* name;
    const char* page;
    std::vector<std::string> links;  // after the directory URL
  } rows[] = {
      {"relative and root", "<a href=b.html><img src='/c.html'>", {"http://h:80/dir/b.html", "http://h:80/c.html"}},
      {"other hosts", "<a href=\"http://other\">x</a><a href=\"https://other:8443/x\">",
       {"http://other:80/", "https://other:8443/x"}},
      {"not http", "<a href='mailto:x@y'><a href=\"javascript:void(0)\"><a href=ftp://f/x><a href=irc:x>", {}},
      {"base", "<a href=a.html><base href=\"http://b/sub/\"><a href=c.html><a href=/d.html>",
       {"http://h:80/dir/a.html", "http://b:80/sub/c.html", "http://b:80/d.html"}},
      {"base without href value keeps the directory", "<base href=\"\"><a href=x>", {"http://h:80/dir/x"}},
      {"case-blind duplicates", "<a href=\"X.html\"><A HREF=\"x.HTML\"><img src=x.html>", {"http://h:80/dir/X.html"}},
      {"directory itself is a repeat", "<a href=\"/dir/\"><a href='HTTP://H:80/DIR/'>", {}},
      {"fragments", "<a href='#top'><a href='x.html#top'><a href='y.html?a=1#b'><a href='z?q#f'>",
       {"http://h:80/dir/x.html", "http://h:80/dir/y.html?a=1#b", "http://h:80/dir/z?q#f"}},
      {"script src and body",
       "<script src=\"s.js\">document.write('<a href=\"in.html\">')</script><a href=out.html>",
       {"http://h:80/dir/s.js", "http://h:80/dir/out.html"}},
      {"comments", "<!-- <a href=c1.html> --><a href=v.html><!--\n<img src=c2.png>\n-->",
       {"http://h:80/dir/v.html"}},
      {"entities", "<a href=\"a.cgi?x=1&amp;y=&lt;2&gt;\"><a href=\"sp&nbsp;ace&#65;.html\">",
       {"http://h:80/dir/a.cgi?x=1&y=<2>", "http://h:80/dir/sp aceA.html"}},
      {"layer takes two", "<layer src=l.html background=l.png><ilayer background=i.png>",
       {"http://h:80/dir/l.html", "http://h:80/dir/l.png", "http://h:80/dir/i.png"}},
      {"tag table", "<td background=td.gif><object codebase='http://o/c/'><bgsound src=s.wav><embed src=e.swf>",
       {"http://h:80/dir/td.gif", "http://o:80/c/", "http://h:80/dir/s.wav", "http://h:80/dir/e.swf"}},
      {"other tags and attributes", "<div href=no.html><a name=x title=src><img href=no2.png>", {}},
      {"meta is skipped", "<meta content=\"<a href=m.html>\"><a href=after.html>", {"http://h:80/dir/after.html"}},
      // An unclosed quote is no quoting: the value is the text up to the tag end, quote and all.
      {"unclosed quote", "<a href=\"unterminated.html><<<<", {"http://h:80/dir/\"unterminated.html"}},
      {"stray brackets", "3 < 4 > 2 <a href=ok.html>", {"http://h:80/dir/ok.html"}},
      {"end of page inside a tag", "<a href=", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> got = scan(r.page);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "http://h:80/dir/");
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), r.links);
  }
}

TEST(HtmlLinks, EmptyAndHostilePages) {
  std::vector<std::string> out{"kept"};
  ASSERT_TRUE(link_scan_page("", "h", "80", true, "/", out));
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "https://h:80/"}));
  // Long runs of markup that never closes: the scan ends and finds nothing.
  std::string hostile = std::string(100000, '<') + "<a href=\"" + std::string(100000, 'x') + "<!--" +
                        std::string(50000, '-') + "<script>" + std::string(50000, 'a');
  std::vector<std::string> got = scan(hostile);
  EXPECT_EQ(got.size(), 1u);
}

// Reference: the link attributes of the fixture as Python's html.parser sees them (comments and
// script bodies are not markup there), resolved here the way the scanner resolves them.
TEST(HtmlLinks, FixtureAgainstPythonHtmlParser) {
  if (!kx_test::have_program("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string fixture = kx_test::data_path("links_fixture.html");
  const char* script = R"(
import sys
from html.parser import HTMLParser
wanted = {'a': ['href'], 'area': ['href'], 'link': ['href'], 'base': ['href'],
          'th': ['background'], 'td': ['background'], 'body': ['background'], 'table': ['background'],
          'img': ['src'], 'frame': ['src'], 'embed': ['src'], 'iframe': ['src'], 'bgsound': ['src'],
          'script': ['src'], 'object': ['codebase'], 'layer': ['background', 'src'],
          'ilayer': ['background', 'src']}
class P(HTMLParser):
    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in wanted.get(tag, []) and value:
                print(tag + '\t' + value)
    handle_startendtag = handle_starttag
p = P(convert_charrefs=True)
p.feed(open(sys.argv[1], encoding='utf-8').read())
p.close()
)";
  kx_test::temp_folder tmp;
  ASSERT_FALSE(tmp.path.empty());
  std::ofstream(tmp.path + "/ref.py") << script;
  int status = -1;
  std::string ref = kx_test::run_capture({"/usr/bin/python3", tmp.path + "/ref.py", fixture}, &status);
  ASSERT_EQ(status, 0);

  std::vector<std::string> want{"http://h:80/dir/"};
  std::string directory = want[0];
  std::istringstream lines(ref);
  std::string line;
  int attributes = 0;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string tag = line.substr(0, tab), value = line.substr(tab + 1);
    ++attributes;
    size_t hash = value.find('#');
    if (hash != std::string::npos && hash < value.find('?')) value.resize(hash);
    if (value.empty()) continue;
    std::optional<std::string> url = link_make_absolute_url(directory, value);
    if (!url) continue;
    if (tag == "base") {
      directory = *url;
      continue;
    }
    bool seen = false;
    for (const std::string& w : want) seen = seen || strcasecmp(w.c_str(), url->c_str()) == 0;
    if (!seen) want.push_back(*url);
  }
  EXPECT_GT(attributes, 35);

  std::vector<std::string> got = scan(read_text(fixture));
  EXPECT_EQ(got, want);
  // Texts the reference never reports as markup stay out.
  for (const std::string& u : got) {
    EXPECT_EQ(u.find("comment"), std::string::npos) << u;
    EXPECT_EQ(u.find("script-"), std::string::npos) << u;
    EXPECT_EQ(u.find("meta-"), std::string::npos) << u;
  }
}

}  // namespace
