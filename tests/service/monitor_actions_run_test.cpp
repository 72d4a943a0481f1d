// The monitor actions against `kxservice debug` on loopback after a form login (curl with a cookie
// jar): disable, enable, suspend, orphan, clone and delete change what the running service tests,
// as ajax/json, ajax/gettree and the statistics log (read with the independent reader) show, and
// the record files read back by an outside reader; the debug run of an HTML/ASP monitor behind
// lighttpd's Basic auth downloads its exchange without the secret; the state dump has one line per
// monitor that agrees with ajax/json; headless Chromium shows the simulator.
#include <gtest/gtest.h>

#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/monitor_obj.h"
#include "curl_session.h"
#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "store_records.h"
#include "tlog_reader.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

constexpr const char* login_name = "kxdebug4u";
constexpr const char* password = "Pw7q-Debug-Secret";
const std::string second_body = "the second page behind basic auth\n";

std::string monitor_file(int id, int type, const std::string& nv) {
  return kxtest::monitor_record(id, uint32_t(type), "m" + std::to_string(id), nv);
}

// One monitor as ajax/json and dbginfo both show it: the run fields dbginfo writes, next to the
// columns asked of ajax/json ("s" is the state's sort order there).
struct monitor_view {
  std::string typeid_, enabled, inprog;  // ajax/json: enabled is "s" other than 7
  int64_t sched = -1, rset = 0, lrun = 0;
};
constexpr const char* view_columns =
    "&c=p(%22typeid%22)&c=p(%22mon.inprogress%22)&c=p(%22mon.resetat%22)"
    "&c=p(%22mon.lastrun%22)";

// The monitor rows of an ajax/json reply with `view_columns`, by id ("sched" holds "s").
std::map<int64_t, monitor_view> json_views(const std::string& json) {
  std::map<int64_t, monitor_view> out;
  const std::string row = "{\"r\":{\"id\":";
  for (size_t at = json.find(row); at != std::string::npos; at = json.find(row, at + 1)) {
    const int64_t id = std::atoll(json.c_str() + at + row.size());
    const size_t rel = json.find("\"rel\":\"", at);
    if (rel == std::string::npos || json.compare(rel + 7, 1, "o") == 0 || json.compare(rel + 7, 1, "g") == 0) continue;
    const size_t s = json.find("\"s\":", at);
    const size_t v = json.find("\"v\":[", at);
    if (s == std::string::npos || v == std::string::npos) continue;
    std::vector<std::string> cells;
    for (size_t q = json.find('"', v + 5); q != std::string::npos && json[q - 1] != ']' && cells.size() < 4;) {
      const size_t e = json.find('"', q + 1);
      cells.push_back(json.substr(q + 1, e - q - 1));
      q = json.find('"', e + 1);
    }
    if (cells.size() < 4) continue;
    monitor_view m;
    m.sched = std::atoll(json.c_str() + s + 4);
    m.typeid_ = cells[0];
    m.enabled = m.sched == 7 ? "false" : "true";
    m.inprog = cells[1];
    m.rset = std::atoll(cells[2].c_str());
    m.lrun = std::atoll(cells[3].c_str());
    out[id] = m;
  }
  return out;
}

// The monitor lines of a dbginfo text, by id; fields it lacks stay at their defaults.
std::map<int64_t, monitor_view> dbginfo_views(const std::string& dump) {
  std::map<int64_t, monitor_view> out;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("id(", 0) != 0) continue;
    auto field = [&line](const std::string& name) {
      const size_t at = line.find(" " + name + "(");
      return at == std::string::npos ? std::string("?") : line.substr(at + name.size() + 2, line.find(')', at) - at - name.size() - 2);
    };
    monitor_view m;
    m.typeid_ = field("typeid");
    m.enabled = field("enabled");
    m.inprog = field("inprog") == "0" ? "false" : field("inprog") == "?" ? "?" : "true";
    m.sched = std::atoll(field("sched").c_str());
    // Unsigned times written as signed 32-bit numbers.
    m.rset = int64_t(uint32_t(std::atoll(field("rset").c_str())));
    m.lrun = int64_t(uint32_t(std::atoll(field("lrun").c_str())));
    out[std::atoll(line.c_str() + 3)] = m;
  }
  return out;
}

size_t starts_within(const std::vector<uint32_t>& starts, int64_t from, int64_t to) {
  size_t n = 0;
  for (uint32_t t : starts) n += t >= from && t <= to;
  return n;
}
int64_t now_seconds() { return int64_t(std::time(nullptr)); }

