// The tools pages: the Regex Wizard against Python's re, the MIB browser over the database the build
// ships (checked against pysnmp's MIB view, Python's re and nodejs), and the server and service
// listings with a held network walk and a held service manager of the layer's local back end.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "base/logger.h"
#include "base/service_control.h"
#include "clients/mibdb.h"
#include "clients/net_browse.h"
#include "config/config_lock.h"
#include "config/networklist_obj.h"
#include "config/singletons.h"
#include "tests/web/cred_fixture.h"
#include "harness/daemon_fixture.h"
#include "harness/own_network.h"
#include "harness/page_kit.h"
#include "tests/web/page_look.h"
#include "tests/web/page_text.h"
#include "monitors/service_monitor.h"
#include "platform/services.h"
#include "web/pages/page_job.h"
#include "web/pages/tools/listing_pages.h"
#include "web/pages/tools/mib_pages.h"
#include "web/pages/tools/regex_page.h"
#include "harness/test_paths.h"
#include "harness/log_tap.h"

// The server listing's real walk goes through libsmbclient, which loses a copy of its log file
// name per client context inside libtalloc.
extern "C" const char* __lsan_default_suppressions() { return "leak:debug_set_logfile\nleak:libtalloc.so\nleak:gssntlmssp.so\n"; }

namespace {

using credtest::reply;

// The function-local static loads the database on the first call and hands the same pointer to
// later callers, since parsing it anew for each test would be wasteful. release() gives up
// ownership, so the database lives until the process ends and a test must neither free nor alter
// it. A null load is kept too; MibPages::SetUp is where that gets noticed.
mibdb* shipped_mibdb() {
  static mibdb* db = mibdb_load_file(kx_test::binary_path("install/internal/mib_base.bxml")).release();
  return db;
}

// The ofstream is a temporary, so it is flushed and closed at the end of its statement, before the
// path is returned. The python and node children can therefore read the whole file at once. Binary
// mode keeps the bytes as given, and an existing file of that name is overwritten.
std::string write_temp(const kx_test::temp_folder& tmp, const std::string& name, const std::string& text) {
  const std::string path = tmp.path + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Every value of attribute `attr` in `html`, in order.
std::vector<std::string> attrs(const std::string& html, const std::string& attr) {
  std::vector<std::string> out;
  // The search is plain text, so `attr` may carry markup that stands before the attribute. Callers
  // pass `name="oid" value` to get only the values of inputs named oid. Values come back as they
  // stand in the page, still HTML-escaped, which is why the module list test looks for "&amp;".
  const std::string key = attr + "=\"";
  for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
    const size_t from = at + key.size();
    out.push_back(html.substr(from, html.find('"', from) - from));
  }
  return out;
}

// Gives the text between the end of the tag that carries the id and the next "<", so text behind a
// first child element is not included. "(missing)" tells an element that is not on the page from
// one that is there but empty, and several tests rely on that difference.
std::string element_text(const std::string& html, const std::string& id) {
  const size_t at = html.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "(missing)";
  const size_t from = html.find('>', at) + 1;
  return html.substr(from, html.find('<', from) - from);
}

// The pages' store: users and credentials (credtest), sessions registered as the web server does.
class ToolsPages : public credtest::CredStore {
 public:
  // The two session ids, 9301 and 9302, come back as "sid" in the redirect addresses the tests
  // compare. Session 0 is 9301 and session 1 is 9302.
  void SetUp() override {
    CredStore::SetUp();
    for (int64_t id : {9301, 9302}) {
      // The reference made here is kept in sessions_ and given back by release() in TearDown. The
      // tree starts with an empty ui branch, so a path below it reads "(none)" until a page stores
      // something.
      auto* s = new kx6_viewstate_obj(id);
      s->attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
      cfg_sessions().insert(s);
      sessions_.push_back(s);
    }
  }
  void TearDown() override {
    // Background work ends before the sessions are released, so no page job or listing worker is
    // still running while the objects go away. Releasing first would let a late result arrive at a
    // session that is already gone.
    page_jobs_wait(20000);
    kx6_networklist_obj::wait_workers(20000);
    for (kx6_viewstate_obj* s : sessions_) s->release();
    sessions_.clear();
    CredStore::TearDown();
  }
  kx6_viewstate_obj* session(int n = 0) { return sessions_[size_t(n)]; }
  template <typename Handler>
  reply ask(Handler handler, const cgi_fields& query, const cgi_fields& body = {}, int n = 0, int64_t as = ada) {
    webtest::socket_pair sp;
    xml_ptr r = request(body.empty() ? "get" : "post");
    xml_set_value(r.get(), "sid", std::to_string(session(n)->id()).c_str());
    // The handler writes while the test reads: a long page does not fit the socket's buffer.
    std::thread server([&] {
      handler(*sp.c, r.get(), false, query, body, session(n), user(as));
      // Dropping the handler's end closes it, which makes recv() below return 0 and ends the read
      // loop. Without this the reader would sit out the full 20 second poll after the last byte.
      sp.c.reset();
    });
    std::string raw;
    char buf[65536];
    for (;;) {
      pollfd p{sp.peer, POLLIN, 0};
      // A timeout or a poll error ends the reading with whatever has arrived, so a silent handler
      // shows up as a failed check on a short reply. The join below still waits for the handler
      // itself to return.
      if (::poll(&p, 1, 20000) <= 0) break;
      const ssize_t got = ::recv(sp.peer, buf, sizeof buf, 0);
      if (got <= 0) break;
      raw.append(buf, size_t(got));
    }
    server.join();
    return {raw};
  }
  std::string vs(const char* path, int n = 0) {
    // The view state is also written by background jobs, so it is read under the configuration's
    // read lock. The text is copied before the lock is dropped. "(none)" means that the node does
    // not exist, while an existing empty node gives "".
    config_lock_wait_read();
    std::string v = xml_get_text(session(n)->tree(), path, "(none)");
    config_lock_done_reading();
    return v;
  }
  // Takes the first data-status on the page. "none" is this helper's own word for a page that
  // shows no job at all, not a state the server sends.
  std::string status_of(const reply& r) {
    const std::vector<std::string> s = attrs(r.body(), "data-status");
    return s.empty() ? "none" : s[0];
  }

 private:
  std::vector<kx6_viewstate_obj*> sessions_;
};

}  // namespace

// ---- Regex Wizard ----

