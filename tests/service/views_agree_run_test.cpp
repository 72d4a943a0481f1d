// One truth per object, against `kxservice debug` on loopback: an administrator suspends a monitor,
// puts another in an open maintenance window, renames one, moves it to another device, renames a
// device, deletes a monitor and ends the maintenance, through the pages and SOAP. After each change
// truth_walk.py reads, at one settled moment, the status data (json), the status set (ElementTree),
// the SOAP status service, the root's dashboard and the groups, detail and NOC views drawn by
// headless Chromium (html.parser); every view that shows a count, a state or a name of the same
// container or monitor shows the same one, and that is what the change made.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "harness/page_kit.h"
#include "harness/test_paths.h"
#include "port_monitor_record.h"
#include "web_run_support.h"

namespace {

// Group 3 holds devices 2 and 4; device 2 holds an up monitor (10, on the service's own port), a
// down one (11) and another up one (12). Window 62 is open now and holds nothing yet.
void write_store(const kxtest::web_service_run& svc) {
  const std::string c = svc.inst.dir + "/config/";
  kxtest::write_file(c + "users/6001.x", "<user><id>6001</id><typeid>3899996</typeid><password>pw-Ada</password>"
                                         "<nv><ui><name>Ada</name></ui></nv></user>");
  kxtest::write_file(c + "serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
  kxtest::write_file(c + "groups/1.x", "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name>"
                                       "</ui></nv><col><u0>3</u0></col></group>");
  kxtest::write_file(c + "groups/3.x", "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Branch</name></ui>"
                                       "</nv><parentid>1</parentid><col><u0>2</u0><u1>4</u1></col></group>");
  kxtest::write_file(c + "groups/2.x", "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>first box</name></ui>"
                                       "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0><u1>11</u1>"
                                       "<u2>12</u2></col></device>");
  kxtest::write_file(c + "groups/4.x", "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>spare box</name></ui>"
                                       "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col></col></device>");
  kxtest::write_file(c + "monitors/10.x", kxtest::tcp_port_monitor(10, "web port", svc.port, 1, 5, 2));
  kxtest::write_file(c + "monitors/11.x", kxtest::tcp_port_monitor(11, "closed port", kxtest::free_port(), 1, 5, 2));
  kxtest::write_file(c + "monitors/12.x", kxtest::tcp_port_monitor(12, "third port", svc.port, 1, 5, 2));
  // Daily from an hour ago for three hours, in the machine's zone: open for the whole test.
  std::tm local{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  kxtest::write_file(c + "maints/62.x",
                     "<maint><id>62</id><typeid>3899987</typeid><nv><ui><name>Open</name></ui><actiontype>wait"
                     "</actiontype></nv><type>daily</type><activefrom>1700000000</activefrom><until><type>never"
                     "</type></until><start><hours>" + std::to_string((local.tm_hour + 23) % 24) +
                         "</hours></start><duration><hours>3</hours></duration><daily><recurrence>1</recurrence>"
                         "</daily><listing></listing></maint>");
}

nlohmann::json soap_change(const std::string& name, const std::string& op, const std::string& args) {
  return {{"name", name}, {"kind", "soap"}, {"op", op}, {"args", args}};
}

}  // namespace

TEST(ViewsAgreeRun, EveryViewShowsTheSameCountsStatesAndNamesAfterEachChange) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  kxtest::web_service_run svc;
  write_store(svc);
  ASSERT_TRUE(svc.start()) << svc.condition();

  const std::string renamed = "<Settings>" + kxtest::tcp_port_monitor(10, "renamed port", svc.port, 1, 5, 2) +
                              "</Settings>";
  nlohmann::json job{
      {"base", svc.base()},
      {"user", "Ada"},
      {"password", "pw-Ada"},
      {"profile", svc.inst.tmp.path + "/profile"},
      {"containers", {2, 4, 3}},
      {"devices", {2, 4}},
      {"groups", {2, 3, 4}},
      {"changes",
       {{{"name", "suspended"},
         {"kind", "form"},
         {"path", "/cfg/cgi?sid={sid}&area=monitors&action=suspend&duration=3600"},
         {"body", "id=12"}},
        soap_change("in maintenance", "MaintenanceAddMembers", "<maint_id>62</maint_id><ids><long>11</long></ids>"),
        soap_change("renamed", "MonitorEdit", renamed),
        soap_change("moved", "GroupAddMembers", "<group_id>4</group_id><monitor_ids><long>10</long></monitor_ids>"),
        soap_change("device renamed", "GroupEdit",
                    "<Settings><g><id>2</id><typeid>3899973</typeid><nv><ui><name>renamed box</name></ui>"
                    "<addr>127.0.0.1</addr></nv></g></Settings>"),
        soap_change("deleted", "MonitorDel", "<mon_ids><long>12</long></mon_ids>"),
        soap_change("maintenance over", "MaintenanceDelMembers", "<maint_id>62</maint_id><ids><long>11</long></ids>")}}};
  // The start waits for the monitors' first tests.
  job["changes"].insert(job["changes"].begin(), nlohmann::json::object({{"name", "tested"}, {"until", "11=down"}}));
  const std::string file = svc.inst.tmp.path + "/job.json";
  kxtest::write_file(file, job.dump());
  const std::string out = kxtest::sh("PYTHONPATH=" + kx_test::source_path("tests/harness") +
                                     " timeout 600 /usr/bin/python3 " +
                                     kx_test::source_path("tests/service/truth_walk.py") + " " + file);
  const size_t line = out.rfind("\n{");
  const nlohmann::json r = nlohmann::json::parse(out.substr(line == std::string::npos ? 0 : line + 1), nullptr, false);
  ASSERT_FALSE(r.is_discarded() || r.contains("error")) << out.substr(0, 4000) << "\n" << svc.condition();
  ASSERT_EQ(r["moments"].size(), job["changes"].size() + 1) << out.substr(0, 4000);

  // What each moment must show, in the walk's words (counts "up,warn,down,lost,offline").
  const std::map<std::string, std::map<std::string, std::string>> expected{
      {"tested", {{"m2", "10=up/web port 11=down/closed port 12=up/third port"}, {"c2", "2,0,1,0,0"}, {"c3", "2,0,1,0,0"},
                  {"s2", "down"}, {"s3", "down"}, {"s4", "none"}, {"w2", "1"}, {"d1", "3,2,0,1"}}},
      {"suspended", {{"m2", "10=up/web port 11=down/closed port 12=suspended/third port"}, {"c2", "1,0,1,0,1"},
                     {"d1", "3,1,0,1"}}},
      {"in maintenance", {{"m2", "10=up/web port 11=maintenance/closed port 12=suspended/third port"},
                          {"c3", "1,0,0,0,2"}, {"s2", "up"}, {"s3", "up"}, {"d1", "3,1,0,0"}}},
      {"renamed", {{"m2", "10=up/renamed port 11=maintenance/closed port 12=suspended/third port"}}},
      {"moved", {{"m2", "11=maintenance/closed port 12=suspended/third port"}, {"m4", "10=up/renamed port"},
                 {"c2", "0,0,0,0,2"}, {"c4", "1,0,0,0,0"}, {"c3", "1,0,0,0,2"}, {"s2", "none"}, {"s4", "up"}}},
      {"device renamed", {{"n2", "renamed box"}, {"m2", "11=maintenance/closed port 12=suspended/third port"}}},
      {"deleted", {{"m2", "11=maintenance/closed port"}, {"c3", "1,0,0,0,1"}, {"d1", "2,1,0,0"}}},
      {"maintenance over", {{"m2", "11=down/closed port"}, {"c2", "0,0,1,0,0"}, {"s2", "down"}, {"s3", "down"},
                            {"w2", "1"}, {"d1", "2,1,0,1"}}},
  };
  for (const nlohmann::json& m : r["moments"]) {
    const std::string name = m.value("name", "");
    SCOPED_TRACE(name + ": " + m.dump());
    EXPECT_TRUE(m.value("done", false)) << "the change was refused";
    EXPECT_TRUE(m.value("settled", false)) << "the views did not settle";
    if (name == "start" || !m["views"].is_object()) continue;
    // Every key any view shows, and what each view shows for it.
    std::map<std::string, std::map<std::string, std::string>> shown;
    for (const auto& [view, keys] : m["views"].items())
      for (const auto& [key, value] : keys.items()) shown[key][view] = value.get<std::string>();
    for (const auto& [key, views] : shown) {
      std::set<std::string> values;
      for (const auto& [view, value] : views) values.insert(value);
      EXPECT_EQ(values.size(), 1u) << key << " differs between the views: " << nlohmann::json(views).dump();
    }
    if (const auto e = expected.find(name); e != expected.end())
      for (const auto& [key, value] : e->second) {
        ASSERT_TRUE(shown.count(key)) << key << " is shown by no view";
        EXPECT_EQ(shown[key].begin()->second, value) << key;
      }
    // A failing device is listed as one by every view that lists them, and only then.
    if (name == "in maintenance" || name == "deleted") {
      EXPECT_FALSE(shown.count("w2"));
    }
  }
}