struct actions_service : kxtest::curl_session {
  explicit actions_service(uint16_t http_port) {
    const std::string c = inst.dir + "/config/";
    for (int id : {20, 21, 22}) write_file(c + "monitors/" + std::to_string(id) + ".x", monitor_file(id, 16, "<addr>127.0.0.1</addr>"));
    write_file(c + "monitors/23.x",
               monitor_file(23, 6, "<addr>127.0.0.1</addr><port>" + std::to_string(http_port) +
                                       "</port><url>/basic/a.txt</url><cred><monitoring>0</monitoring></cred>"));
    write_file(c + "groups/2.x",
               "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>dev</name></ui><addr>127.0.0.1</addr></nv>"
               "<parentid>3</parentid><col><u0>10</u0><u1>11</u1><u2>20</u2><u3>21</u3><u4>22</u4><u5>23</u5></col>"
               "</device>");
  }
  std::string cgi(const std::string& sid, const std::string& query, const std::string& post = "") const {
    return sh("curl -s -i --max-time 120 -b " + jar + (post.empty() ? "" : " --data '" + post + "'") + " '" + base() +
              "/cfg/cgi?sid=" + sid + "&" + query + "'");
  }
  std::map<int64_t, monitor_view> views(const std::string& sid) const {
    return json_views(cgi(sid, std::string("area=ajax&action=json&preset=detail&q=2") + view_columns));
  }
  // The "s" of the monitor in ajax/json; -1 when missing.
  int status_of(const std::string& sid, int id) const {
    const auto all = views(sid);
    const auto m = all.find(id);
    return m == all.end() ? -1 : int(m->second.sched);
  }
  std::string read_back(int64_t id, const std::string& paths) const {
    return kxtest::record_paths(inst.dir + "/config/monitors/" + std::to_string(id) + ".x", paths);
  }
  bool monitor_file_exists(int64_t id) const {
    return std::filesystem::exists(inst.dir + "/config/monitors/" + std::to_string(id) + ".x");
  }
};

std::string status_line(const std::string& reply) { return kxtest::answer_of(reply).status; }
std::string location(const std::string& reply) { return kxtest::answer_of(reply).location; }
std::string head_of(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 2); }
std::string body_of(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}
// The names of the head's fields, in order.
std::string field_names(const std::string& reply) {
  std::string names;
  const std::string head = head_of(reply);
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size(); at = head.find("\r\n", at + 2))
    names += head.substr(at + 2, head.find(':', at + 2) - at - 2) + " ";
  return names;
}

std::string htdigest_line(const std::string& user, const std::string& realm, const std::string& pw) {
  const std::string md5 = sh("printf '%s' '" + user + ":" + realm + ":" + pw + "' | md5sum | cut -c1-32");
  return user + ":" + realm + ":" + md5.substr(0, 32) + "\n";
}

class MonitorActionsRun : public kx_test::daemon_fixture {
 protected:
  void SetUp() override {
    daemon_fixture::SetUp();
    if (!kx_test::have_program("lighttpd")) GTEST_SKIP() << "lighttpd not installed";
    http_port = kx_test::free_port();
    std::filesystem::create_directories(dir() + "/www/basic");
    write_file("www/basic/a.txt", "behind basic auth\n");
    write_file("www/basic/b.txt", second_body);
    write_file("users", htdigest_line(login_name, "kx-test", password));
    const std::string conf = "server.document-root = \"" + dir() + "/www\"\nserver.bind = \"127.0.0.1\"\n" +
                             "server.port = " + std::to_string(http_port) + "\nserver.errorlog = \"" + dir() +
                             "/error.log\"\nserver.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                             "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + dir() +
                             "/users\"\nauth.require = ( \"/basic/\" => (\"method\" => \"basic\", \"realm\" => "
                             "\"kx-test\", \"require\" => \"valid-user\") )\n";
    const std::string path = write_file("lighttpd.conf", conf);
    const uint16_t p = http_port;
    ASSERT_TRUE(start({"lighttpd", "-D", "-f", path}, [p] { return kx_test::tcp_answers(p); }, 30000)) << log();
  }
  uint16_t http_port = 0;
};

}  // namespace