TEST_F(ToolsPages, RegexPostRunsTheTestAndThePageShowsTheParts) {
  // The POST stores the form and the outcome in the view state and answers with a redirect; the
  // GET further down renders from that store. That is why the parts are checked twice, once in the
  // tree and once in the page.
  const reply posted = ask(cgi_tools_regex, {{"update", "TRUE"}},
                           {{"ui/regex/rx_rg", "a(b)c"}, {"ui/regex/rx_test", "xxabcyy"}});
  EXPECT_EQ(posted.status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(posted.location(), "http://h.example/cfg/cgi?sid=9301&area=tools&action=regex&");
  // The pattern a(b)c matches xxabcyy from offset 2 to 5 with its group at 3 to 4. Cutting the
  // text at 0, 2, 3, 4, 5 and 7 gives xx, a, b, c and yy. The keys serve both as node names under
  // ui/regex/match and as element ids in the page.
  const std::map<std::string, std::string> shown{{"pass", "true"}, {"before", "xx"}, {"left", "a"},
                                                 {"capture", "b"},  {"right", "c"},   {"after", "yy"}};
  for (const auto& [id, text] : shown) EXPECT_EQ(vs(("ui/regex/match/" + id).c_str()), text) << id;
  const reply page = ask(cgi_tools_regex, {});
  EXPECT_EQ(page.status(), "HTTP/1.1 200 ok");
  for (const auto& [id, text] : shown) EXPECT_EQ(element_text(page.body(), id), text) << id;
  EXPECT_NE(page.body().find("<title>Tools: Regex Wizard</title>"), std::string::npos) << page.raw;
  EXPECT_NE(page.body().find("id=\"sidemenu\""), std::string::npos) << "inside the shell";

  // abc: the whole match is "left"; update=false only renders (and keeps the outcome), a POST without
  // update stores the form and redirects without a test.
  ask(cgi_tools_regex, {{"update", "true"}}, {{"ui/regex/rx_rg", "abc"}});
  // This POST sends no rx_test, so the match can only come from the xxabcyy that the first POST
  // left in the view state: fields absent from a form keep their stored value.
  EXPECT_EQ(vs("ui/regex/match/left"), "abc");
  // A pattern without a group still writes the capture and right nodes, as empty text. After a
  // refused pattern the same nodes are gone and read "(none)".
  EXPECT_EQ(vs("ui/regex/match/capture"), "");
  EXPECT_EQ(vs("ui/regex/match/right"), "");
  EXPECT_EQ(ask(cgi_tools_regex, {{"update", "false"}}).status(), "HTTP/1.1 200 ok");
  const reply kept = ask(cgi_tools_regex, {{"update", "false"}}, {{"ui/regex/rx_rg", "zzz"}});
  EXPECT_EQ(kept.status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(vs("ui/regex/rx_rg"), "zzz");
  EXPECT_EQ(vs("ui/regex/match/left"), "abc");

  // A pattern the engine refuses: "pass" false and nothing else.
  ask(cgi_tools_regex, {{"update", "true"}}, {{"ui/regex/rx_rg", std::string(256, 'a')}, {"ui/regex/rx_test", "aaa"}});
  // 256 characters is one more than the engine takes; the table test below shows 255 still
  // working. The earlier successful outcome must be removed as a whole, or old parts would stand
  // next to pass "false".
  EXPECT_EQ(vs("ui/regex/match/pass"), "false");
  for (const char* p : {"before", "left", "capture", "right", "after"})
    EXPECT_EQ(vs((std::string("ui/regex/match/") + p).c_str()), "(none)") << p;
  // clearvs empties the view state's branch; the page then shows no outcome.
  ask(cgi_tools_regex, {{"clearvs", "ui/regex"}});
  EXPECT_EQ(vs("ui/regex/rx_rg"), "(none)");
  // The attribute is still on the page but empty, which differs from both "true" and "false": no
  // test has been run.
  EXPECT_EQ(attrs(ask(cgi_tools_regex, {}).body(), "data-pass"), std::vector<std::string>{""});
}

// Python's re serves as the reference, so the table holds only inputs and no expected parts. To
// cover another case, add a row; the script works out what it should give.
TEST(RegexWizard, TheFivePartsEqualPythonsRe) {
  struct row {
    const char* pattern;
    const char* text;
  };
  // The rows cover the places where engines tend to differ. In (ab)+ on zabababz the group keeps
  // its last round, so left is "abab" and capture "ab". In (a)|b on "b" the group takes no part.
  // [[:digit:]]+ has no POSIX meaning in Python, where it is a character set followed by a literal
  // "]", so it must not match "ab 42" here either.
  const row rows[] = {
      {"a(b)c", "xxabcyy"},       {"abc", "xxabcyy"},           {"(\\d+)-(\\d+)", "tel 12-345 x"},
      {"[a-c]+(x|y)", "zzabcbyq"}, {"^foo(.*)$", "bar\nfoo end\nbaz"}, {"^b(a)", "xx\nbaz"},
      {"a(.*?)b", "a1b2b"},       {"a(.*)b", "a1b2b"},          {"a(.)c", "a\nc"},
      {"(?:x)(y)", "xy"},         {"(a)|b", "b"},               {"\\bword\\b", "a sword word here"},
      {"([^ ]+)$", "one two\nthree four"}, {"(colou?r)", "my color"}, {"x*", "abc"},
      {"nomatch", "abc"},         {"^$", ""},                   {"(b+)(c)", "abbbcc"},
      {"a{2,3}(b)", "aaaab"},     {"ABC", "abc"},               {"(\\w+)@(\\w+)\\.com", "mail bob@example.com now"},
      {"[[:digit:]]+", "ab 42"},  {"end$", "the end\nno"},       {"(?=b)(b)c", "abc"},
      {"c(a|b)*d", "xcababdx"},   {"(ab)+", "zabababz"},        {"(x)?y", "zy"},
  };
  kx_test::temp_folder tmp;
  nlohmann::json cases = nlohmann::json::array();
  for (const row& r : rows) cases.push_back({r.pattern, r.text});
  const std::string in = write_temp(tmp, "cases.json", cases.dump());
  // re.M lets ^ and $ match at line breaks and re.S lets the dot match a newline, the rules the
  // wizard's engine is held to. When there is no group, or group 1 took no part, both group ends
  // are set to the end of the match, so the whole match becomes "left" and "capture" and "right"
  // are empty.
  const std::string script = write_temp(tmp, "re_parts.py", R"py(import json, re, sys
out = []
for pattern, text in json.load(open(sys.argv[1])):
    m = re.search(pattern, text, re.M | re.S)
    if not m:
        out.append({"pass": "false"}); continue
    s, e = m.span()
    gs, ge = (m.span(1) if m.re.groups and m.start(1) >= 0 else (e, e))
    out.append({"pass": "true", "before": text[:s], "left": text[s:gs], "capture": text[gs:ge],
                "right": text[ge:e], "after": text[e:]})
print(json.dumps(out))
)py");
  int status = -1;
  const std::string printed = kx_test::run_capture({"/usr/bin/python3", script, in}, &status);
  ASSERT_EQ(status, 0) << printed;
  const nlohmann::json expected = nlohmann::json::parse(printed);
  // Stops here on a count mismatch, since the loop indexes `expected` by row number.
  ASSERT_EQ(expected.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    xml_ptr match(xml_new());
    regex_wizard_test(rows[i].pattern, rows[i].text, match.get());
    // A part is added only when its node exists, so a failed match gives an object with "pass"
    // alone, the same as the script prints. An empty part must be an existing empty node, or the
    // comparison fails.
    nlohmann::json ours = nlohmann::json::object();
    for (const char* p : {"pass", "before", "left", "capture", "right", "after"})
      if (const char* v = xml_value_text(match.get(), p)) ours[p] = v;
    EXPECT_EQ(ours, expected[i]) << rows[i].pattern << " on " << rows[i].text;
  }
  // What the engine refuses, or gives up on within its step budget, passes "false".
  xml_ptr match(xml_new());
  regex_wizard_test(std::string(256, 'x').c_str(), "xxx", match.get());
  EXPECT_STREQ(xml_value_text(match.get(), "pass"), "false");
  EXPECT_EQ(match->count, 1u) << "nothing but pass";
  // The longest pattern that is accepted. The same match tree is used again for this run and the
  // next, so the new outcome has to replace the old one: "pass" goes from false to true and back
  // to false.
  regex_wizard_test(std::string(255, 'x').c_str(), std::string(255, 'x'), match.get());
  EXPECT_STREQ(xml_value_text(match.get(), "pass"), "true");
  // Nested repeats over 40 letters with no b to end on can be split in exponentially many ways, so
  // a backtracking engine without a step limit would not return in useful time. No match is also
  // the right answer, so what this row guards is that the call comes back at all.
  regex_wizard_test("(a*)*b", std::string(40, 'a'), match.get());
  EXPECT_STREQ(xml_value_text(match.get(), "pass"), "false");
}

// ---- MIB browser ----

TEST(OidTextCompare, DotsFirstThenBytesThenLength) {
  struct row {
    const char* a;
    const char* b;
    int sign;
  };
  // Numbers in an OID are compared as characters, not by value: 1.10 comes before 1.2 because "1"
  // is less than "2". By the same rule 1.3.6.1.2.1.10 stands before 1.3.6.1.2.1.2, which is the
  // order the tree page test expects. A text that is a prefix of the other comes first.
  const row rows[] = {{"1.3", "1.3", 0},      {"1.3", "1.3.6", -1},           {"1.10", "1.2", -1},
                      {"1.3.6.1.2.1.10", "1.3.6.1.2.1.2", -1}, {"1.3.6", "1.3a", -1}, {"1.3a", "1.3.6", 1},
                      {"1.3.6.1.1", "1.3.6.1.2", -1}, {"", "1", -1},  {"B", "a", -1}};
  for (const row& r : rows) {
    // Only the sign counts, so the result is reduced to -1, 0 or 1. The swapped call must give the
    // opposite sign; an ordering without that property could not be used for sorting.
    const int got = oid_text_compare(r.a, r.b);
    EXPECT_EQ((got > 0) - (got < 0), r.sign) << r.a << " " << r.b;
    const int back = oid_text_compare(r.b, r.a);
    EXPECT_EQ((back > 0) - (back < 0), -r.sign) << r.b << " " << r.a;
  }
}

class MibPages : public ToolsPages {
 public:
  void SetUp() override {
    ToolsPages::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, so no test
    // goes on with a null database.
    ASSERT_TRUE(shipped_mibdb()) << "the build writes install/internal/mib_base.bxml";
    mibdb_set_service(shipped_mibdb());
  }
  void TearDown() override {
    // The service pointer is global to the process. It is cleared so that tests of other fixtures
    // do not find a database by accident of the order they run in.
    mibdb_set_service(nullptr);
    ToolsPages::TearDown();
  }
  // (module, object name) of every named object of every named module.
  static std::vector<std::pair<std::string, std::string>> names() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const xml_obj* m = mibdb_next_module(shipped_mibdb(), nullptr); m; m = mibdb_next_module(shipped_mibdb(), m)) {
      const char* module = xml_value_text(m, "name");
      // A module without a name starts the inner loop at null and so adds nothing. The pairs keep
      // the database's own order of modules and objects, which the search test later compares
      // position by position.
      for (const xml_item* it = module ? m->first : nullptr; it; it = it->next)
        if (it->is_element())
          if (const char* n = xml_value_text(it->child, "name")) out.emplace_back(module, n);
    }
    return out;
  }
};

