// The link crawler against lighttpd on loopback: pages of links, a CGI that refuses HEAD and answers
// GET, a slow CGI, a Digest area, and a second address (127.0.0.2) of the same server as the
// "other host"; plus the pattern lists and the URL splitter on their own.
#include "monitors/link_crawler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http_probe_fixture.h"
#include "monitors/http_probe.h"
#include "monitors/probe_table.h"
#include "monitors/remote_install.h"
#include "probe_test_util.h"

namespace {

using kx_http_test::with_rate;
using kx_probe_test::entries;
using kx_probe_test::stale_buffer;

// Checks the crawler in two layers. Table tests call the pattern and URL functions directly,
// without a server. The LinkCrawler fixture then writes a small site, starts the web server on a
// free port, and its tests build settings with page() and run the crawler on them. A probe run
// yields a result buffer, where 15 is the position of the failing link, 16 the number of links, 17
// those skipped, 18 those blocked and 6 the transfer rate. A scan yields a tree with a status for
// each link, which statuses() flattens for comparison.
TEST(LinkPatterns, IgnoreEntries) {
  struct {
    const char* mode;
    const char* value;
    const char* path;
    bool skipped;
  } table[] = {
      {"ext", "pdf", "/docs/a.pdf", true},
      {"ext", "pdf", "/docs/a.pdf?x=1", true},
      {"ext", "pdf", "/docs/a.pdfx", false},
      {"ext", ".pdf", "/docs/a.pdf", true},
      {"ext", "", "/docs/readme", true},
      {"ext", "", "/docs/readme?x=1", true},
      {"ext", "", "/docs/readme.txt", false},
      {"seek", "a.b", "/x/a.b/y", true},
      {"seek", "a.b", "/x/aXb/y", false},  // the dot is escaped
      {"rx", "^/admin", "/admin/x", true},
      {"rx", "^/admin", "/x/admin", false},
      {"nrx", "^/keep", "/other", true},
      {"NRX", "^/keep", "/keep/this", false},
      {"eq", "/exact", "/exact", true},
      {"eq", "/exact", "/exact/more", false},
      {"neq", "/only", "/only", false},
      {"Neq", "/only", "/else", true},
      {"rx", "([", "/anything", false},  // an invalid pattern never matches
  };
  // Every row gets a list of its own, so a single pattern decides the outcome. Extensions are
  // compared without the query, so a.pdf?x=1 still ends in pdf, and the mode is read without
  // regard to case, as NRX and Neq show.
  for (auto& row : table) {
    xml_ptr ignores(xml_new());
    // The name of the entry plays no part; only its mode and value are read.
    xml_obj* e = xml_add_new_child(ignores.get(), "anyname");
    xml_add_value(e, "mode", row.mode);
    xml_add_value(e, "value", row.value);
    std::vector<link_url_pattern> list;
    link_url_patterns(ignores.get(), list);
    // One entry must give one pattern even when the value is empty under "ext" or is an invalid
    // expression. The invalid one stays in the list and simply matches nothing.
    ASSERT_EQ(list.size(), 1u) << row.mode;
    EXPECT_EQ(link_url_ignored(list, row.path), row.skipped) << row.mode << " " << row.value << " " << row.path;
  }
  // Entries without a mode, or (except "ext") without a value, are left out.
  xml_ptr ignores(xml_new());
  xml_add_value(xml_add_new_child(ignores.get(), "a"), "value", "x");
  xml_add_value(xml_add_new_child(ignores.get(), "b"), "mode", "seek");
  std::vector<link_url_pattern> list;
  link_url_patterns(ignores.get(), list);
  EXPECT_TRUE(list.empty());
}

TEST(LinkPatterns, AllowedHosts) {
  xml_ptr inc(xml_new());
  // A null argument leaves the value out of the entry altogether, which is how the entry without a
  // port is made.
  auto add = [&](const char* mode, const char* value, const char* port) {
    xml_obj* e = xml_add_new_child(inc.get(), "e");
    if (mode) xml_add_value(e, "mode", mode);
    if (value) xml_add_value(e, "value", value);
    if (port) xml_add_value(e, "port", port);
  };
  // Leading dots in the suffix do no harm: img.example.org matches, while the bare example.org
  // does not.
  add("suffix", "..example.org", "80");
  add("rx", "^cdn[0-9]+\\.net$", "8080");
  add("exact", "a.b", "443");
  add("exact", "nope", nullptr);  // no port: skipped
  std::vector<link_host_pattern> list;
  link_host_patterns(inc.get(), list, "www.start.test", "8000");
  // Three usable entries plus the start page's own host and port, which the call adds. That host
  // is matched literally, so wwwXstart.test is refused, and on port 8000 alone.
  ASSERT_EQ(list.size(), 4u);
  struct {
    const char* host;
    uint16_t port;
    bool allowed;
  } table[] = {
      {"www.start.test", 8000, true}, {"www.start.test", 80, false}, {"wwwXstart.test", 8000, false},
      {"img.example.org", 80, true},  {"example.org", 80, false},     {"img.example.org", 81, false},
      {"cdn12.net", 8080, true},      {"cdn.net", 8080, false},       {"a.b", 443, true},
      {"aXb", 443, false},            {"nope", 0, false},
  };
  // Host and port must match within the same entry: img.example.org is allowed on 80 and refused
  // on 81. The entry dropped for lack of a port does not come back as port 0.
  for (auto& row : table)
    EXPECT_EQ(link_host_allowed(nullptr, &list, row.host, row.port, false, "/"), row.allowed) << row.host;
}

TEST(LinkPatterns, ProbeTableRunsBothKinds) {
  // Compares function addresses, so a type number wired to another probe fails here without
  // running anything.
  EXPECT_EQ(probe_for_type(22), &mon_linkux_probe);
  EXPECT_EQ(probe_for_type(33), &mon_remote_install_probe);
}

TEST(LinkPatterns, UrlSplit) {
  struct {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
    bool secure;
  } table[] = {
      {"http://h:81/a/b?c", true, "h", 81, "/a/b?c", false},
      {"HTTPS://h/x", true, "h", 443, "/x", true},
      {"http://h", true, "h", 80, "", false},
      {"http://h:8080", true, "h", 8080, "", false},
      {"ftp://h/x", false, "", 0, "", false},
  };
  // Without a port the scheme decides: 80 for http, 443 for https in either case of letters. The
  // query stays in the path, and a URL without a path gives an empty one, not "/".
  for (auto& row : table) {
    std::string host, path;
    uint16_t port = 0;
    bool secure = false;
    ASSERT_EQ(url_split(row.url, host, port, path, secure), row.ok) << row.url;
    // A refused URL has no parts to compare; the outputs are checked only after success.
    if (!row.ok) continue;
    EXPECT_EQ(host, row.host);
    EXPECT_EQ(port, row.port);
    EXPECT_EQ(path, row.path);
    EXPECT_EQ(secure, row.secure);
  }
}

// Serves one document root on two loopback addresses with the same port, so a link can lead to a
// different host while the file behind it stays the same.
class LinkCrawler : public kx_http_test::lighttpd_fixture {
 protected:
  void SetUp() override {
    // Calls daemon_fixture directly, passing over the immediate base class, because the site and
    // the configuration are both written below.
    daemon_fixture::SetUp();
    if (!kx_test::have_program("lighttpd")) GTEST_SKIP() << "lighttpd not installed";
    for (const char* d : {"www/docs", "www/digest"}) std::filesystem::create_directories(dir() + "/" + d);
    port_ = kx_test::free_port();
    const std::string other = "http://127.0.0.2:" + std::to_string(port_);
    // The four pages differ in length, 15 to 18 bytes, so a sum of body sizes shows which of them
    // were fetched.
    write_file("www/a.html", "<html>a</html>\n");
    write_file("www/b.html", "<html>bb</html>\n");
    write_file("www/c.html", "<html>ccc</html>\n");
    write_file("www/d.html", "<html>dddd</html>\n");
    write_file("www/digest/a.txt", "secret page\n");
    for (const char* f : {"a.pdf", "a.pdfx", "readme", "readme.txt"}) write_file(std::string("www/docs/") + f, "doc\n");
    write_file("www/empty.html", "<html><body>No links <b>here</b>.</body></html>\n");
    // Seven references make five links: the second a.html is a duplicate and mailto is not
    // crawled. The fragment is cut, so d.html#top is requested as /d.html, and the image source
    // counts as a link like the anchors.
    write_file("www/five.html",
               "<a href=\"a.html\">1</a><a href=\"/missing.html\">2</a><a href='b.html'>3</a>"
               "<img src=\"c.html\"><a href=\"d.html#top\">5</a><a href=\"a.html\">dup</a>"
               "<a href=\"mailto:x@y\">m</a>\n");
    write_file("www/good.html", "<a href=\"a.html\"></a><a href=\"/b.html\"></a><a href=\"c.html\"></a>\n");
    write_file("www/other.html", "<a href=\"/a.html\"></a><a href=\"" + other + "/b.html\"></a>\n");
    write_file("www/docs.html",
               "<a href=\"/docs/a.pdf\"></a><a href=\"/docs/a.pdf?x=1\"></a><a href=\"/docs/a.pdfx\"></a>"
               "<a href=\"/docs/readme\"></a><a href=\"/docs/readme.txt\"></a>\n");
    write_file("www/mixed.html", "<a href=\"/nohead.cgi\">x</a>\n");
    // The slow link stands between two quick ones, so a run can show one link passed, one failed
    // and one not reached.
    write_file("www/slow.html", "<a href=\"/a.html\"></a><a href=\"/slow.cgi\"></a><a href=\"/b.html\"></a>\n");
    // The same protected path on both addresses: whether the credential was sent is then the only
    // difference between the two links.
    write_file("www/guarded.html", "<a href=\"/digest/a.txt\"></a><a href=\"" + other + "/digest/a.txt\"></a>\n");
    write_file("www/nohead.cgi",
               "if [ \"$REQUEST_METHOD\" = HEAD ]; then printf 'Status: 405 No HEAD\\r\\nContent-Type: "
               "text/plain\\r\\n\\r\\n'; exit 0; fi\nprintf 'Content-Type: text/plain\\r\\n\\r\\nGET answered\\n'\n");
    // Sleeps longer than the two seconds the time-limit test allows, yet well within the 30 that
    // other tests use.
    write_file("www/slow.cgi", "sleep 4\nprintf 'Content-Type: text/plain\\r\\n\\r\\nlate\\n'\n");
    MD5 m;
    // The htdigest user file holds the MD5 of user:realm:password. The realm must equal the one in
    // auth.require below, or the right password would be refused.
    const std::string a1 = "alice:kx-test:s3cret!";
    m.update(a1.data(), a1.size());
    m.finalize();
    write_file("users", "alice:kx-test:" + m.hex_digest() + "\n");
    site_settings("");
    const std::string conf =
        "server.document-root = \"" + dir() + "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " +
        std::to_string(port_) + "\n$SERVER[\"socket\"] == \"127.0.0.2:" + std::to_string(port_) + "\" { }\n" +
        "server.errorlog = \"" + dir() + "/error.log\"\n" +
        "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
        "cgi.assign = (\".cgi\" => \"/bin/sh\")\n"
        "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" +
        dir() + "/users\"\n" +
        "auth.require = ( \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"kx-test\", "
        "\"algorithm\" => \"MD5\", \"require\" => \"valid-user\") )\n";
    const std::string path = write_file("lighttpd.conf", conf);
    // -D keeps the server in the foreground, where the fixture can hold on to its process.
    // Start-up counts as done once the port accepts a connection, so no test runs against a server
    // that is not listening yet.
    ASSERT_TRUE(start({"lighttpd", "-D", "-f", path}, [this] { return kx_test::tcp_answers(port_); }))
        << log() << error_log();
  }

