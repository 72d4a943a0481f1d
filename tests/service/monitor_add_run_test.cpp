// The monitor add page and the add-monitor instance wizard against `kxservice debug`: an
// administrator logs in through the form (curl with a cookie jar), adds a ping monitor to a device
// on loopback, and, inside the test LAN, a memory monitor of h1 whose instance the wizard's scan
// listed over SNMP (checked against snmpwalk). The record files are read by the outside reader,
// the running service passes the new monitors, and the statistics file the run leaves (read with
// the independent reader) holds only passing tests. Headless Chromium shows the add form and the
// wizard's results.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/web/rejected_reason.h"
#include "base/xml.h"
#include "config/config_defaults.h"
#include "curl_session.h"
#include "harness/daemon_fixture.h"
#include "harness/lan_fixture.h"
#include "harness/page_kit.h"
#include "monitor_run_support.h"
#include "record_read.h"
#include "web_run_support.h"

using kxtest::read_all;
using kxtest::sh;
using kxtest::wait_for;
using kxtest::write_file;

namespace {

using answer = kxtest::page_answer;

struct add_service : kxtest::curl_session {
  add_service() {
    write_file(inst.dir + "/config/users/6003.x",
               "<user><id>6003</id><typeid>3899995</typeid><password>pw</password><accessmap><monitors>255</monitors>"
               "<groups>255</groups><stats>8</stats></accessmap><ui></ui><nv><ui><name>editor</name></ui></nv></user>");
  }
  // A request of the monitors area: a GET, or a POST of `form`.
  answer page(const std::string& query) { return get("area=monitors&" + query); }
  answer page(const std::string& query, const std::string& form) { return post("area=monitors&" + query, form); }
  std::string loc(const std::string& rest) const { return base() + "/cfg/cgi?sid=" + sid + "&area=" + rest; }
  std::string monitor_file(const std::string& id) const { return inst.dir + "/config/monitors/" + id + ".x"; }
  // Ends the run with SIGINT, which closes its statistics file.
  void interrupt() {
    ::kill(pid, SIGINT);
    EXPECT_EQ(kxtest::installation::wait_exit(pid), 0) << read_all(out);
    pid = -1;
  }
};

// The id in "...area=monitors&action=add&id=<id>&"; "" for another answer.
std::string added_id(const add_service& svc, const answer& a) {
  const std::string head = svc.loc("monitors&action=add&id=");
  if (a.location.rfind(head, 0) != 0 || a.location.back() != '&') return "";
  return a.location.substr(head.size(), a.location.size() - head.size() - 1);
}

// "path=value" lines of the defaults a bare tree of the type gets.
std::string default_lines(uint32_t type, const std::vector<std::string>& paths) {
  xml_ptr t(xml_new());
  config_apply_defaults(type, t.get());
  std::string out;
  for (const std::string& p : paths) out += p + "=" + xml_get_text(t.get(), p.c_str(), "") + "\n";
  return out;
}

// The short settings that let a run of some seconds see several tests, with statistics on.
const std::string quick_fields =
    "&object/stats/enabled=true&object/testing/up=1&object/testing/warn=1&object/testing/down=1&object/testing/lost=1";
// The same for the wizard's monitor.
std::string quick_fields_wiz() {
  std::string s = quick_fields;
  for (size_t at = s.find("object/"); at != std::string::npos; at = s.find("object/", at + 15))
    s.replace(at, 7, "wiz/addwiz/obj/");
  return s;
}

}  // namespace