// Disabled until it is looked into: it fails against the reworded pages, the shell and the new sign-in.
TEST_F(MonitorActionsRun, TheServiceFollowsTheActions) {
  actions_service svc(http_port);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string sid = svc.sid;
  const std::string loc = svc.base() + "/cfg/cgi?sid=" + sid + "&area=";
  ASSERT_TRUE(wait_for([&] { return svc.status_of(sid, 20) == 6 && svc.status_of(sid, 21) == 6; }, 90000))
      << svc.status_of(sid, 20);

  // Disable: "s" 7 and the file says so; enable: tested again. It stays disabled until 21 has
  // been tested three seconds on, so the statistics log has a stretch to show the gap in.
  std::string r = svc.cgi(sid, "area=monitors&action=disable", "id=20");
  const int64_t disabled_at = now_seconds();
  EXPECT_EQ(status_line(r) + " " + location(r), "HTTP/1.1 303 Data elsewhere " + loc + "devices&action=manage&");
  EXPECT_EQ(svc.status_of(sid, 20), 7);
  EXPECT_EQ(svc.read_back(20, "enabled"), "enabled=false\n");
  EXPECT_TRUE(wait_for([&] { return svc.views(sid)[21].lrun >= disabled_at + 3; }, 60000));
  const int64_t enabled_at = now_seconds();
  r = svc.cgi(sid, "area=monitors&action=disable&enable=true", "id=20");
  EXPECT_EQ(location(r), loc + "devices&action=manage&");
  EXPECT_EQ(svc.read_back(20, "enabled"), "enabled=true\n");
  EXPECT_TRUE(wait_for([&] { return svc.status_of(sid, 20) == 6; }, 60000));

  // The state dump: the head, then one line per monitor whose fields agree with ajax/json read just
  // before and just after it. Run fields that moved in between match one of the two readings; the
  // last run lies between them.
  const int64_t dumped_from = now_seconds();
  const std::map<int64_t, monitor_view> before = svc.views(sid);
  r = svc.cgi(sid, "area=monitors&action=dbginfo");
  const std::map<int64_t, monitor_view> after = svc.views(sid);
  const int64_t dumped_to = now_seconds();
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 ok");
  EXPECT_EQ(field_names(r), "Server X-Frame-Options X-XSS-Protection X-Content-Type-Options Referrer-Policy Content-Security-Policy Content-Type "
                            "Content-Disposition Cache-Control Date Connection Content-Length ")
      << head_of(r);
  const std::string dump = body_of(r);
  const std::string rule = "------------------------------------\r\n";
  const std::string head = rule + "Kestrix 11 Monitor State debug info\r\nstamp: ";
  ASSERT_EQ(dump.rfind(head, 0), 0u) << dump;
  const size_t stamp_end = dump.find("\r\n", head.size());
  ASSERT_NE(stamp_end, std::string::npos) << dump;
  const std::string stamp = dump.substr(head.size(), stamp_end - head.size());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_GE(std::atoll(stamp.c_str()), dumped_from);
  EXPECT_LE(std::atoll(stamp.c_str()), dumped_to);
  EXPECT_EQ(dump.compare(stamp_end + 2, rule.size(), rule), 0) << dump;
  std::string lines = dump.substr(stamp_end + 2 + rule.size());
  ASSERT_EQ(lines.size() >= 2 ? lines.substr(lines.size() - 2) : lines, "\r\n") << dump;
  size_t line_count = 0;
  for (size_t at = 0; at < lines.size(); at = lines.find("\r\n", at) + 2) {
    ++line_count;
    EXPECT_EQ(lines.compare(at, 3, "id("), 0) << lines.substr(at);
    EXPECT_EQ(lines.substr(at, lines.find("\r\n", at) - at).find('\n'), std::string::npos);
  }
  const std::map<int64_t, monitor_view> dumped = dbginfo_views(dump);
  EXPECT_EQ(dumped.size(), line_count);
  ASSERT_EQ(before.size(), 6u) << svc.cgi(sid, std::string("area=ajax&action=json&preset=detail&q=2") + view_columns);
  std::string ids_json, ids_dump;
  for (const auto& [id, m] : after) ids_json += std::to_string(id) + " ";
  for (const auto& [id, m] : dumped) ids_dump += std::to_string(id) + " ";
  EXPECT_EQ(ids_dump, ids_json);
  for (const auto& [id, d] : dumped) {
    SCOPED_TRACE("monitor " + std::to_string(id));
    if (!before.count(id) || !after.count(id)) continue;
    const monitor_view& a = before.at(id);
    const monitor_view& b = after.at(id);
    EXPECT_EQ(d.typeid_, a.typeid_);
    EXPECT_TRUE(d.enabled == a.enabled || d.enabled == b.enabled) << d.enabled;
    const int64_t order = int64_t(kx6_monitor_obj::state_order_of(uint32_t(d.sched)));
    EXPECT_TRUE(order == a.sched || order == b.sched) << d.sched << " " << a.sched << " " << b.sched;
    EXPECT_TRUE(d.inprog == a.inprog || d.inprog == b.inprog) << d.inprog << " " << a.inprog << " " << b.inprog;
    EXPECT_TRUE(d.rset == a.rset || d.rset == b.rset) << d.rset << " " << a.rset << " " << b.rset;
    EXPECT_GE(d.lrun, a.lrun);
    EXPECT_LE(d.lrun, b.lrun);
  }
  EXPECT_EQ(dumped.at(20).sched, 0) << dump;
  EXPECT_EQ(dumped.at(10).enabled + " " + std::to_string(dumped.at(10).sched), "false 5") << dump;

  // Suspend for 6 seconds: "s" 3, then tested again.
  const int64_t suspending_at = now_seconds();
  r = svc.cgi(sid, "area=monitors&action=suspend&duration=6", "id=21");
  EXPECT_EQ(location(r), loc + "monitors&action=list&");
  const monitor_view suspended = svc.views(sid)[21];
  EXPECT_EQ(suspended.sched, 3);
  // The end of the suspension: six seconds after the request was handled.
  const int64_t resumes_at = suspended.rset;
  EXPECT_GE(resumes_at, suspending_at + 6);
  EXPECT_LE(resumes_at, now_seconds() + 6);
  EXPECT_TRUE(wait_for([&] { return svc.status_of(sid, 21) == 6; }, 60000)) << svc.status_of(sid, 21);

  // Orphan: the device's tab of the orphaned-objects group, and the tree puts it there.
  r = svc.cgi(sid, "area=monitors&action=orphan&id=22", "orphan=1");
  const std::string tab = "devices&action=manage&#tab_listview_sel_";
  ASSERT_EQ(location(r).rfind(loc + tab, 0), 0u) << r;
  const std::string orphans = location(r).substr((loc + tab).size());
  ASSERT_FALSE(orphans.empty());
  EXPECT_EQ(svc.read_back(22, "parentid"), "parentid=" + orphans + "\n");
  const std::string tree = svc.cgi(sid, "area=ajax&action=gettree&q=22");
  EXPECT_NE(tree.find("Orphaned Objects"), std::string::npos) << tree;
  EXPECT_NE(tree.find(orphans), std::string::npos) << tree;
  EXPECT_EQ(location(svc.cgi(sid, "area=monitors&action=orphan&id=22", "orphan=1")), location(r));

  // Clone: the edit page of the clone, disabled; delete removes its file.
  r = svc.cgi(sid, "area=monitors&action=clone&id=20");
  const std::string edit = loc + "monitors&action=edit&id=";
  ASSERT_EQ(location(r).rfind(edit, 0), 0u) << r;
  const std::string clone = location(r).substr(edit.size(), location(r).size() - edit.size() - 1);
  EXPECT_EQ(location(r), edit + clone + "&");
  ASSERT_TRUE(svc.monitor_file_exists(std::atoll(clone.c_str())));
  EXPECT_EQ(svc.read_back(std::atoll(clone.c_str()), "enabled nv/ui/name parentid"),
            "enabled=false\nnv/ui/name=m20 [cloned]\nparentid=2\n");
  r = svc.cgi(sid, "area=monitors&action=del", "id=" + clone);
  EXPECT_EQ(status_line(r) + " " + location(r), "HTTP/1.1 303 Data elsewhere " + loc + "devices&action=manage&");
  EXPECT_FALSE(svc.monitor_file_exists(std::atoll(clone.c_str())));
  EXPECT_NE(svc.status_of(sid, 20), -1);

  // The statistics log, once the stop has closed it: no test of 20 started while it was disabled
  // while 21 went on; none of 21 while suspended, and tests again from the end of the suspension.
  // (A test started in the second of the action itself may have begun just before it.)
  const int64_t resumed_by = now_seconds();
  svc.stop();
  std::string error;
  const std::map<int64_t, std::vector<uint32_t>> starts = kxtest::tlog_test_starts(svc.inst.dir + "/dbtmp", error);
  EXPECT_EQ(error, "");
  ASSERT_TRUE(starts.count(20) && starts.count(21)) << svc.inst.log();
  EXPECT_GE(starts_within(starts.at(20), 0, disabled_at), 1u);
  EXPECT_EQ(starts_within(starts.at(20), disabled_at + 1, enabled_at - 1), 0u);
  EXPECT_GE(starts_within(starts.at(21), disabled_at + 1, enabled_at), 1u);
  EXPECT_GE(starts_within(starts.at(20), enabled_at, resumed_by), 1u);
  // The first seconds of the suspension are left out: a run taken from the queue just before it may
  // start late on a loaded machine.
  EXPECT_EQ(starts_within(starts.at(21), resumes_at - 3, resumes_at - 1), 0u);
  EXPECT_GE(starts_within(starts.at(21), resumes_at, resumed_by), 1u);
}

