// The maintenance schedule pages against `kxservice debug` on loopback after a form login (curl with a
// cookie jar): maints/add makes a "wait" schedule of the machine's zone that opens two seconds later
// for 24 s over a device; while it is open the device's monitors show "s" 4 in
// ajax/json and the statistics log (read with the independent reader) gets no tests of them, while a
// monitor of another device goes on; afterwards they are tested again, and after a restart the
// schedule is still planned for the next day. Targets added on the edit page or taken out through
// SOAP (zeep) while a window is open, and the window deleted through SOAP, hold or let go at once.
// The record files are read by an outside reader (MD5, openssl, ElementTree). maints/internal edits
// the backup task, and headless Chromium shows the list and an edit page with its targets, and adds
// a target by picking a device in the group tree.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "curl_session.h"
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

int64_t now_seconds() { return int64_t(std::time(nullptr)); }

struct maint_service : kxtest::curl_session {
  maint_service() {
    const std::string c = inst.dir + "/config/";
    // Device 2 holds the tested monitors 20 and 21; device 4 holds 22, which no window covers.
    for (int id : {20, 21, 22}) {
      std::string text = kxtest::monitor_record(id, 16, "m" + std::to_string(id), "<addr>127.0.0.1</addr>");
      if (id == 22) text.replace(text.find("<parentid>2<"), 12, "<parentid>4<");
      write_file(c + "monitors/" + std::to_string(id) + ".x", text);
    }
    write_file(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>" +
                                     kx_test::page_kit_detail::xml_text(store.device_name) +
                                     "</name></ui><addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0>"
                                     "<u1>11</u1><u2>20</u2><u3>21</u3></col></device>");
    write_file(c + "groups/4.x", "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>other</name></ui><addr>"
                                 "127.0.0.1</addr></nv><parentid>3</parentid><col><u0>22</u0></col></device>");
    write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>" +
                                     kx_test::page_kit_detail::xml_text(store.group_name) +
                                     "</name></ui></nv><parentid>1</parentid><col><u0>2</u0><u1>4</u1></col></group>");
  }
  // The raw answer (head and body) of a CGI request; `post` as the urlencoded body.
  std::string cgi(const std::string& sid, const std::string& query, const std::string& post = "") const {
    return sh("curl -s -i --max-time 120 -b " + jar + (post.empty() ? "" : " --data '" + post + "'") + " '" + base() +
              "/cfg/cgi?sid=" + sid + "&" + query + "'");
  }
  // "s" of each monitor row of ajax/json for container `q`.
  std::map<int64_t, int> states(const std::string& sid, int q) const {
    const std::string json = cgi(sid, "area=ajax&action=json&preset=detail&q=" + std::to_string(q));
    std::map<int64_t, int> out;
    const std::string row = "{\"r\":{\"id\":";
    for (size_t at = json.find(row); at != std::string::npos; at = json.find(row, at + 1)) {
      const size_t s = json.find("\"s\":", at);
      if (s != std::string::npos) out[std::atoll(json.c_str() + at + row.size())] = std::atoi(json.c_str() + s + 4);
    }
    return out;
  }
  int state_of(const std::string& sid, int q, int64_t id) const {
    const auto all = states(sid, q);
    const auto m = all.find(id);
    return m == all.end() ? -1 : m->second;
  }
  // The record file's XML as the outside reader decodes it, through a short ElementTree program.
  std::string read_back(const std::string& file, const std::string& program) const {
    return kxtest::record_xml_run(inst.dir + "/config/" + file, program);
  }
};

std::string location(const std::string& raw) { return kxtest::answer_of(raw).location; }
std::string body_of(const std::string& raw) {
  const size_t at = raw.find("\r\n\r\n");
  return at == std::string::npos ? "" : raw.substr(at + 4);
}

// zeep, built from the service's WSDL, as a SOAP client: "del <window> <id>" takes a target out of a
// window, "drop <window>" deletes it, each printing the answer; "status <id>" prints the monitor's
// status as the status service gives it.
const char* const soap_script = R"PY(
import sys
import requests
from requests.auth import HTTPDigestAuth
from zeep import Client
from zeep.transports import Transport

base, user, password, what = sys.argv[1:5]
s = requests.Session()
s.auth = HTTPDigestAuth(user, password)
if what in ("del", "drop"):
    cfg = Client(base + "/soap/config.asmx?wsdl", transport=Transport(session=s)).service
    if what == "del":
        print(cfg.MaintenanceDelMembers(maint_id=int(sys.argv[5]), ids={"long": [int(sys.argv[6])]}))
    else:
        print(cfg.MaintenanceDel(maint_ids={"long": [int(sys.argv[5])]}))