TEST(MonitorAddRun, AddedPingIsFiledUnderItsDeviceAndPassesUnderTheService) {
  add_service svc;
  ASSERT_TRUE(svc.start_and_login()) << read_all(svc.out) << svc.inst.log();

  answer a = svc.page("action=add&typeid=16&parentid=2&deviceip=127.0.0.1");
  const std::string id = added_id(svc, a);
  ASSERT_FALSE(id.empty()) << a.raw;
  a = svc.page("action=add&id=" + id);
  ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.body;
  EXPECT_NE(a.body.find("data-invaliddevice=\"true\""), std::string::npos) << a.body;
  EXPECT_TRUE(kx_test::unescaped_in(a.body).empty());
  a = svc.page("action=add&id=" + id + "&save=true", "object/nv/ui/name=added+ping" + quick_fields);
  EXPECT_EQ(a.location, svc.loc("groups&action=edit&id=2&")) << "back to the device's page";

  // The file, read by the outside reader: the type, the device, the address and the ping defaults.
  const std::vector<std::string> defaults{"maxtest", "maxalerts", "notifyfailures"};
  std::string paths = "typeid parentid enabled nv/addr nv/target nv/ui/name";
  for (const std::string& p : defaults) paths += " " + p;
  EXPECT_EQ(kxtest::record_paths(svc.monitor_file(id), paths),
            "typeid=16\nparentid=2\nenabled=true\nnv/addr=127.0.0.1\nnv/target=127.0.0.1\nnv/ui/name=added ping\n" +
                default_lines(16, defaults));
  EXPECT_EQ(kxtest::record_xml_eval(svc.inst.dir + "/config/groups/2.x", "\" \".join(c.text for c in r.find(\"col\"))"),
            "10 11 " + id);
  // The saved monitor's add page is over.
  EXPECT_EQ(svc.page("action=add&id=" + id).location, svc.loc("monitors&action=new&"));

  // The JSON id of a new object, and the refusals through the real dispatcher.
  a = svc.page("action=add&typeid=16&parentid=2&event=getid");
  EXPECT_EQ(sh("printf '%s' '" + a.body + "' | /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); "
               "print(sorted(d), type(d[\"ID\"]).__name__, end=\"\")'"),
            "['ID'] int");
  const std::string id2 = std::to_string(std::stoll(a.body.substr(a.body.find(':') + 1)));
  EXPECT_EQ(webtest::rejected_reason(svc.page("action=add&id=" + id2 + "&save=true", "object/parentid=3").location),
            "The monitor's parent is not a device, so the monitor was not added");
  const kxtest::curl_session::user_login editor = svc.login_as("editor", "pw", "jar2");
  ASSERT_FALSE(editor.sid.empty());
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(svc.get(editor, "area=monitors&action=add&typeid=202&parentid=2&deviceip=127.0.0.1").status,
              "HTTP/1.1 403 Access Forbidden");

  std::string last;
  EXPECT_TRUE(kxtest::wait_monitors_up(svc, svc.jar, svc.sid, {std::stoll(id)}, 90000, last)) << last;
  svc.interrupt();
  kxtest::expect_only_passing_tests(svc.inst.dir, {{std::stoll(id), "added ping"}});
}

namespace {

// The descriptions of h1's hrStorageTable rows of the type hrStorageRam (.2) as snmpwalk shows them.
std::multiset<std::string> h1_memory_rows() {
  const std::string table = sh(std::string("snmpwalk -m '' -On -Oq -v2c -c public ") + kx_test::lan_fixture::h1 +
                               " 1.3.6.1.2.1.25.2.3.1.2");
  std::map<std::string, std::string> desc_of;
  {
    const std::string d = sh(std::string("snmpwalk -m '' -On -Oq -v2c -c public ") + kx_test::lan_fixture::h1 +
                             " 1.3.6.1.2.1.25.2.3.1.3");
    size_t at = 0;
    while (at < d.size()) {
      const size_t end = d.find('\n', at);
      const std::string line = d.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? d.size() : end + 1;
      const size_t sp = line.find(' ');
      if (sp == std::string::npos) continue;
      const std::string oid = line.substr(0, sp);
      std::string text = line.substr(sp + 1);
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
      desc_of[oid.substr(oid.rfind('.') + 1)] = text;
    }
  }
  std::multiset<std::string> rows;
  size_t at = 0;
  while (at < table.size()) {
    const size_t end = table.find('\n', at);
    const std::string line = table.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? table.size() : end + 1;
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    const std::string oid = line.substr(0, sp), type = line.substr(sp + 1);
    const std::string index = oid.substr(oid.rfind('.') + 1);
    if (type == ".1.3.6.1.2.1.25.2.1.2") rows.insert(desc_of[index]);
  }
  return rows;
}

// The instances a wizard page lists, in page order: data-handle and the description after it.
// Several RAM rows would share one handle, so nothing is merged.
std::vector<std::pair<std::string, std::string>> listed(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string mark = "data-handle=\"";
  for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
    const size_t h = at + mark.size();
    const std::string handle = page.substr(h, page.find('"', h) - h);
    const size_t d = page.find("<span class=\"desc\">", h);
    if (d == std::string::npos) break;
    const size_t start = d + 19;
    out.emplace_back(handle, page.substr(start, page.find("</span>", start) - start));
  }
  return out;
}