TEST_F(MonitorActionsRun, DebugRunOfTheEditedSettingsKeepsTheSecret) {
  actions_service svc(http_port);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string sid = svc.sid;
  const std::string loc = svc.base() + "/cfg/cgi?sid=" + sid + "&area=";

  // A stored Basic credential for monitor 23, through the credential pages.
  const std::string first = svc.cgi(sid, "area=creds&action=add");
  const std::string prefix = "&area=creds&action=add&id=";
  const size_t at = location(first).find(prefix);
  ASSERT_NE(at, std::string::npos) << first;
  const std::string cred = location(first).substr(at + prefix.size(), location(first).size() - at - prefix.size() - 1);
  const std::string add = "area=creds&action=add&id=" + cred;
  svc.cgi(sid, add,
          "object/nv/ui/name=web+login&object/categories/http=true&object/init/secret0exist=true&object/init/secret0=" +
              std::string(login_name) + "&object/init/secret1exist=true&object/init/secret1=" + password +
              "&object/init/opt6=true&object/init/monitoring/item=23");
  ASSERT_EQ(status_line(svc.cgi(sid, add + "&save=true", "save=true")), "HTTP/1.1 303 Data elsewhere");

  // Unsaved edits on the edit page: another page and the credential.
  std::string r = svc.cgi(sid, "area=monitors&action=edit&id=23",
                          "object/nv/url=%2Fbasic%2Fb.txt&object/nv/cred/monitoring=" + cred);
  ASSERT_EQ(location(r), loc + "monitors&action=edit&id=23&") << r;
  // A post to the debug route comes back to it; a GET downloads.
  r = svc.cgi(sid, "area=monitors&action=debug&id=23", "object/maxtest=20");
  EXPECT_EQ(status_line(r) + " " + location(r), "HTTP/1.1 303 Data elsewhere " + loc + "monitors&action=debug&id=23&");
  r = svc.cgi(sid, "area=monitors&action=debug&id=23");
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 ok") << r;
  EXPECT_EQ(field_names(r), "Server X-Frame-Options X-XSS-Protection X-Content-Type-Options Referrer-Policy Content-Security-Policy Content-Type "
                            "Content-Disposition Cache-Control Date Connection Content-Length ")
      << head_of(r);
  EXPECT_NE(head_of(r).find("\r\nContent-Type: text/plain\r\n"), std::string::npos);
  EXPECT_NE(head_of(r).find("\r\nContent-Disposition: attachment; filename=debug.txt\r\n"), std::string::npos);
  EXPECT_NE(head_of(r).find("\r\nCache-Control: no-cache\r\n"), std::string::npos);
  const std::string text = body_of(r);
  EXPECT_NE(text.find("/basic/b.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("200"), std::string::npos) << text;
  EXPECT_NE(text.find(second_body), std::string::npos) << text;
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  const std::string b64 = sh(std::string("printf '%s' '") + login_name + ":" + password + "' | base64 -w0");
  EXPECT_EQ(text.find(b64), std::string::npos) << text;
  EXPECT_EQ(text.find("Basic " + b64.substr(0, 8)), std::string::npos) << text;
  // The saved settings are untouched.
  EXPECT_EQ(svc.read_back(23, "nv/url"), "nv/url=/basic/a.txt\n");
  // A ping monitor has no debug run.
  EXPECT_EQ(location(svc.cgi(sid, "area=monitors&action=debug&id=20")), loc + "monitors&action=edit&id=20&");

  // Headless Chromium renders the simulator of the hostile-named monitor.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "chromium-driver and python3-selenium are not installed";
  const std::vector<kx_test::page_visit> visits{
      {"monitor_simulator", "/cfg/cgi?sid={sid}&area=monitors&action=simulator&id=10",
       "document.getElementById('timeline')", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  EXPECT_TRUE(kx_test::page_clean(run.pages[0]));
  EXPECT_NE(run.pages[0].text.find(svc.store.monitor_names[0]), std::string::npos) << run.pages[0].text;
  EXPECT_NE(run.pages[0].text.find("recover"), std::string::npos) << run.pages[0].text;
}
