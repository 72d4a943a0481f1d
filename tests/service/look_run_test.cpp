// The look of the web interface as a person sees it in headless Chromium (look_walk.py), against
// `kxservice debug` on loopback with monitors that settle up, warn, down and lost, one disabled, one
// suspended through its page and one whose device is held in maintenance. At 1400 and at 390 px
// wide every main page must keep its text readable against its background (WCAG 2.1 AA), not
// scroll sideways at 390, show each state with that state's one colour and picture, load every
// resource it names and run without a script error. The screenshots stay in test-artefacts
// (look-<page>-<width>.png).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "port_monitor_record.h"
#include "web_run_support.h"
#include "harness/test_paths.h"

namespace {

using kxtest::read_all;
using kxtest::sh;
using kxtest::write_file;

// The store: the group "Servers" with the device "web01" (monitors in every state the probes give)
// and the device "db01", which a schedule holds in maintenance all day.
void write_store(const std::string& dir, uint16_t open, uint16_t closed) {
  const std::string c = dir + "/config/";
  write_file(c + "users/6001.x", "<user><id>6001</id><typeid>3899996</typeid><password>pw</password><ui></ui>"
                                 "<nv><ui><name>Ada</name></ui></nv></user>");
  write_file(c + "serversettings.x",
             "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
  write_file(c + "groups/1.x", "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                               "<col><u0>3</u0></col></group>");
  write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Servers</name></ui></nv>"
                               "<parentid>1</parentid><col><u0>2</u0><u1>4</u1></col></group>");
  write_file(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>web01</name></ui><addr>"
                               "127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0><u1>11</u1><u2>12</u2>"
                               "<u3>13</u3><u4>14</u4><u5>15</u5></col></device>");
  write_file(c + "groups/4.x", "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>db01</name></ui><addr>"
                               "127.0.0.1</addr></nv><parentid>3</parentid><col><u0>16</u0></col></device>");
  const struct {
    int id;
    const char* name;
    bool open;
    int notify, maxalerts, parent;
    bool enabled;
  } monitors[] = {{10, "web port", true, 1, 5, 2, true},    {11, "slow port", false, 100, 5, 2, true},
                  {12, "mail port", false, 1, 5, 2, true},  {13, "old port", false, 1, 0, 2, true},
                  {14, "spare port", false, 1, 5, 2, false}, {15, "batch port", true, 1, 5, 2, true},
                  {16, "db port", true, 1, 5, 4, true}};
  for (const auto& m : monitors)
    write_file(c + "monitors/" + std::to_string(m.id) + ".x",
               kxtest::tcp_port_monitor(m.id, m.name, m.open ? open : closed, m.notify, m.maxalerts, m.parent, m.enabled));
  write_file(c + "maints/60.x",
             "<maint><id>60</id><typeid>3899987</typeid><nv><ui><name>db01 all day</name></ui><actiontype>wait"
             "</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until><type>never</type></until>"
             "<start><hours>0</hours></start><duration><hours>24</hours></duration><daily><recurrence>1</recurrence>"
             "</daily><listing><u0>4</u0></listing></maint>");
}

}  // namespace

TEST(LookRun, MainPagesReadWellShowEachStateAlikeAndFitANarrowScreen) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  const uint16_t closed = kxtest::free_port();  // bound and released again: connecting is refused
  write_store(svc.inst.dir, svc.port, closed);
  ASSERT_TRUE(svc.start()) << read_all(svc.out);

  // The probes settle first: the device manager lists each state's mark.
  const std::string jar = svc.inst.tmp.path + "/jar";
  const std::string sid = kx_test::form_login(svc.base(), "Ada", "pw", jar);
  ASSERT_FALSE(sid.empty()) << svc.inst.log();
  std::string page;
  const bool settled = kx_test::wait_for(
      [&] {
        page = sh("curl -s --max-time 20 -b " + jar + " '" + svc.base() + "/cfg/cgi?sid=" + sid +
                  "&area=devices&action=manage'");
        for (const char* s : {"up", "warn", "down", "lost", "disabled", "maintenance"})
          if (page.find(std::string("state-mark state-") + s + "\"") == std::string::npos) return false;
        return true;
      },
      90000);
  EXPECT_TRUE(settled) << page;