TEST_F(MibPages, TheTreeListsTheTopOidsAndTheOpenedOnesInOrder) {
  const reply empty = ask(cgi_tools_snmptree, {});
  EXPECT_EQ(empty.status(), "HTTP/1.1 200 ok");
  // With nothing opened the page still carries these four OIDs; they are always part of the opened
  // list.
  EXPECT_EQ(attrs(empty.body(), "name=\"oid\" value"),
            (std::vector<std::string>{"1.3", "1.3.6", "1.3.6.1", "1.3.6.1.1"}));
  EXPECT_NE(empty.body().find("<title>Tools: SNMP Tree</title>"), std::string::npos);
  EXPECT_NE(empty.body().find("ul.mibtree"), std::string::npos) << "the style in the head";

  // Four OIDs are posted out of order, and one of them, 1.3.6.1.1, is already among the four fixed
  // ones. The page must therefore list 4 + 3 = 7 OIDs, without the duplicate and in text order.
  // The repeated "oid" fields are all kept, not just the last.
  const reply posted = ask(cgi_tools_snmptree, {{"click", "1.3.6.1.2.1.2"}},
                           {{"oid", "1.3.6.1.2.1.2"}, {"oid", "1.3.6.1.2.1.10"}, {"oid", "1.3.6.1.1"}, {"oid", "1.3.6.1.2.1"}});
  EXPECT_EQ(posted.status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(posted.location(), "http://h.example/cfg/cgi?sid=9301&area=tools&action=snmptree&");
  EXPECT_EQ(vs("ui/snmp/click"), "1.3.6.1.2.1.2");
  const reply page = ask(cgi_tools_snmptree, {});
  EXPECT_EQ(attrs(page.body(), "name=\"oid\" value"),
            (std::vector<std::string>{"1.3", "1.3.6", "1.3.6.1", "1.3.6.1.1", "1.3.6.1.2.1", "1.3.6.1.2.1.10",
                                      "1.3.6.1.2.1.2"}));
  const std::vector<std::string> shown = attrs(page.body(), "data-oid");
  const std::set<std::string> nodes(shown.begin(), shown.end());
  for (const char* o : {"1.3.6.1.2.1.2", "1.3.6.1.2.1.2.1", "1.3.6.1.2.1.2.2", "1.3.6.1.4", "1.3.6.1.2.1.1"})
    EXPECT_TRUE(nodes.count(o)) << o;
  EXPECT_EQ(nodes.size(), shown.size()) << "each node once";
  EXPECT_NE(page.body().find(">ifTable</a>"), std::string::npos);
  // A new POST replaces the opened list.
  ask(cgi_tools_snmptree, {}, {{"oid", "1.3.6.1.4.1"}});
  EXPECT_EQ(attrs(ask(cgi_tools_snmptree, {}).body(), "name=\"oid\" value").back(), "1.3.6.1.4.1");
  const reply cancel = ask(cgi_tools_snmptree, {{"cancel", "TRUE"}});
  EXPECT_EQ(cancel.location(), "http://h.example/cfg/cgi?sid=9301&area=self&action=config&");
}

TEST_F(MibPages, InfoOfIfDescrAgreesWithPysnmp) {
  int status = -1;
  const std::string view = kx_test::run_capture(
      {"/usr/bin/python3", kx_test::source_path("tests/clients/data/mib_view_dump.py"), "IF-MIB"}, &status);
  ASSERT_EQ(status, 0) << view.substr(0, 2000);
  // The script prints one symbol per line with tab-separated fields. Field 1 is the symbol and the
  // key here, field 2 its numeric OID, and field 7 of a table row its index column as
  // MODULE.symbol. Lines with fewer than three fields are passed over.
  std::map<std::string, std::vector<std::string>> by_symbol;
  std::istringstream lines(view);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
    if (f.size() >= 3) by_symbol[f[1]] = f;
  }
  // These checks must come before the lookups below: operator[] on the map would quietly create an
  // empty entry for a missing symbol, and reading field 2 or 7 of it would run past its end.
  ASSERT_TRUE(by_symbol.count("ifDescr") && by_symbol.count("ifEntry"));
  ASSERT_GE(by_symbol["ifEntry"].size(), 8u);

  // The request mixes a name with an instance number. The page has to resolve ifDescr to its
  // numeric OID, carry the 3 over to the end of the path and show it separately as the index part.
  const reply info = ask(cgi_tools_snmpinfo, {{"oid", "ifDescr.3"}, {"verify", "1"}});
  EXPECT_EQ(info.status(), "HTTP/1.1 200 ok");
  const std::string& b = info.body();
  EXPECT_EQ(element_text(b, "oid-path"), by_symbol["ifDescr"][2] + ".3");
  EXPECT_EQ(element_text(b, "index-part"), "3");
  EXPECT_EQ(element_text(b, "named"), "ifDescr");
  EXPECT_EQ(element_text(b, "safepath"), "ifEntry.ifDescr");
  EXPECT_EQ(element_text(b, "heading"), "ifDescr.3");
  // The table's index columns, as pysnmp names them (MODULE.symbol).
  std::vector<std::string> index;
  const size_t at = b.find("id=\"pindexs\"");
  // Collects the names of the index spans inside the pindexs cell. The search is bounded by the
  // first </td> after it, so spans of later cells are not picked up. The 14 is the length of the
  // searched text class="index">, which places the start of the name.
  for (size_t p = b.find("class=\"index\">", at); p != std::string::npos && p < b.find("</td>", at);
       p = b.find("class=\"index\">", p + 1))
    index.push_back("IF-MIB." + b.substr(p + 14, b.find('<', p) - p - 14));
  EXPECT_EQ(index, std::vector<std::string>{by_symbol["ifEntry"][7]});
  // Without "verify" no safe path; a column of no table gets the index "0"; an unknown OID an empty page.
  EXPECT_EQ(element_text(ask(cgi_tools_snmpinfo, {{"oid", "ifDescr.3"}}).body(), "safepath"), "");
  const reply scalar = ask(cgi_tools_snmpinfo, {{"oid", "sysDescr.0"}});
  EXPECT_NE(scalar.body().find("<span class=\"index\">0</span>"), std::string::npos) << scalar.body();
  const reply unknown = ask(cgi_tools_snmpinfo, {{"oid", "9.9.9.9"}});
  EXPECT_EQ(unknown.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(element_text(unknown.body(), "oid-path"), "");
  // Leaving the oid out is a bad address and gives 404, whereas an oid that is given but unknown
  // gives 200 with empty fields.
  EXPECT_EQ(ask(cgi_tools_snmpinfo, {}).status(), "HTTP/1.1 404 Object not found");
}

// The same names go to Python and to the page, so the test holds for whatever modules the build
// ships and needs no list of expected hits.
TEST_F(MibPages, SearchFindsWhatPythonsReFindsOverTheNames) {
  const auto all = names();
  // Guards against an empty comparison: with hardly any names both sides would find nothing and
  // agree.
  ASSERT_GT(all.size(), 1000u);
  kx_test::temp_folder tmp;
  nlohmann::json pairs = nlohmann::json::array();
  for (const auto& [m, n] : all) pairs.push_back({m, n});
  // The search ignores case, as re.I does in the script, so iftable must find ifTable and ^SYS
  // must find names that begin with sys. The other patterns try anchors, alternation, a counted
  // repeat and a negative lookahead.
  const char* const patterns[] = {"iftable", "^if(in|out)ucast", "entry$", "^SYS[a-z]+$", "[0-9]{2}", "x(?!x)y"};
  nlohmann::json pats = nlohmann::json::array();
  for (const char* p : patterns) pats.push_back(p);
  const std::string in = write_temp(tmp, "names.json", nlohmann::json({pairs, pats}).dump());
  const std::string script = write_temp(tmp, "find.py", R"py(import json, re, sys
pairs, patterns = json.load(open(sys.argv[1]))
print(json.dumps([[m + "::" + n for m, n in pairs if re.search(p, n, re.I | re.M | re.S)] for p in patterns]))
)py");
  int status = -1;
  const std::string printed = kx_test::run_capture({"/usr/bin/python3", script, in}, &status);
  ASSERT_EQ(status, 0) << printed.substr(0, 2000);
  const nlohmann::json expected = nlohmann::json::parse(printed);
  for (size_t i = 0; i < std::size(patterns); ++i) {
    const reply r = ask(cgi_tools_snmplist, {{"show", "search"}, {"item", patterns[i]}});
    EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
    // The two lists run in parallel, one data-mib and one data-name for each hit, so equal
    // positions belong together.
    const std::vector<std::string> mibs = attrs(r.body(), "data-mib"), found = attrs(r.body(), "data-name");
    std::vector<std::string> got;
    for (size_t k = 0; k < found.size(); ++k) got.push_back(mibs[k] + "::" + found[k]);
    const std::vector<std::string> want = expected[i].get<std::vector<std::string>>();
    // set_difference needs sorted input, so copies are sorted, while `got` and `want` keep their
    // order for the exact comparison at the end. The two differences exist for the failure
    // message, which is cut to 600 characters a side because a broad pattern such as entry$ can
    // miss a great many names.
    std::vector<std::string> extra, missing, a = got, b = want;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(extra));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(missing));
    EXPECT_EQ(got.size(), want.size()) << patterns[i];
    EXPECT_TRUE(extra.empty() && missing.empty())
        << patterns[i] << ": " << nlohmann::json(extra).dump().substr(0, 600) << " / "
        << nlohmann::json(missing).dump().substr(0, 600);
    EXPECT_TRUE(got == want) << patterns[i] << ": the order of the modules and their objects";
  }
  const reply iftable = ask(cgi_tools_snmplist, {{"show", "search"}, {"item", "iftable"}});
  EXPECT_NE(iftable.body().find("data-mib=\"IF-MIB\" data-name=\"ifTable\""), std::string::npos);
  EXPECT_NE(iftable.body().find("<title>SNMP Search</title>"), std::string::npos);
  // A pattern the engine refuses finds nothing; an empty search is the module list.
  EXPECT_TRUE(attrs(ask(cgi_tools_snmplist, {{"show", "search"}, {"item", std::string(300, '.')}}).body(),
                    "data-name").empty());
  const reply mibs = ask(cgi_tools_snmplist, {{"show", "search"}, {"item", ""}});
  EXPECT_NE(mibs.body().find("id=\"mibs\""), std::string::npos);
  std::vector<std::string> listed;
  // The module name is the last parameter of the link, so everything behind the last "=" is the
  // name.
  for (const std::string& href : attrs(mibs.body(), "href"))
    if (href.find("show=mib&amp;item=") != std::string::npos) listed.push_back(href.substr(href.rfind('=') + 1));
  ASSERT_GT(listed.size(), 10u);
  // The modules are ordered without regard to case, so the comparison must ignore it too; a plain
  // byte comparison would put all capitals before the small letters.
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                             [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }));
  // Both the "show" word and the module name are matched without regard to case, and the page
  // shows the spelling stored in the database.
  const reply module = ask(cgi_tools_snmplist, {{"show", "MIB"}, {"item", "if-mib"}});
  EXPECT_EQ(element_text(module.body(), "module"), "IF-MIB");
  EXPECT_NE(module.body().find(">ifDescr</a>"), std::string::npos);
  EXPECT_EQ(module.body().find(".ptr"), std::string::npos);
  EXPECT_EQ(element_text(ask(cgi_tools_snmplist, {{"show", "mib"}, {"item", "NO-SUCH-MIB"}}).body(), "module"), "");
  // A POST redirects with show and item URL-encoded: no text splits the Location header.
  const reply moved = ask(cgi_tools_snmplist, {{"show", "search"}, {"item", "a b&c\r\nSet-Cookie: x=1"}}, {{"x", "1"}});
  EXPECT_EQ(moved.status(), "HTTP/1.1 303 Data elsewhere");
  // The space becomes +, and & becomes %26 so that it cannot start a new parameter. The line break
  // becomes %0d%0a, which keeps the rest of the item inside the Location value instead of starting
  // a header line of its own.
  EXPECT_EQ(moved.location(),
            "http://h.example/cfg/cgi?sid=9301&area=tools&action=snmplist&show=search&item=a+b%26c%0d%0aSet%2dCookie%3a+x%3d1");
  EXPECT_EQ(webtest::head_field(moved.raw, "Set-Cookie"), "(none)");
}

