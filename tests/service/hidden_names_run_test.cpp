// What a right hides stays hidden at every entry an account can reach, against `kxservice debug` on
// loopback: an account without rights, one that may list the statistics, recent results and history
// but not view monitors, and a guest of the same views sign in through the login form and ask
// (route_walk.py) every data request, status view, dashboard, report browser and own page with the
// ids of the store's monitors, device and group, and every SOAP status and listing call. No reply
// names a monitor the account may not view; the column views name no record at all to it; the
// account without rights reads no name anywhere; and nothing of the configuration changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/test_paths.h"
#include "port_monitor_record.h"
#include "route_walk_run.h"
#include "web_run_support.h"

namespace {

const std::vector<std::string> monitor_names{"Sealed-Alpha", "Sealed-Beta"};
const std::vector<std::string> all_names{"Sealed-Alpha", "Sealed-Beta", "Vault-Box", "Vault-Room"};

void write_store(const kxtest::web_service_run& svc) {
  const std::string c = svc.inst.dir + "/config/";
  const auto user = [&](int id, const std::string& name, const std::string& rest) {
    kxtest::write_file(c + "users/" + std::to_string(id) + ".x",
                       "<user><id>" + std::to_string(id) + "</id><typeid>3899995</typeid><password>pw-" + name +
                           "</password>" + rest + "<nv><ui><name>" + name + "</name></ui></nv></user>");
  };
  user(6002, "Nil", "<accessmap></accessmap>");
  user(6003, "Una", "<accessmap><stats>8</stats><recent>9</recent><historic>8</historic><monitors>0</monitors></accessmap>");
  user(6004, "Gus", "<isguest>true</isguest><accessmap><stats>9</stats><recent>9</recent><historic>9</historic></accessmap>");
  kxtest::write_file(c + "serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
  kxtest::write_file(c + "groups/1.x",
                     "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
                     "<col><u0>3</u0></col></group>");
  kxtest::write_file(c + "groups/3.x",
                     "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Vault-Room</name></ui></nv>"
                     "<parentid>1</parentid><col><u0>2</u0></col></group>");
  kxtest::write_file(c + "groups/2.x",
                     "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>Vault-Box</name></ui>"
                     "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col><u0>10</u0><u1>11</u1></col></device>");
  kxtest::write_file(c + "monitors/10.x", kxtest::tcp_port_monitor(10, "Sealed-Alpha", kxtest::free_port(), 1, 5, 2));
  kxtest::write_file(c + "monitors/11.x", kxtest::tcp_port_monitor(11, "Sealed-Beta", kxtest::free_port(), 1, 5, 2));
}

// The entries of the web interface that show monitors, containers or their counts; `columns` marks
// the views whose texts are the account's columns, which name no record the account may not view.
struct entry {
  const char* path;
  bool columns;
};
const entry entries[] = {
    {"/cfg/cgi?sid={sid}&area=ajax&action=json&q=10,11&c=p(name)&c=p(%22mon.parent.name%22)", true},
    {"/cfg/cgi?sid={sid}&area=ajax&action=json&q=2&c=p(name)&c=x(%22nv/ui/name%22)&c=p(parent)", true},
    {"/cfg/cgi?sid={sid}&area=ajax&action=json&k=groups&c=p(name)", true},
    {"/cfg/cgi?sid={sid}&area=ajax&action=json&preset=detail&q=2", true},
    {"/cfg/cgi?sid={sid}&area=ajax&action=json&preset=noc&q=3", true},
    {"/cfg/cgi?sid={sid}&area=ajax&action=json&preset=groups", true},
    {"/cfg/cgi?sid={sid}&area=ajax&action=get&q=10,11&c=p(name)&c=p(%22mon.parent.name%22)", true},
    {"/cfg/cgi?sid={sid}&area=ajax&action=get&k=groups&c=p(name)", true},
    {"/cfg/cgi?sid={sid}&area=ajax&action=export&q=2", true},
    {"/cfg/cgi?sid={sid}&area=ajax&action=gettree&id=3", false},
    {"/cfg/cgi?sid={sid}&area=ajax&action=grouplist", false},
    {"/cfg/cgi?sid={sid}&area=ajax&action=treeinfo&id=2", false},
    {"/cfg/cgi?sid={sid}&area=ajax&action=proto", false},
    {"/cfg/cgi?sid={sid}&area=ajax&action=dashboard", false},
    {"/cfg/cgi?sid={sid}&area=ajax&action=getmap&id=3", false},
    {"/cfg/cgi?sid={sid}&area=ajax&action=atom&id=2", false},
    {"/cfg/cgi?sid={sid}&area=ajax&action=gauge&id=10", false},
    {"/cfg/cgi?sid={sid}&area=self&action=viewobject&id=10", false},
    {"/cfg/cgi?sid={sid}&area=self&action=relations&id=10", false},
    {"/cfg/cgi?sid={sid}&area=self&action=frame", false},
    {"/cfg/cgi?sid={sid}&area=self&action=sidemenu", false},
    {"/cfg/cgi?sid={sid}&area=self&action=scanstatus", false},
    {"/cfg/cgi?sid={sid}&area=monitors&action=sublist&q=10", false},
    {"/stats/cgi?sid={sid}&area=stats&action=groups", false},
    {"/stats/cgi?sid={sid}&area=stats&action=detail&id=2", false},
    {"/stats/cgi?sid={sid}&area=stats&action=noc&id=3", false},
    {"/cfg/cgi?sid={sid}&area=dashboard&action=view&id=2", false},
    {"/cfg/cgi?sid={sid}&area=recent&action=manage", false},
    {"/stats/cgi?sid={sid}&area=recent&action=view&for=10", false},
    {"/stats/cgi?sid={sid}&area=recent&action=nav&for=2", false},
};

struct soap_entry {
  const char* service;
  const char* op;
  const char* args;
};
const soap_entry soap_entries[] = {
    {"status", "GetGroups", ""},
    {"status", "GetGroup", "<id>2</id>"},
    {"status", "GetMonitors", "<groupid>2</groupid><bTroubleOnly>false</bTroubleOnly>"},
    {"status", "GetMonitors", "<groupid>1</groupid><bTroubleOnly>true</bTroubleOnly>"},
    {"status", "GetMonitor", "<id>10</id>"},
    {"config", "MonitorListDesc", ""},
    {"config", "MonitorView", "<mon_id>10</mon_id>"},
    {"config", "GroupListMembersDesc", "<group_id>2</group_id>"},
    {"config", "GroupListDependsDesc", "<group_id>2</group_id>"},
    {"config", "GroupView", "<group_id>2</group_id>"},
};

}  // namespace

TEST(HiddenNamesRun, NoEntryNamesWhatTheAccountMayNotView) {
  kxtest::web_service_run svc;
  write_store(svc);
  ASSERT_TRUE(svc.start()) << svc.condition();

  nlohmann::json plan{{"port", svc.port}, {"config", svc.inst.dir + "/config"}, {"steps", nlohmann::json::array()}};
  std::vector<std::string> asked;
  for (const char* who : {"Nil", "Una", "Gus"}) {
    plan["accounts"].push_back({{"name", who}, {"password", std::string("pw-") + who}});
    const bool nothing = std::string(who) == "Nil";
    for (const entry& e : entries) {
      const auto& secrets = nothing || e.columns ? all_names : monitor_names;
      plan["steps"].push_back({{"who", who}, {"method", "GET"}, {"path", e.path}, {"body", ""}, {"secrets", secrets}});
      asked.push_back(std::string(who) + " " + e.path);
    }
    for (const soap_entry& s : soap_entries) {
      plan["steps"].push_back({{"who", who}, {"soap", s.service}, {"op", s.op}, {"args", s.args},
                               {"secrets", nothing ? all_names : monitor_names}});
      asked.push_back(std::string(who) + " SOAP " + s.op + " " + s.args);
    }
  }
  const nlohmann::json results = kxtest::route_walk(svc, plan);
  ASSERT_EQ(results.size(), asked.size());
  size_t answered = 0;  // steps that showed the account something
  for (size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i] + ": " + results[i].dump());
    EXPECT_EQ(results[i].value("leaked", nlohmann::json::array()), nlohmann::json::array());
    EXPECT_FALSE(results[i].value("changed", true)) << "asking changed the configuration";
    if (results[i].value("status", 0) == 200) ++answered;
  }
  // The walk reached the views: the statistics accounts are shown them, with ids for names.
  EXPECT_GT(answered, std::size(entries));
}