else:
    status = Client(base + "/soap/status.asmx?wsdl", transport=Transport(session=s)).service
    print(status.GetMonitor(id=int(sys.argv[5]))["status"])
)PY";

size_t starts_within(const std::map<int64_t, std::vector<uint32_t>>& all, int64_t id, int64_t from, int64_t to) {
  size_t n = 0;
  if (auto it = all.find(id); it != all.end())
    for (uint32_t t : it->second) n += t >= from && t <= to;
  return n;
}

}  // namespace

TEST(MaintPagesRun, AWaitWindowHoldsTheDeviceAndStaysPlannedAfterARestart) {
  maint_service svc;
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  std::string sid = svc.sid;
  const std::string loc = svc.base() + "/cfg/cgi?sid=" + sid + "&area=maints&action=";
  ASSERT_TRUE(wait_for([&] { return svc.state_of(sid, 2, 20) == 6 && svc.state_of(sid, 4, 22) == 6; }, 90000))
      << svc.cgi(sid, "area=ajax&action=json&preset=detail&q=2");

  std::string r = svc.cgi(sid, "area=maints&action=add");
  const std::string add = loc + "add&id=";
  ASSERT_EQ(location(r).rfind(add, 0), 0u) << r;
  const std::string id = location(r).substr(add.size(), location(r).size() - add.size() - 1);
  EXPECT_EQ(location(r), add + id + "&");
  // The window: 24 s of the machine's zone from two seconds on, which leaves time to see the hold
  // and ten tests of the other device (one a second) before it ends.
  const int64_t asked_at = now_seconds();
  const int64_t window_start = asked_at + 2, window_end = window_start + 24;
  std::tm local{};
  const std::time_t t = std::time_t(window_start);
  localtime_r(&t, &local);
  r = svc.cgi(sid, "area=maints&action=add&id=" + id + "&clearvs=object/listing",
              "object/nv/ui/name=Patch&object/nv/actiontype=wait&object/type=daily&object/activefrom=" +
                  std::to_string(asked_at - 86400) + "&object/until/type=never&object/start/hours=" +
                  std::to_string(local.tm_hour) + "&object/start/minutes=" + std::to_string(local.tm_min) +
                  "&object/start/seconds=" + std::to_string(local.tm_sec) +
                  "&object/duration/seconds=24&object/daily/recurrence=1&object/listing/u=2&object/listing/u=2");
  EXPECT_EQ(location(r), add + id + "&");
  r = svc.cgi(sid, "area=maints&action=add&id=" + id + "&save=true", "x=1");
  EXPECT_EQ(location(r), loc + "list&");

  const std::string file = "maints/" + id + ".x";
  EXPECT_EQ(svc.read_back(file, "print(r.findtext(\"nv/actiontype\"), [u.text for u in r.find(\"listing\")], "
                                "bool(r.findtext(\"tz\")))"),
            "wait ['2'] True\n");

  // In the window: "s" 4 for the device's monitors, not for the other device's.
  ASSERT_TRUE(wait_for([&] { return svc.state_of(sid, 2, 20) == 4 && svc.state_of(sid, 2, 21) == 4; },
                       int((window_end - now_seconds()) * 1000)))
      << svc.cgi(sid, "area=ajax&action=json&preset=detail&q=2") << svc.inst.log();
  const int64_t held_at = now_seconds();
  EXPECT_EQ(svc.state_of(sid, 4, 22), 6);
  ASSERT_LT(held_at, window_end - 10) << "the window must still be open";
  // After it: tested again.
  ASSERT_TRUE(wait_for([&] { return svc.state_of(sid, 2, 20) == 6 && svc.state_of(sid, 2, 21) == 6; },
                       int((window_end - now_seconds() + 90) * 1000)))
      << svc.cgi(sid, "area=ajax&action=json&preset=detail&q=2");
  const int64_t released_at = now_seconds();
  EXPECT_GE(released_at, window_end - 1);

  svc.stop();
  std::string error;
  const auto starts = kxtest::tlog_test_starts(svc.inst.dir + "/dbtmp", error);
  EXPECT_EQ(error, "");
  for (int64_t m : {20, 21}) {
    SCOPED_TRACE("monitor " + std::to_string(m));
    // From two seconds on: a run taken from the queue as the window opened may start just after.
    EXPECT_EQ(starts_within(starts, m, held_at + 2, window_end - 2), 0u);
    // The test that showed it tested again began once the window had ended.
    EXPECT_GE(starts_within(starts, m, window_end, released_at + 10), 1u);
  }
  EXPECT_GE(starts_within(starts, 22, held_at, window_end - 2), 10u) << "the other device goes on";

  // After a restart the schedule is planned for tomorrow's window.
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login());
  sid = svc.sid;
  r = svc.cgi(sid, "area=maints&action=list");
  const std::string body = body_of(r);
  const size_t row = body.find("<tr data-id=\"" + id + "\">");
  ASSERT_NE(row, std::string::npos) << body;
  EXPECT_NE(body.find("data-utc=\"" + std::to_string(window_start + 86400) + "\"", row), std::string::npos) << body;
  EXPECT_NE(body.find("<td class=\"status\" data-status=\"none\">Waiting for its next window</td>", row),
            std::string::npos)
      << body;
}