TEST_F(MibPages, JsonTextEvaluatesInNode) {
  kx_test::temp_folder tmp;
  // One oid comes in the query and one in the body, the second by name. Both must count as opened:
  // the checks below look for children of 1.3.6.1.2.1.2 and for 1.3.6.1.2.1.1.1 from the branch
  // that sysDescr lies in.
  const reply tree = ask(cgi_tools_snmpjson, {{"oid", "1.3.6.1.2.1.2"}}, {{"oid", "sysDescr"}});
  EXPECT_EQ(tree.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(webtest::head_field(tree.raw, "Content-Type").substr(0, 10), "text/plain");
  EXPECT_EQ(webtest::head_field(tree.raw, "Cache-Control"), "no-cache");
  EXPECT_EQ(webtest::head_field(tree.raw, "Expires"), "-1");
  const reply cvt = ask(cgi_tools_snmpjson, {{"cmd", "cvt"}, {"oid", "ifDescr.3"}, {"oid", "9.8.7.bogus"}});
  // The answer is evaluated as a JavaScript expression. The added parentheses make a leading brace
  // start an object rather than a block. The script flattens the nested nodes into one list of
  // OIDs and prints strict JSON, which leaves out "rows" when the answer has none.
  const std::string script = write_temp(tmp, "eval.js", R"js(const fs = require("fs");
const v = eval("(" + fs.readFileSync(process.argv[2], "utf8") + ")");
const oids = [];
(function walk(nodes) { for (const n of nodes || []) { oids.push(n.oid); walk(n.nodes); } })(v.nodes);
console.log(JSON.stringify({mode: v.mode, oids: oids, rows: v.rows}));
)js");
  // Writes the answer to the same file on both calls, so the calls must follow one another. If
  // node rejects the text, the start of the answer is put into the failure message.
  auto run = [&](const reply& r) {
    const std::string text = write_temp(tmp, "text.js", r.body());
    int status = -1;
    const std::string out = kx_test::run_capture({"/usr/bin/node", script, text}, &status);
    EXPECT_EQ(status, 0) << out << "\n" << r.body().substr(0, 2000);
    return status == 0 ? nlohmann::json::parse(out) : nlohmann::json();
  };
  const nlohmann::json t = run(tree);
  EXPECT_EQ(t["mode"], "tree");
  std::set<std::string> oids;
  for (const auto& o : t["oids"]) oids.insert(o.get<std::string>());
  for (const char* o : {"1.3.6.1.2.1.2.2", "1.3.6.1.2.1.1.1", "1.3.6.1.2.1.2.1"}) EXPECT_TRUE(oids.count(o)) << o;
  const nlohmann::json c = run(cvt);
  EXPECT_EQ(c["mode"], "cvt");
  // Two oid fields give two rows in the order asked. The first resolves to ifDescr's
  // 1.3.6.1.2.1.2.2.1.2 with .3 added; the second cannot be resolved and carries only the text
  // that was asked for, without "info".
  ASSERT_EQ(c["rows"].size(), 2u);
  EXPECT_EQ(c["rows"][0]["req"], "ifDescr.3");
  EXPECT_EQ(c["rows"][0]["info"]["oid"], "1.3.6.1.2.1.2.2.1.2.3");
  EXPECT_EQ(c["rows"][0]["info"]["named"], "ifDescr");
  EXPECT_FALSE(c["rows"][0]["info"]["description"].get<std::string>().empty());
  EXPECT_EQ(c["rows"][1]["req"], "9.8.7.bogus");
  EXPECT_FALSE(c["rows"][1].contains("info"));
}

TEST_F(MibPages, WithoutTheDatabaseEveryPageAnswers404) {
  mibdb_set_service(nullptr);
  EXPECT_EQ(ask(cgi_tools_snmptree, {}).status(), "HTTP/1.1 404 Object not found");
  EXPECT_EQ(ask(cgi_tools_snmplist, {}).status(), "HTTP/1.1 404 Object not found");
  EXPECT_EQ(ask(cgi_tools_snmpinfo, {{"oid", "ifDescr"}}).status(), "HTTP/1.1 404 Object not found");
  EXPECT_EQ(ask(cgi_tools_snmpjson, {{"oid", "1.3"}}).status(), "HTTP/1.1 404 Object not found");
  // The view-state step comes first: the tree page's POST still stores and redirects.
  EXPECT_EQ(ask(cgi_tools_snmptree, {}, {{"oid", "1.3.6.1.4"}}).status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(vs("ui/snmp/open/oid"), "1.3.6.1.4");
}

// ---- Service listing ----

namespace {

// The local service back end in a folder of its own, reached through a gate the test opens.
struct held_manager {
  // Declared first and so destroyed last: the folder with the services stays on disk until the
  // destructor body has waited for the jobs that read it.
  kx_test::temp_folder tmp;
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Counts how often a job asked for a manager. It is raised before the mutex is taken and read
  // from the test's thread, hence atomic, while `open` is guarded by `m`.
  std::atomic<int> opened{0};
  held_manager() {
    auto mgr = platform::open_local_service_manager(tmp.path + "/services");
    // The services are created with Beta before Alpha, so a listing that shows Alpha first has
    // sorted them and did not merely repeat the order of creation.
    for (const auto& [name, display] : {std::pair{"KxBeta", "Beta Service"}, std::pair{"KxAlpha", "Alpha Service"}}) {
      platform::service_config c;
      c.name = name;
      c.display_name = display;
      c.argv = {"/bin/true"};
      c.start_type = platform::SERVICE_DEMAND_START;
      EXPECT_EQ(mgr->create(c), 0u);
    }
    // The factory keeps a pointer to this object, so it must be taken out before the object dies.
    // Every call opens a new manager on the same folder, which is how a job sees the services
    // created above.
    scm_set_manager_factory([this]() -> std::unique_ptr<platform::service_manager> {
      ++opened;
      std::unique_lock<std::mutex> l(m);
      // Once the gate is open later calls pass straight through, because the predicate is checked
      // before waiting. After 20 seconds the wait gives up and goes on, so a test that fails
      // before release() does not hang.
      cv.wait_for(l, std::chrono::seconds(20), [this] { return open; });
      return platform::open_local_service_manager(tmp.path + "/services");
    });
  }
  ~held_manager() {
    // The order matters: the gate opens so that a held job can finish, the jobs are waited for,
    // and only then is the factory removed. In another order a job could still be waiting on a
    // mutex that is being destroyed.
    release();
    page_jobs_wait(20000);
    scm_set_manager_factory(nullptr);
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

}  // namespace

TEST(ServiceListingKey, LowerCaseKeyAndCrcWithoutTheFinalInversion) {
  // The key is the credential, the word "services" and the host in lower case. Without a
  // credential the first field is empty but its semicolon stays, so ";services;localhost" and
  // "77;services;localhost" are different jobs.
  EXPECT_EQ(service_listing_key("-12", "Host.Example"), "-12;services;host.example");
  EXPECT_EQ(service_listing_key("", ""), ";services;");
  // zlib's CRC-32 of the key, inverted back: the register without its final complement.
  EXPECT_EQ(service_listing_sponsor("123456789"), int64_t(0xCBF43926u ^ 0xFFFFFFFFu));
  EXPECT_EQ(service_listing_sponsor(""), int64_t(0xFFFFFFFFu));
}

TEST_F(ToolsPages, ServiceListingRunsKeepsAndReplacesItsJob) {
  held_manager held;
  add_cred(77, ada, "Windows", 1);
  // The first visit with a target starts the job and redirects to the same address. The redirect
  // keeps the spelling LocalHost, while the key is in lower case, so the later requests for
  // localhost meet the same job.
  const reply started = ask(cgi_tools_services, {{"target", "LocalHost"}, {"xmldest", "svc"}});
  EXPECT_EQ(started.status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(started.location(),
            "http://h.example/cfg/cgi?sid=9301&area=tools&action=services&target=LocalHost&xmldest=svc&");
  EXPECT_EQ(vs("event/desc"), ";services;localhost");
  EXPECT_EQ(vs("event/sponsorid"), std::to_string(service_listing_sponsor(";services;localhost")));
  const std::string first = vs("event/id");
  // The job is stuck at the gate, so "inprogress" is certain here and does not depend on timing.
  const reply running = ask(cgi_tools_services, {{"target", "localhost"}, {"xmldest", "svc"}});
  EXPECT_EQ(running.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(status_of(running), "inprogress");
  EXPECT_EQ(element_text(running.body(), "target"), "localhost");
  EXPECT_EQ(vs("event/id"), first) << "a reload keeps the job";
  held.release();
  ASSERT_TRUE(page_jobs_wait(20000));
  const reply done = ask(cgi_tools_services, {{"target", "localhost"}});
  EXPECT_EQ(status_of(done), "completed");
  EXPECT_EQ(vs("event/id"), first);
  EXPECT_EQ(attrs(done.body(), "data-handle"), (std::vector<std::string>{"KxAlpha", "KxBeta"})) << done.body();
  EXPECT_NE(done.body().find("<td class=\"desc\">Alpha Service</td><td class=\"handle\">KxAlpha</td><td "
                             "class=\"status\">stopped</td>"),
            std::string::npos);
  EXPECT_EQ(vs("event/results/target"), "LocalHost") << "the job lists the target as first given";
  EXPECT_EQ(vs("event/results/set/u0/tactic"), "rpc");
  // One opening for three requests: the reload during the run and the page after it both used the
  // job that was already there.
  EXPECT_EQ(held.opened.load(), 1);

  // Another credential starts a new job (under its key), "event=new" another one for the same key.
  const reply other = ask(cgi_tools_services, {{"target", "localhost"}, {"cred", "77"}});
  EXPECT_EQ(other.location(), "http://h.example/cfg/cgi?sid=9301&area=tools&action=services&target=localhost&cred=77&");
  EXPECT_EQ(vs("event/desc"), "77;services;localhost");
  EXPECT_NE(vs("event/id"), first);
  ASSERT_TRUE(page_jobs_wait(20000));
  const std::string second = vs("event/id");
  EXPECT_NE(ask(cgi_tools_services, {{"target", "localhost"}, {"cred", "77"}}).body().find("id=\"event\""),
            std::string::npos);
  ask(cgi_tools_services, {{"target", "localhost"}, {"cred", "77"}, {"event", "new"}});
  EXPECT_NE(vs("event/id"), second);
  ASSERT_TRUE(page_jobs_wait(20000));

  // Another machine: the service monitor's own refusal.
  xml_ptr direct, device(xml_parse("<d><nv><target>far.example</target></nv></d>"));
  // The monitor is run directly on the same target to get the expected error code and text. The
  // page is then compared with these, so the test does not fix their wording and only asks that
  // the listing passes them on unchanged.
  mon_service_test_instance(device.get(), 300, direct);
  const std::string code = xml_get_text(direct.get(), "set/u0/errorcode", "(none)");
  ASSERT_NE(code, "(none)");
  ask(cgi_tools_services, {{"target", "far.example"}});
  ASSERT_TRUE(page_jobs_wait(20000));
  const reply refused = ask(cgi_tools_services, {{"target", "far.example"}});
  EXPECT_EQ(status_of(refused), "rejected");
  EXPECT_EQ(attrs(refused.body(), "data-code"), std::vector<std::string>{code});
  EXPECT_EQ(vs("event/results/errortext"), xml_get_text(direct.get(), "set/u0/errortext", ""));
  EXPECT_NE(vs("event/results/errortext"), "");

  // No target ends the job and answers the plain page; no list right on users, or a credential the
  // user may not use, is refused; cancel closes the window.
  const reply plain = ask(cgi_tools_services, {});
  EXPECT_EQ(plain.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(plain.body().find("id=\"event\""), std::string::npos);
  EXPECT_EQ(vs("event/id"), "(none)");
  EXPECT_EQ(ask(cgi_tools_services, {{"target", "localhost"}}, {}, 0, ops).status(), "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(ask(cgi_tools_services, {{"target", "localhost"}, {"cred", "-5"}}).status(),
            "HTTP/1.1 403 Access Forbidden");
  // Neither of the two refused requests may have started a job or left one in the view state.
  EXPECT_EQ(vs("event/id"), "(none)");
  // Starts a job only so that the cancel has something to end. The job's thread may still be
  // running when the event is gone from the view state; held_manager's destructor waits for it.
  ask(cgi_tools_services, {{"target", "localhost"}});
  const reply closed = ask(cgi_tools_services, {{"target", "localhost"}, {"cancel", "true"}});
  EXPECT_NE(closed.body().find("id=\"closed\""), std::string::npos);
  EXPECT_EQ(vs("event/id"), "(none)");
}

TEST_F(ToolsPages, ServiceListingKeepsHostileTextsOutOfHeadersAndMarkup) {
  held_manager held;
  // The gate is opened at once because this test looks only at the finished job's page.
  held.release();
  const std::string target = "local\r\nSet-Cookie: a=b" + kx_test::hostile_payload;
  const std::string dest = kx_test::hostile("dest");
  const reply moved = ask(cgi_tools_services, {}, {{"target", target}, {"xmldest", dest}});
  EXPECT_EQ(moved.status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(webtest::head_field(moved.raw, "Set-Cookie"), "(none)");
  // A space, an angle bracket, a quote or a line break in the Location would mean that a field
  // went into the header without URL encoding.
  EXPECT_EQ(moved.location().find_first_of(" <>\"'\r\n"), std::string::npos) << moved.location();
  ASSERT_TRUE(page_jobs_wait(20000));
  const reply page = ask(cgi_tools_services, {{"target", target}, {"xmldest", dest}});
  EXPECT_EQ(status_of(page), "rejected");
  EXPECT_TRUE(kx_test::unescaped_in(page.body()).empty()) << page.body();
  EXPECT_NE(page.body().find("var dest = \"dest\\u003Cimg src=x onerror=alert\\u0028"), std::string::npos) << page.body();
}

// ---- Server listing ----

namespace {

// `open` and `calls` are shared with the worker that runs the walk and are guarded by `m`. A test
// reads `calls` without the lock only after wait_workers() has returned.
struct held_walk {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int calls = 0;
};
// Nothing in test_walk's arguments leads to the fixture, so it finds the gate through this
// pointer. It must be set before a walk can start and stay set until the last worker has ended.
held_walk* walk = nullptr;

xml_ptr test_walk(void*, size_t) {
  std::unique_lock<std::mutex> l(walk->m);
  // Counted before the wait, so a walk that is still held already shows. As in held_manager, the
  // wait ends after 20 seconds even if the gate stays shut.
  ++walk->calls;
  walk->cv.wait_for(l, std::chrono::seconds(20), [] { return walk->open; });
  // The shape of the real walk: the provider, its workgroup, the workgroup's server named bare.
  const std::string provider = std::string("<provider>") + net_browse_provider + "</provider>";
  // Three containers nested in one another: the provider, WORKGROUP and FILES. Read from the
  // outside in, they give the three names the page is expected to show in that order.
  return xml_ptr(xml_parse(("<n><container><remotename>" + std::string(net_browse_provider) + "</remotename>" + provider +
                            "<display>generic</display><childs><container><remotename>WORKGROUP</remotename>" + provider +
                            "<display>domain</display><childs><container><remotename>FILES</remotename><comment>the "
                            "files</comment>" + provider + "<display>server</display></container></childs></container>"
                            "</childs></container></n>")
                               .c_str()));
}

// An empty tree is a successful answer with no servers in it, while the null of refused_walk is a
// failure. The page shows a count of 0 for the first and the reason for the second.
xml_ptr empty_walk(void*, size_t) { return xml_ptr(xml_new()); }
xml_ptr refused_walk(void*, size_t) { return nullptr; }

struct log_capture : kx_test::log_tap {
  log_capture() : kx_test::log_tap(service_logger()) {}
};

class ServerListing : public ToolsPages {
 public:
  held_walk held;
  // Keeps the test's own reference to the record, which stands in the singleton slot while the
  // test runs. The pages find it through that slot, and the tests look at it directly through
  // list().
  config_ref record;
  void SetUp() override {
    ToolsPages::SetUp();
    walk = &held;
    kx6_networklist_obj::set_browse(test_walk);
    record = config_ref(new kx6_networklist_obj(3899984));
    ASSERT_TRUE(record->attach_tree(xml_parse("<misc><id>3899984</id><typeid>3899984</typeid></misc>"), true));
    cfg_singleton_set(KX6_NETWORKLIST_TYPEID, record.get());
  }
  void TearDown() override {
    // The gate opens first, or wait_workers() would wait for a walk that cannot end. The real walk
    // is put back and `walk` is cleared only once no worker is left, because test_walk reads
    // `walk` without checking it.
    open();
    kx6_networklist_obj::wait_workers(20000);
    kx6_networklist_obj::set_browse(nullptr);
    cfg_singleton_set(KX6_NETWORKLIST_TYPEID, nullptr);
    walk = nullptr;
    ToolsPages::TearDown();
  }
  void open() {
    std::lock_guard<std::mutex> l(held.m);
    held.open = true;
    held.cv.notify_all();
  }
  auto* list() { return static_cast<kx6_networklist_obj*>(record.get()); }
};

}  // namespace

TEST_F(ServerListing, TwoSessionsShareOneListing) {
  // With no listing stored, a plain visit starts one and shows it as running. The second session's
  // event=new arrives while the walk is held and joins it instead of starting another.
  const reply a = ask(cgi_tools_servers, {}, {}, 0);
  const reply b = ask(cgi_tools_servers, {{"event", "new"}}, {}, 1);
  EXPECT_EQ(a.status(), "HTTP/1.1 200 ok");
  EXPECT_EQ(status_of(a), "inprogress");
  EXPECT_EQ(b.status(), "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(b.location(), "http://h.example/cfg/cgi?sid=9302&area=tools&action=servers&");
  EXPECT_EQ(status_of(ask(cgi_tools_servers, {}, {}, 1)), "inprogress");
  EXPECT_EQ(vs("event/desc", 1), "refreshing the list of servers on the network");
  EXPECT_EQ(vs("event/sponsorid", 0), std::to_string(record->id()));
  const std::string event_a = vs("event/id", 0);
  EXPECT_EQ(status_of(ask(cgi_tools_servers, {}, {}, 0)), "inprogress");
  EXPECT_EQ(vs("event/id", 0), event_a) << "a reload keeps waiting";
  config_lock_wait_read();
  // One entry for each session, although both have asked more than once: a reload does not add a
  // second one. The list is shared with the workers, hence the lock around the read.
  EXPECT_EQ(list()->waiting().size(), 2u);
  config_lock_done_reading();
  open();
  ASSERT_TRUE(kx6_networklist_obj::wait_workers(20000));
  EXPECT_EQ(held.calls, 1) << "one listing for both";
  for (int n : {0, 1}) {
    const reply shown = ask(cgi_tools_servers, {}, {}, n);
    EXPECT_EQ(attrs(shown.body(), "data-name"), (std::vector<std::string>{net_browse_provider, "WORKGROUP", "FILES"})) << n;
    EXPECT_EQ(status_of(shown), "none");
    EXPECT_NE(shown.body().find("<title>Tools: Server Listing</title>"), std::string::npos);
  }
  EXPECT_EQ(status_of(ask(cgi_tools_servers, {{"event", "init"}})), "none") << "a listing that found servers stays";
  EXPECT_EQ(held.calls, 1) << "the stored listing serves later pages";

  // A neighbourhood whose master answers with no workgroup: an empty listing.
  kx6_networklist_obj::set_browse(empty_walk);
  // A credential that is not a number is treated as none given, so the request goes through,
  // whereas -5 further down is refused. The redirect carries neither event nor cred, so reloading
  // the page it leads to does not start a new listing.
  EXPECT_EQ(ask(cgi_tools_servers, {{"event", "new"}, {"cred", "abc"}}).location(),
            "http://h.example/cfg/cgi?sid=9301&area=tools&action=servers&");
  ASSERT_TRUE(kx6_networklist_obj::wait_workers(20000));
  const reply empty = ask(cgi_tools_servers, {});
  EXPECT_EQ(element_text(empty.body(), "count"), "0");
  EXPECT_TRUE(attrs(empty.body(), "data-name").empty());
  // An empty listing is still a finished one, so the page shows when it was made.
  EXPECT_NE(element_text(empty.body(), "lastscan"), "(missing)");

  EXPECT_EQ(ask(cgi_tools_servers, {}, {}, 0, ops).status(), "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(ask(cgi_tools_servers, {{"cred", "-5"}}).status(), "HTTP/1.1 403 Access Forbidden");
  EXPECT_NE(ask(cgi_tools_servers, {{"event", "cancel"}}).body().find("id=\"closed\""), std::string::npos);
  EXPECT_NE(ask(cgi_tools_servers, {{"cancel", "true"}}).body().find("window.close()"), std::string::npos);
  // The page depends on the record in the singleton slot, and without it there is nothing to show.
  cfg_singleton_set(KX6_NETWORKLIST_TYPEID, nullptr);
  EXPECT_EQ(ask(cgi_tools_servers, {}).status(), "HTTP/1.1 404 Object not found");
}

// A cancelled tool window that the browser keeps open stands in the site's notice frame, as the other
// pages outside the shell do: a framed box with its margin at 1400 and 390 px, the words inside it
// and, once the window did not close, the way back.
TEST_F(ServerListing, TheClosedWindowStandsInTheSiteFrame) {
  const std::string page = ask(cgi_tools_servers, {{"cancel", "true"}}).body();
  EXPECT_EQ(webtest::texts_of(page, "cancelled") + webtest::texts_of(page, "closed") + webtest::texts_of(page, "backlink"),
            "Cancelled\nThis window can be closed.\nBack to the configuration\n")
      << page;
  // The condition waits until the way back is no longer hidden, which happens only after the
  // window failed to close. Measuring earlier would find #backlink without its box.
  const nlohmann::json seen = webtest::page_look(
      {{"tools-closed", page, "!document.getElementById('back').hidden", {"main.notice", "#closed", "#backlink"}}});
  // A null result means that the browser tools are not installed, so the test is skipped; an
  // "error" entry is a real failure.
  if (seen.is_null()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  for (const auto& [width, got] : seen["tools-closed"].items()) {
    SCOPED_TRACE(width + " px");
    EXPECT_LE(got["scroll"].get<int>(), 0);
    EXPECT_TRUE(got["missing"].empty()) << got["missing"];
    ASSERT_EQ(got["read"]["main.notice"].size(), 1u);
    const nlohmann::json& frame = got["read"]["main.notice"][0];
    // The results are keyed by window width, so the key is also the position of the right edge. A
    // box is given as left, top, right and bottom: at 390 px the frame must start at 12 or more
    // and end at 378 or less.
    const double right = std::stod(width);
    EXPECT_GT(frame["border"].get<double>(), 0) << "a frame";
    EXPECT_GE(frame["box"][0].get<double>(), 12) << "a margin";
    EXPECT_LE(frame["box"][2].get<double>(), right - 12) << "a margin";
    ASSERT_EQ(got["read"]["#closed"].size(), 1u);
    const nlohmann::json& words = got["read"]["#closed"][0];
    EXPECT_EQ(words["text"].get<std::string>(), "This window can be closed.");
    EXPECT_GT(words["box"][0].get<double>(), frame["box"][0].get<double>());
    EXPECT_LT(words["box"][3].get<double>(), frame["box"][3].get<double>());
    EXPECT_EQ(got["read"]["#backlink"][0]["text"].get<std::string>(), "Back to the configuration");
  }
}

// A listing that could not be read says what failed in place of the count, and the log says it once
// while the failure stays the same. The real walk runs in a network of the test's own, where no
// master browser can answer.
TEST_F(ServerListing, AListingThatCouldNotBeReadSaysWhy) {
  // The gate stays open for the whole test, since the last row uses test_walk and nothing here
  // needs a listing that is still running.
  open();
  log_capture log;
  const std::string failed = "network listing: the servers on the network could not be listed: ";
  struct row {
    const char* what;
    kx6_networklist_obj::browse_fn walk;  // null: the real walk
    const char* failure;                  // the start of the page's text; null: a listing was read
    // Both numbers are running totals over the rows so far, not counts for one row.
    size_t failures_logged, answers_logged;
  };
  // The rows build on one another and must keep their order. The first failure is logged, the same
  // one again is not, so the total stays 1. The empty answer ends the failure and logs the
  // recovery, the refused login is a new failure and makes 2, and the last row logs the second
  // recovery.
  const row rows[] = {
      {"no master browser", nullptr, "no master browser answered on this machine's network (error 53: ", 1, 0},
      {"no master browser again", nullptr, "no master browser answered on this machine's network (error 53: ", 1, 0},
      {"an empty answer", empty_walk, nullptr, 1, 1},
      {"the login refused", refused_walk, "the master browser refused the login (error 5: Access is denied.)", 2, 1},
      {"an answer again", test_walk, nullptr, 2, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    kx6_networklist_obj::set_browse(r.walk);
    // The request that starts the walk is made inside the callback, so that the walk belongs to
    // the separate network. The returned text is empty on success and otherwise says why such a
    // network could not be had.
    const std::string no_network = kxtest::in_own_network([&] {
      EXPECT_EQ(ask(cgi_tools_servers, {{"event", "new"}}).status(), "HTTP/1.1 303 Data elsewhere");
    });
    ASSERT_EQ(no_network, "");
    // Longer than the 20 seconds used elsewhere, because the real walk waits for answers from a
    // network and not for the test's gate.
    ASSERT_TRUE(kx6_networklist_obj::wait_workers(120000));
    const reply shown = ask(cgi_tools_servers, {});
    EXPECT_EQ(status_of(shown), "none") << "the listing ended the wait";
    if (r.failure) {
      EXPECT_EQ(element_text(shown.body(), "count"), "(missing)") << shown.body();
      // rfind with position 0 finds the text only at the very start, so this is a "begins with"
      // check. The system's wording after "error 53: " is left open. The count and the failure are
      // mutually exclusive: the page has one element or the other.
      EXPECT_EQ(element_text(shown.body(), "failure").rfind(r.failure, 0), 0u) << shown.body();
      EXPECT_NE(shown.body().find("could not be listed: <span id=\"failure\">"), std::string::npos);
    } else {
      EXPECT_EQ(element_text(shown.body(), "failure"), "(missing)") << shown.body();
      EXPECT_NE(element_text(shown.body(), "count"), "(missing)") << shown.body();
    }
    EXPECT_NE(element_text(shown.body(), "lastscan"), "(missing)");
    EXPECT_EQ(log.count(failed), r.failures_logged);
    EXPECT_EQ(log.count("network listing: the servers on the network are listed again"), r.answers_logged);
  }
  // Counted over all five rows: two of them failed for want of a master browser, yet the log names
  // that reason once.
  EXPECT_EQ(log.count(failed + "no master browser answered"), 1u);
}