// The radio value of the listed instance with that handle.
std::string instance_path(const std::string& page, const std::string& handle) {
  const size_t h = page.find("data-handle=\"" + handle + "\"");
  if (h == std::string::npos) return "";
  const size_t v = page.rfind("value=\"", h);
  return page.substr(v + 7, page.find('"', v + 7) - v - 7);
}

}  // namespace

TEST(MonitorAddRun, AddwizListsH1MemoryOverSnmpAndTheMadeMonitorPasses) {
  kx_test::lan_fixture& lan = kx_test::shared_lan();
  if (!lan.available()) GTEST_SKIP() << lan.why();
  add_service svc;
  const std::string h1 = kx_test::lan_fixture::h1;
  kxtest::write_file(svc.inst.dir + "/config/groups/2.x",
                     "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>h1</name></ui><addr>" + h1 +
                         "</addr></nv><parentid>3</parentid><col><u0>10</u0><u1>11</u1></col></device>");
  bool ran = lan.run_in_lan([&] {
    ASSERT_TRUE(svc.start_and_login()) << read_all(svc.out) << svc.inst.log();
    const std::string wiz = "action=addwiz&";
    answer a = svc.page(wiz + "step=0&typeid=35&deviceip=" + h1);
    EXPECT_EQ(a.location, svc.loc("monitors&action=addwiz&id=0&step=1&"));
    a = svc.page(wiz + "step=1");
    ASSERT_EQ(a.status, "HTTP/1.1 200 ok") << a.body;
    EXPECT_NE(a.body.find("id=\"wizform\""), std::string::npos);
    a = svc.page(wiz + "step=1",
                 "wiz/addwiz/usesnmp=true&wiz/addwiz/userpc=false&wiz/addwiz/obj/nv/community=public"
                 "&wiz/addwiz/groupparentid=2&wiz/addwiz/obj/nv/ui/name=h1+memory" + quick_fields_wiz() +
                     // Limits the free memory never crosses: the test is of the wizard, not of the load.
                     "&wiz/addwiz/obj/nv/thold/avgmin=0&wiz/addwiz/obj/nv/thold/lvmin=0");
    EXPECT_EQ(a.location, svc.loc("monitors&action=addwiz&step=1&"));
    a = svc.page(wiz + "step=2&event=new");
    EXPECT_EQ(a.location, svc.loc("monitors&action=addwiz&step=2&"));
    std::string page;
    EXPECT_TRUE(wait_for([&] {
      page = svc.page(wiz + "step=2").body;
      return page.find("data-status=\"inprogress\"") == std::string::npos;
    }, 60000));
    ASSERT_NE(page.find("data-status=\"completed\""), std::string::npos) << page;
    EXPECT_TRUE(kx_test::unescaped_in(page).empty());
    // The memory instances are the hrStorageTable rows of the type hrStorageRam, each once; the
    // table's other rows (virtual memory, buffers, disks) are drive space or nothing to this kind.
    const std::multiset<std::string> rows = h1_memory_rows();
    ASSERT_FALSE(rows.empty());
    const std::vector<std::pair<std::string, std::string>> seen = listed(page);
    std::multiset<std::string> descs;
    for (const auto& [h, d] : seen) {
      descs.insert(d);
      EXPECT_EQ(h, "wired") << d;
    }
    EXPECT_EQ(descs, rows) << page;
    ASSERT_FALSE(seen.empty());
    const std::string handle = seen.front().first;
    const std::string path = instance_path(page, handle);
    ASSERT_FALSE(path.empty());
    a = svc.page(wiz + "step=2&cmd=create", "wiz/addwiz/selectedinstance=" + path);
    EXPECT_EQ(a.location, svc.loc("monitors&action=addwiz&cmd=create&step=2&"));
    a = svc.page(wiz + "step=2&cmd=create");
    EXPECT_EQ(a.location, svc.loc("devices&action=manage&"));

    // The new monitor is the device's last member; its file holds the instance and the target.
    const std::string col = kxtest::record_xml_eval(svc.inst.dir + "/config/groups/2.x",
                                                    "\" \".join(c.text for c in r.find(\"col\"))");
    ASSERT_EQ(col.rfind("10 11 ", 0), 0u) << col;
    const std::string id = col.substr(6);
    EXPECT_EQ(kxtest::record_paths(svc.monitor_file(id),
                                   "typeid parentid nv/instance/handle nv/instance/desc nv/target nv/tactic"),
              "typeid=35\nparentid=2\nnv/instance/handle=" + handle + "\nnv/instance/desc=" + seen.front().second +
                  "\nnv/target=" + h1 + "\nnv/tactic=snmp_hostresources\n");
    std::string last;
    EXPECT_TRUE(kxtest::wait_monitors_up(svc, svc.jar, svc.sid, {std::stoll(id)}, 90000, last)) << last;
    svc.interrupt();
    kxtest::expect_only_passing_tests(svc.inst.dir, {{std::stoll(id), "h1 memory"}});
  });
  EXPECT_TRUE(ran);
}