  // The URL and method are set after the extra values, so they win if extra names the same paths.
  xml_ptr page(const char* url, const char* method,
               std::initializer_list<std::pair<const char*, std::string>> extra = {}) {
    xml_ptr s = plain(extra);
    xml_set_value_at_path(s.get(), "nv/url", url);
    xml_set_value_at_path(s.get(), "nv/method", method);
    return s;
  }

  // Gives "url=status" in tree order. The host is left out, so links to one path on two hosts
  // differ by position alone. A missing value shows as "?".
  static std::vector<std::string> statuses(const xml_obj* tree) {
    std::vector<std::string> out;
    xml_obj* links = xml_find_child(tree, "links");
    for (unsigned i = 0; xml_obj* l = xml_find_child(links, "link", i); ++i)
      out.push_back(std::string(xml_get_text(l, "url", "?")) + "=" + xml_get_text(l, "status", "?"));
    return out;
  }

  // Adds one entry below nv/ignores or nv/includes, creating the list if needed; further calls
  // would add more entries to it.
  static void add_entry(xml_obj* s, const char* list, const char* name,
                        std::initializer_list<std::pair<const char*, const char*>> values) {
    xml_obj* e = xml_add_new_child(xml_make_path(s, (std::string("nv/") + list).c_str()), name);
    for (auto& [k, v] : values) xml_add_value(e, k, v);
  }
};

TEST_F(LinkCrawler, SettingsRequired) {
  monitor_result_buffer r = stale_buffer();
  // A null settings tree must end in the same code as an incomplete one, without being
  // dereferenced.
  xml_ptr none;
  mon_linkux_probe(none, 30, r);
  EXPECT_EQ(entries(r), "{0,0} {1,101}");
  // Here the value is removed, not blanked, and any one of the four missing is enough for 101.
  for (const char* drop : {"nv/addr", "nv/port", "nv/url", "nv/method"}) {
    xml_ptr s = page("/good.html", "head");
    xml_remove_values_at_path(s.get(), drop);
    r = stale_buffer();
    mon_linkux_probe(s, 30, r);
    EXPECT_EQ(entries(r), "{0,0} {1,101}") << drop;
  }
}

TEST_F(LinkCrawler, PassingPagesAndTheirBuffers) {
  // A page without links passes with a count of 0. A blocked link still counts in entry 16, so
  // other.html reports 2 links with 1 blocked. Under "head" the 405 from nohead.cgi fails link 1
  // of 1, while "mixed" tries again with GET.
  struct {
    const char* url;
    const char* method;
    const char* want;
  } table[] = {
      {"/empty.html", "head", "{0,1} {2,t} {16,0} {6,r}"},
      {"/good.html", "head", "{0,1} {2,t} {16,3} {6,r}"},
      {"/good.html", "GET", "{0,1} {2,t} {16,3} {6,r}"},
      {"/good.html", "Mixed", "{0,1} {2,t} {16,3} {6,r}"},
      // The other address of the same server is another host: blocked, and the run passes.
      {"/other.html", "head", "{0,1} {2,t} {16,2} {18,1} {6,r}"},
      // HEAD is refused; the GET retry passes.
      {"/mixed.html", "mixed", "{0,1} {2,t} {16,1} {6,r}"},
      {"/mixed.html", "head", "{0,0} {1,128} {15,1} {16,1}"},
  };
  for (auto& row : table) {
    auto s = page(row.url, row.method);
    monitor_result_buffer r = stale_buffer();
    mon_linkux_probe(s, 30, r);
    EXPECT_EQ(with_rate(r), row.want) << row.url << " " << row.method << "\n" << error_log();
  }
}

TEST_F(LinkCrawler, RateCountsTheBodiesOfAllRequests) {
  auto s = page("/good.html", "get");
  monitor_result_buffer r;
  mon_linkux_probe(s, 30, r);
  // Entries 2 and 6 are read through pointers that may be null after a failed run, so the test
  // stops here first.
  ASSERT_TRUE(r.passed());
  const double elapsed = r.find(2)->value;
  // Turns the rate back into bytes: kilobytes per second, times seconds, times 1024. At 20 and 50
  // ms that is 20 * 0.05 * 1024 = 1024 bytes. An elapsed time of 0 counts as 1 ms, which has to
  // agree with how the rate was made.
  const double bytes = r.find(6)->value * (elapsed ? elapsed / 1000.0 : 0.001) * 1024.0;
  const auto size = [&](const char* f) { return double(std::filesystem::file_size(dir() + "/www/" + f)); };
  EXPECT_NEAR(bytes, size("good.html") + size("a.html") + size("b.html") + size("c.html"), 0.01);
  // HEAD requests carry no body: only the page counts.
  s = page("/good.html", "head");
  mon_linkux_probe(s, 30, r);
  const double e2 = r.find(2)->value;
  EXPECT_NEAR(r.find(6)->value * (e2 ? e2 / 1000.0 : 0.001) * 1024.0, size("good.html"), 0.01);
}

TEST_F(LinkCrawler, SecondOfFiveFails) {
  auto s = page("/five.html", "head");
  monitor_result_buffer r = stale_buffer();
  mon_linkux_probe(s, 30, r);
  // Positions count from 1, so 2 is missing.html. The crawl stops at the first broken link, but
  // the total of 5 is already known from the page.
  EXPECT_EQ(entries(r), "{0,0} {1,128} {15,2} {16,5}");

  xml_ptr tree;
  mon_linkux_scan_now(s, 30, tree);
  ASSERT_TRUE(tree);
  EXPECT_EQ(statuses(tree.get()), (std::vector<std::string>{"/a.html=pass", "/missing.html=fail",
                                                            "/b.html=not checked", "/c.html=not checked",
                                                            "/d.html=not checked"}));
  // A broken link is the tree's own finding, not an error of the scan.
  EXPECT_EQ(xml_value_text(tree.get(), "errorcode"), nullptr);
  xml_obj* first = xml_find_child(xml_find_child(tree.get(), "links"), "link");
  EXPECT_STREQ(xml_value_text(first, "proto"), "http");
  EXPECT_STREQ(xml_value_text(first, "host"), "127.0.0.1");
  EXPECT_STREQ(xml_value_text(first, "port"), std::to_string(port_).c_str());
}

TEST_F(LinkCrawler, IgnoreListSkipsByPath) {
  auto s = page("/docs.html", "head");
  add_entry(s.get(), "ignores", "x1", {{"mode", "ext"}, {"value", "pdf"}});
  monitor_result_buffer r;
  mon_linkux_probe(s, 30, r);
  // Skipped links stay in the total: 5 found, 2 of them skipped. a.pdfx is checked because the
  // whole extension has to match.
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {16,5} {17,2} {6,r}");
  xml_ptr tree;
  mon_linkux_scan_now(s, 30, tree);
  EXPECT_EQ(statuses(tree.get()),
            (std::vector<std::string>{"/docs/a.pdf=skipped", "/docs/a.pdf?x=1=skipped", "/docs/a.pdfx=pass",
                                      "/docs/readme=pass", "/docs/readme.txt=pass"}));

  auto bare = page("/docs.html", "get");
  // An empty extension selects paths without one, so of the five links readme alone is skipped.
  add_entry(bare.get(), "ignores", "x1", {{"mode", "ext"}, {"value", ""}});
  mon_linkux_scan_now(bare, 30, tree);
  EXPECT_EQ(statuses(tree.get()),
            (std::vector<std::string>{"/docs/a.pdf=pass", "/docs/a.pdf?x=1=pass", "/docs/a.pdfx=pass",
                                      "/docs/readme=skipped", "/docs/readme.txt=pass"}));
}

TEST_F(LinkCrawler, AllowedHostsAndNoExcludes) {
  auto s = page("/other.html", "head");
  const std::string port = std::to_string(port_);
  // With the second address listed under the server's port, entry 18 disappears: the link is now
  // checked, not blocked.
  add_entry(s.get(), "includes", "i1", {{"mode", "exact"}, {"value", "127.0.0.2"}, {"port", port.c_str()}});
  monitor_result_buffer r;
  mon_linkux_probe(s, 30, r);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {16,2} {6,r}");
  // The right host on another port is still refused.
  auto wrong_port = page("/other.html", "head");
  add_entry(wrong_port.get(), "includes", "i1", {{"mode", "rx"}, {"value", "^127\\.0\\.0\\.2$"}, {"port", "1"}});
  mon_linkux_probe(wrong_port, 30, r);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {16,2} {18,1} {6,r}");
  // noexcludes opens every host without an include entry, and its value is accepted in capitals.
  auto open = page("/other.html", "head", {{"nv/noexcludes", "TRUE"}});
  mon_linkux_probe(open, 30, r);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {16,2} {6,r}");
}

// The stored credential goes only to hosts the allowed-host list admits, also with every host open.
TEST_F(LinkCrawler, CredentialStaysWithAllowedHosts) {
  kx_http_test::credential_store store;
  // The number is the key that nv/cred/monitoring refers to; both have to agree for the credential
  // to be found.
  store.add(4242, "alice", "s3cret!", HTTP_CRED_DIGEST);
  auto open = page("/guarded.html", "get", {{"nv/noexcludes", "1"}, {"nv/cred/monitoring", "4242"}});
  xml_ptr tree;
  mon_linkux_scan_now(open, 30, tree);
  // The second link is reached because every host is open, but goes out without the credential, so
  // the server's challenge makes it fail.
  EXPECT_EQ(statuses(tree.get()), (std::vector<std::string>{"/digest/a.txt=pass", "/digest/a.txt=fail"}));

  auto listed = page("/guarded.html", "get", {{"nv/cred/monitoring", "4242"}});
  const std::string port = std::to_string(port_);
  add_entry(listed.get(), "includes", "i1", {{"mode", "suffix"}, {"value", "0.0.2"}, {"port", port.c_str()}});
  monitor_result_buffer r;
  mon_linkux_probe(listed, 30, r);
  EXPECT_EQ(with_rate(r), "{0,1} {2,t} {16,2} {6,r}");
}

TEST_F(LinkCrawler, StartPageFailures) {
  struct {
    const char* url;
    // 0 keeps the server's real port. The last row uses port 1, where nothing is expected to
    // listen, to make the connection itself fail.
    uint16_t port;
    const char* code;
  } table[] = {
      {"/no-such-page.html", 0, "115"},
      {"/digest/a.txt", 0, "159"},  // challenged, no credential
      {"/good.html", 1, "102"},
  };
  for (auto& row : table) {
    auto s = page(row.url, "head");
    if (row.port) xml_set_value_at_path(s.get(), "nv/port", std::to_string(row.port).c_str());
    monitor_result_buffer r;
    mon_linkux_probe(s, 30, r);
    EXPECT_EQ(entries(r), std::string("{0,0} {1,") + row.code + "}") << row.url;
    xml_ptr tree;
    mon_linkux_scan_now(s, 30, tree);
    // When the start page fails there is nothing to crawl, so the tree holds the code and a text
    // and no links element. A broken link, by contrast, leaves the error code out.
    EXPECT_STREQ(xml_value_text(tree.get(), "errorcode"), row.code);
    EXPECT_NE(xml_value_text(tree.get(), "errortext"), nullptr);
    EXPECT_EQ(xml_find_child(tree.get(), "links"), nullptr);
  }
}

TEST_F(LinkCrawler, LinksThatOutlastMaxtestFail) {
  auto s = page("/slow.html", "get");
  monitor_result_buffer r;
  // Calling the run directly yields the buffer and the tree from one crawl. With a budget of 2
  // seconds, slow.cgi is cut off and counted as the failing link, and b.html is not tried.
  xml_ptr tree = mon_linkux_run(s.get(), 2, r, true);
  EXPECT_EQ(entries(r), "{0,0} {1,128} {15,2} {16,3}");
  EXPECT_EQ(statuses(tree.get()), (std::vector<std::string>{"/a.html=pass", "/slow.cgi=fail", "/b.html=not checked"}));
}

}  // namespace