  const std::string cfg = "/cfg/cgi?sid={sid}&area=", stats = "/stats/cgi?sid={sid}&area=stats&action=";
  const std::string polled = "document.getElementById('updated').getAttribute('data-polls')";
  nlohmann::json job{
      {"base", svc.base()},
      {"user", "Ada"},
      {"password", "pw"},
      {"profile", svc.inst.tmp.path + "/profile"},
      {"shots", kx_test::artefacts()},
      {"suspend", cfg + "monitors&action=edit&id=15"},
      {"before",
       {{{"name", "signin"}, {"path", "/login_form.htm"}, {"ready", "document.getElementById('login')"}},
        {{"name", "sessionwarn"}, {"path", "/sessionwarn.htm"}, {"ready", ""}},
        {{"name", "windowwarn"}, {"path", "/windowwarn.htm"}, {"ready", ""}},
        {{"name", "notfound"}, {"path", "/nosuch.htm"}, {"ready", ""}, {"deliberate", true}}}},
      {"pages",
       {{{"name", "groups"}, {"path", stats + "groups"}, {"ready", polled}},
        {{"name", "detail"}, {"path", stats + "detail&id=2"}, {"ready", polled}},
        {{"name", "noc"}, {"path", stats + "noc&id=2"}, {"ready", polled}},
        {{"name", "dashboard"}, {"path", cfg + "dashboard&action=view"},
         {"ready", "document.querySelector('#dashboard[data-cells]')"}},
        {{"name", "devices"}, {"path", cfg + "devices&action=manage"}, {"ready", ""}},
        {{"name", "device"}, {"path", cfg + "groups&action=edit&id=2"}, {"ready", ""}},
        {{"name", "monitor"}, {"path", cfg + "monitors&action=edit&id=12"}, {"ready", ""}},
        {{"name", "alerts"}, {"path", cfg + "alerts&action=list"}, {"ready", ""}},
        {{"name", "reports"}, {"path", cfg + "recent&action=manage"}, {"ready", ""}},
        {{"name", "maints"}, {"path", cfg + "maints&action=list"}, {"ready", ""}},
        {{"name", "site"}, {"path", cfg + "site&action=edit"}, {"ready", ""}},
        {{"name", "users"}, {"path", cfg + "users&action=list"}, {"ready", ""}},
        {{"name", "group"}, {"path", cfg + "groups&action=edit&id=3"}, {"ready", ""}},
        {{"name", "map"}, {"path", cfg + "maps&action=view&id=3"}, {"ready", ""}}}},
      {"states",
       {{"devices", {"up", "warn", "down", "lost", "disabled", "suspended", "maintenance"}},
        {"detail", {"up", "warn", "down", "lost", "disabled", "suspended"}},
        {"device", {"up", "warn", "down", "lost", "disabled", "suspended"}},
        {"maints", {"maintenance"}},
        {"map", {"lost"}}}},
      // db01's only monitor is in maintenance, and so is the device wherever a page shows its state.
      {"marks",
       {{"devices", {{"tr.device[data-id='4'] .state-mark", "maintenance"}}},
        {"groups", {{"#r4 td.state .state-mark", "maintenance"}, {"#r4 td.c1", "maintenance"}}},
        {"group", {{"tr[data-id='4'] .state-mark", "maintenance"}}}}}};
  write_file(svc.inst.tmp.path + "/job.json", job.dump());
  const std::string out = sh("cd " + kx_test::source_path("tests/harness") + " && PYTHONPATH=. timeout 280 /usr/bin/python3 " + std::string(kx_test::source_dir()) +
                             "/tests/service/look_walk.py " + svc.inst.tmp.path + "/job.json");
  bool done = false;
  std::map<std::string, std::string> shown;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    done = done || line == "done";
    for (const char* bad : {"scroll ", "contrast ", "colour ", "missing ", "viewport ", "reply ", "failed ", "script ",
                            "check "})
      if (line.rfind(bad, 0) == 0) ADD_FAILURE() << line;
    if (line.rfind("shown ", 0) == 0) {
      const size_t sp = line.find(' ', 6);
      shown[line.substr(6, sp - 6)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
  }
  EXPECT_TRUE(done) << out;
  for (const char* name : {"groups", "detail", "noc", "dashboard", "devices", "device", "monitor", "alerts", "reports",
                           "maints", "site", "users", "group", "map", "signin"})
    EXPECT_TRUE(shown.contains(name)) << name << " was not looked at\n" << out;
}