// A window that is open over monitor 20: the edit page adds monitor 22 as a target, SOAP takes 20 out
// and then deletes the window; each change holds or lets go of its monitors at once, not at the
// window's end.
TEST(MaintPagesRun, TargetsChangedWhileTheWindowIsOpenAreHeldOrLetGoAtOnce) {
  maint_service svc;
  const std::string c = svc.inst.dir + "/config/";
  write_file(c + "users/6006.x", "<user><id>6006</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
                                 "<nv><ui><name>Ida</name></ui></nv></user>");
  // Daily from an hour ago for three hours, in the machine's zone: open now and for the whole test.
  std::tm local{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  write_file(c + "maints/62.x", "<maint><id>62</id><typeid>3899987</typeid><nv><ui><name>Open</name></ui><actiontype>"
                                "wait</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until>"
                                "<type>never</type></until><start><hours>" +
                                    std::to_string((local.tm_hour + 23) % 24) +
                                    "</hours></start><duration><hours>3</hours></duration><daily><recurrence>1"
                                    "</recurrence></daily><listing><u0>20</u0></listing></maint>");
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string sid = svc.sid;
  ASSERT_TRUE(wait_for([&] { return svc.state_of(sid, 2, 20) == 4 && svc.state_of(sid, 4, 22) == 6; }, 90000))
      << svc.cgi(sid, "area=ajax&action=json&preset=detail&q=2") << svc.cgi(sid, "area=ajax&action=json&preset=detail&q=4");
  write_file(svc.inst.tmp.path + "/soap.py", soap_script);
  const std::string soap = "timeout 60 /usr/bin/python3 " + svc.inst.tmp.path + "/soap.py " + svc.base() + " Ida pw ";

  // The edit page saves the window with 22 beside 20.
  std::string r = svc.cgi(sid, "area=maints&action=edit&id=62");
  ASSERT_NE(body_of(r).find("id=\"targetrows\""), std::string::npos) << r;
  r = svc.cgi(sid, "area=maints&action=edit&id=62&clearvs=object/listing&save=true",
              "object/listing/u=20&object/listing/u=22");
  EXPECT_EQ(location(r), svc.base() + "/cfg/cgi?sid=" + sid + "&area=maints&action=list&") << r;
  EXPECT_EQ(svc.read_back("maints/62.x", "print([u.text for u in r.find(\"listing\")])"), "['20', '22']\n");
  EXPECT_TRUE(wait_for([&] { return svc.state_of(sid, 4, 22) == 4; }, 30000))
      << svc.cgi(sid, "area=ajax&action=json&preset=detail&q=4");
  EXPECT_EQ(sh(soap + "status 22"), "maintenance\n");
  EXPECT_NE(body_of(svc.cgi(sid, "area=maints&action=list")).find("In its window now"), std::string::npos);

  // SOAP takes 20 out: it is tested again while 22 stays held.
  EXPECT_EQ(sh(soap + "del 62 20"), "True\n");
  EXPECT_TRUE(wait_for([&] { return svc.state_of(sid, 2, 20) == 6; }, 30000))
      << svc.cgi(sid, "area=ajax&action=json&preset=detail&q=2");
  EXPECT_EQ(svc.state_of(sid, 4, 22), 4);
  EXPECT_EQ(sh(soap + "status 22"), "maintenance\n");

  // SOAP deletes the window: what it held is tested again at once, not at the window's end.
  EXPECT_EQ(sh(soap + "drop 62"), "True\n");
  EXPECT_TRUE(wait_for([&] { return svc.state_of(sid, 4, 22) == 6; }, 30000))
      << svc.cgi(sid, "area=ajax&action=json&preset=detail&q=4");
  EXPECT_EQ(sh(soap + "status 22"), "up\n");
}

TEST(MaintPagesRun, InternalScheduleAndTheBrowserPages) {
  maint_service svc;
  const std::string name = kx_test::hostile("Window");
  write_file(svc.inst.dir + "/config/maints/60.x",
             "<maint><id>60</id><typeid>3899987</typeid><nv><ui><name>" + kx_test::page_kit_detail::xml_text(name) +
                 "</name></ui><actiontype>doaction</actiontype><actions><i0><action>pause</action><minutes>1"
                 "</minutes><creds></creds></i0></actions></nv><type>daily</type><activefrom>1700000000</activefrom>"
                 "<until><type>never</type></until><start><hours>3</hours></start><duration><hours>1</hours>"
                 "</duration><daily><recurrence>1</recurrence></daily><listing><u0>2</u0>"
                 "<u1>22</u1></listing></maint>");
  // A schedule over monitor 22 alone: the browser adds device 2 through the tree.
  write_file(svc.inst.dir + "/config/maints/61.x",
             "<maint><id>61</id><typeid>3899987</typeid><nv><ui><name>Pick</name></ui><actiontype>wait</actiontype>"
             "</nv><type>daily</type><activefrom>1700000000</activefrom><until><type>never</type></until><start>"
             "<hours>3</hours></start><duration><hours>1</hours></duration><daily><recurrence>1</recurrence></daily>"
             "<listing><u0>22</u0></listing></maint>");
  ASSERT_TRUE(svc.start()) << read_all(svc.out);
  ASSERT_TRUE(svc.login()) << svc.inst.log();
  const std::string sid = svc.sid;
  const std::string loc = svc.base() + "/cfg/cgi?sid=" + sid + "&area=maints&action=";

  std::string r = svc.cgi(sid, "area=maints&action=internal",
                          "object/nv/tasks/backup/enabled=true&object/nv/tasks/backup/credid=42&"
                          "object/nv/tasks/backup/loc=%2Fsrv%2Fbackup");
  const std::string internal = loc + "internal&id=";
  ASSERT_EQ(location(r).rfind(internal, 0), 0u) << r;
  r = svc.cgi(sid, "area=maints&action=internal&save=true", "x=1");
  EXPECT_EQ(location(r), loc + "list&");
  EXPECT_EQ(svc.read_back("internalmaint.x", "print(r.findtext(\"nv/tasks/backup/credid\"), "
                                             "r.findtext(\"nv/tasks/backup/loc\"))"),
            "42 /srv/backup\n");

  r = svc.cgi(sid, "area=maints&action=list");
  EXPECT_TRUE(kx_test::unescaped_in(body_of(r)).empty()) << r;
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  std::vector<kx_test::page_visit> visits{
      {"maints_list", "/cfg/cgi?sid={sid}&area=maints&action=list", "document.getElementById('rows')", ""},
      {"maints_edit", "/cfg/cgi?sid={sid}&area=maints&action=edit&id=60", "document.getElementById('targetrows')", ""},
      {"maints_internal", "/cfg/cgi?sid={sid}&area=maints&action=internal", "document.getElementById('backup-loc')",
       ""},
      // The tree starts at the root group; its group is opened, then device 2 is picked and saved.
      {"maints_pick", "/cfg/cgi?sid={sid}&area=maints&action=edit&id=61",
       "(function () { var t = document.querySelector(\"#tree-data [data-id='1.3'] > .toggle\");"
       " if (t && !window.kxOpened) { window.kxOpened = true; t.click(); }"
       " return !!document.querySelector(\"#tree-data [data-id='1.3.2'] > .lbl\"); })()",
       "document.querySelector(\"#tree-data [data-id='1.3.2'] > .lbl\").click();"
       " document.getElementById('save').click();"},
      {"maints_picked", "", "document.getElementById('rows')", ""},
  };
  const kx_test::browser_run run = kx_test::browser_pages(svc.base(), svc.store.admin, svc.store.admin_password, visits);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.pages.size(), visits.size());
  for (const kx_test::page_seen& p : run.pages) EXPECT_TRUE(kx_test::page_clean(p)) << p.name;
  EXPECT_NE(run.find("maints_list")->text.find(name), std::string::npos) << run.find("maints_list")->text;
  const std::string& edit = run.find("maints_edit")->text;
  EXPECT_NE(edit.find(svc.store.device_name), std::string::npos) << edit;
  EXPECT_NE(edit.find("m22"), std::string::npos) << edit;
  const std::string& pick = run.find("maints_pick")->text;
  EXPECT_NE(pick.find(svc.store.group_name), std::string::npos) << pick;
  EXPECT_NE(pick.find(svc.store.device_name), std::string::npos) << "the opened group shows its devices: " << pick;
  EXPECT_NE(run.find("maints_picked")->url.find("action=list"), std::string::npos) << run.find("maints_picked")->url;
  EXPECT_EQ(svc.read_back("maints/61.x", "print([u.text for u in r.find(\"listing\")])"), "['22', '2']\n");
}