TEST(MonitorAddRun, BrowserAddsAPingAndAWizardMemoryMonitor) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  add_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  const std::string name = "\"><img src=x onerror=alert(1)>";
  const std::string set_name = "document.querySelector('[name=\"object/nv/ui/name\"]').value='" + name + "';";
  // The wizard asks this machine itself: the local memory lister answers without SNMP or RPC.
  std::vector<kx_test::page_visit> visits{
      {"add_form", "/cfg/cgi?sid={sid}&area=monitors&action=add&typeid=16&parentid=2&deviceip=127.0.0.1",
       "document.getElementById('monform')", set_name + "document.getElementById('save').click();"},
      {"addwiz_step1", "/cfg/cgi?sid={sid}&area=monitors&action=addwiz&step=0&typeid=35&deviceip=127.0.0.1",
       "document.getElementById('wizform')",
       "document.querySelector('[name=\"wiz/addwiz/groupparentid\"]').value='2';"
       "document.querySelector('[name=\"wiz/addwiz/usesnmp\"]').value='false';"
       "document.querySelector('[name=\"wiz/addwiz/userpc\"]').value='false';"
       "document.getElementById('scan').click();"},
      {"addwiz_results", "",
       "document.getElementById('event') && document.getElementById('event').getAttribute('data-status') === "
       "'completed' && document.querySelector('input[type=radio]')",
       "document.querySelector('input[type=radio]').checked=true;"
       "document.querySelector('[name=\"wiz/addwiz/obj/nv/ui/name\"]').value='" + name + "';"
       "document.getElementById('create').click();"},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name;
  EXPECT_NE(run.find("add_form")->text.find("Interval when up"), std::string::npos) << run.find("add_form")->text;
  EXPECT_NE(run.find("addwiz_results")->text.find("completed"), std::string::npos)
      << run.find("addwiz_results")->text;
  // Both monitors are filed under the device, with the hostile name as it was typed.
  const std::string col =
      kxtest::record_xml_eval(svc.inst.dir + "/config/groups/2.x", "\" \".join(c.text for c in r.find(\"col\"))");
  ASSERT_EQ(col.rfind("10 11 ", 0), 0u) << col;
  const std::string ids = col.substr(6);
  ASSERT_NE(ids.find(' '), std::string::npos) << ids;
  for (const std::string& id : {ids.substr(0, ids.find(' ')), ids.substr(ids.find(' ') + 1)})
    EXPECT_EQ(kxtest::record_xml_eval(svc.monitor_file(id), "r.findtext(\"nv/ui/name\")"), name) << id;
}
