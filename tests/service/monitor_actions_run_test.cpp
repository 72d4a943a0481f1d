// The monitor actions against `kxservice debug` on loopback after a form login (curl with a cookie
// jar): disable, enable, suspend, orphan, clone and delete change what the running service tests,
// as ajax/json and ajax/gettree show, and the record files read back by an outside reader; the
// debug run of an HTML/ASP monitor behind lighttpd's Basic auth downloads its exchange without the
// secret; the state dump lists every monitor; headless Chromium shows the simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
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
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
         "</typeid><enabled>true</enabled><testing><up>1</up><warn>1</warn><down>1</down><lost>1</lost></testing>"
         "<notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest><nv><ui><name>m" +
         std::to_string(id) + "</name></ui>" + nv + "</nv><parentid>2</parentid></monitor>";
}

struct actions_service : kxtest::web_service_run {
  kx_test::hostile_store store;
  std::string jar = inst.tmp.path + "/jar";
  explicit actions_service(uint16_t http_port) {
    store = kx_test::write_hostile_store(inst.dir);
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
  // The "s" of the monitor in ajax/json; -1 when missing.
  int status_of(const std::string& sid, int id) const {
    const std::string json = cgi(sid, "area=ajax&action=json&preset=detail&q=2&c=p(%22name%22)");
    const size_t row = json.find("{\"id\":" + std::to_string(id) + ",\"rel\":\"");
    const size_t s = row == std::string::npos ? row : json.find("\",\"s\":", row);
    return s == std::string::npos ? -1 : std::atoi(json.c_str() + s + 6);
  }
  std::string read_back(int64_t id, const std::string& paths) const {
    return sh("/usr/bin/python3 " + std::string(KX_SOURCE_DIR) + "/tests/harness/record_file_reader.py --paths " +
              inst.dir + "/config/monitors/" + std::to_string(id) + ".x " + paths);
  }
  bool monitor_file_exists(int64_t id) const {
    return std::filesystem::exists(inst.dir + "/config/monitors/" + std::to_string(id) + ".x");
  }
};

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string location(const std::string& reply) {
  const size_t at = reply.find("\r\nLocation: ");
  return at == std::string::npos ? "" : reply.substr(at + 12, reply.find("\r\n", at + 12) - at - 12);
}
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

TEST_F(MonitorActionsRun, TheServiceFollowsTheActions) {
  actions_service svc(http_port);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = kx_test::form_login(svc.base(), svc.store.admin, svc.store.admin_password, svc.jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  const std::string loc = svc.base() + "/cfg/cgi?sid=" + sid + "&area=";
  ASSERT_TRUE(wait_for([&] { return svc.status_of(sid, 20) == 6 && svc.status_of(sid, 21) == 6; }, 90000))
      << svc.status_of(sid, 20);

  // Disable: "s" 7 and the file says so; enable: tested again.
  std::string r = svc.cgi(sid, "area=monitors&action=disable", "id=20");
  EXPECT_EQ(status_line(r) + " " + location(r), "HTTP/1.1 303 Data elsewhere " + loc + "devices&action=manage&");
  EXPECT_EQ(svc.status_of(sid, 20), 7);
  EXPECT_EQ(svc.read_back(20, "enabled"), "enabled=false\n");
  r = svc.cgi(sid, "area=monitors&action=disable&enable=true", "id=20");
  EXPECT_EQ(location(r), loc + "devices&action=manage&");
  EXPECT_EQ(svc.read_back(20, "enabled"), "enabled=true\n");
  EXPECT_TRUE(wait_for([&] { return svc.status_of(sid, 20) == 6; }, 60000));

  // The state dump while 20 is up: its line matches.
  r = svc.cgi(sid, "area=monitors&action=dbginfo");
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 ok");
  EXPECT_EQ(field_names(r), "Server X-Frame-Options X-XSS-Protection X-Content-Type-Options Content-Type "
                            "Content-Disposition Cache-Control Date Connection Content-Length ")
      << head_of(r);
  const std::string dump = body_of(r);
  EXPECT_EQ(dump.rfind("------------------------------------\r\nKestrix 11 Monitor State debug info\r\nstamp: ", 0), 0u)
      << dump;
  EXPECT_NE(dump.find("\r\nid(20) typeid(16) enabled(true) listener(false) sched(0) "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\r\nid(10) typeid(31) enabled(false) listener(false) sched(5) "), std::string::npos) << dump;

  // Suspend for 3 seconds: "s" 3, then tested again.
  r = svc.cgi(sid, "area=monitors&action=suspend&duration=3", "id=21");
  EXPECT_EQ(location(r), loc + "monitors&action=list&");
  EXPECT_EQ(svc.status_of(sid, 21), 3);
  EXPECT_TRUE(wait_for([&] { return svc.status_of(sid, 21) == 6; }, 60000)) << svc.status_of(sid, 21);

  // Orphan: the device's tab of the orphaned-objects group, and the tree puts it there.
  r = svc.cgi(sid, "area=monitors&action=orphan&id=22");
  const std::string tab = "devices&action=manage&#tab_listview_sel_";
  ASSERT_EQ(location(r).rfind(loc + tab, 0), 0u) << r;
  const std::string orphans = location(r).substr((loc + tab).size());
  ASSERT_FALSE(orphans.empty());
  EXPECT_EQ(svc.read_back(22, "parentid"), "parentid=" + orphans + "\n");
  const std::string tree = svc.cgi(sid, "area=ajax&action=gettree&q=22");
  EXPECT_NE(tree.find("Orphaned Objects"), std::string::npos) << tree;
  EXPECT_NE(tree.find(orphans), std::string::npos) << tree;
  EXPECT_EQ(location(svc.cgi(sid, "area=monitors&action=orphan&id=22")), location(r));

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
}

TEST_F(MonitorActionsRun, DebugRunOfTheEditedSettingsKeepsTheSecret) {
  actions_service svc(http_port);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string sid = kx_test::form_login(svc.base(), svc.store.admin, svc.store.admin_password, svc.jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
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
  EXPECT_EQ(field_names(r), "Server X-Frame-Options X-XSS-Protection X-Content-Type-Options Content-Type "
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
