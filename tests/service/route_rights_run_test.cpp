// Every route of the two CGI tables holds its right against `kxservice debug` on loopback, as an
// attacker with a low account meets it: each account signs in through the login form and asks, over
// plain HTTP (route_walk.py), for every row of the tables it may not use, taken from the route rows
// the service registers (so addresses no page links are asked too). Each is asked as a GET, as a
// POST with a save, and smuggled in with escaped names ("%61ction") ahead of the plain names of a
// row the account may use; a stored report's file is asked too. Each answers 403 with a page naming
// what is missing, changes no file of the configuration and is logged once, with the same words.
//
// A second walk lowers one signed-in account's rights and deletes another through the account
// pages: their next page, data request and SOAP call are refused. A guest account asks every page
// that stores the preferences chosen in the session to do so, and its record stays as it was.
#include <gtest/gtest.h>

#include <cctype>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/test_paths.h"
#include "record_read.h"
#include "web/pages/cgi_routes.h"
#include "route_walk_run.h"
#include "web_run_support.h"

namespace {

struct account {
  std::string name;
  bool guest = false;
  std::map<std::string, uint32_t> map;  // access-map entries; areas not named have none
};

const char* const slots[] = {"monitors", "alerts", "maints", "reports",  "groups",  "logs", "site",
                             "tools",    "stats",  "recent", "historic", "filters", "notes"};

std::map<std::string, uint32_t> everywhere(uint32_t mask) {
  std::map<std::string, uint32_t> m;
  for (const char* s : slots) m[s] = mask;
  return m;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// What the account editor's rights give, as the account pages describe them: areas of one rights
// mask each (devices, groups, filters and the hierarchy are the monitors' area, dashboards and maps
// the statistics', report templates the recent results'); "self" without adding and deleting, the
// data requests to everybody; users, credentials and every other area to administrators only. A
// guest uses only the pages open to guests, and there only views and lists.
bool holds(const account& a, const std::string& area_name, uint32_t mask, bool guests_row) {
  const std::string area = lower(area_name);
  if (a.guest) {
    static const std::set<std::string> open{"monitors", "groups",   "stats",     "self", "ajax",
                                            "recent",   "historic", "dashboard", "maps", "devices"};
    if (!guests_row || !open.count(area) || (mask & ~9u)) return false;
  }
  static const std::map<std::string, std::string> same{
      {"devices", "monitors"},   {"device", "monitors"}, {"groups", "monitors"}, {"filters", "monitors"},
      {"hierarchy", "monitors"}, {"webr", "stats"},      {"dashboard", "stats"}, {"maps", "stats"},
      {"rtemplates", "recent"},  {"tfilters", "recent"}, {"tperiods", "recent"}};
  const auto s = same.find(area);
  const std::string slot = s == same.end() ? area : s->second;
  if (slot == "self") return (mask & (4u | 16u | 64u)) == 0;
  if (slot == "ajax") return true;
  for (const char* known : slots)
    if (slot == known) {
      const auto m = a.map.find(slot);
      return ((m == a.map.end() ? 0u : m->second) & mask) == mask;
    }
  return false;
}

std::string user_file(int64_t id, const account& a) {
  std::string map;
  for (const auto& [area, mask] : a.map) map += "<" + area + ">" + std::to_string(mask) + "</" + area + ">";
  return "<user><id>" + std::to_string(id) + "</id><typeid>3899995</typeid><password>pw-" + a.name + "</password>" +
         (a.guest ? "<isguest>true</isguest>" : "") + "<accessmap>" + map + "</accessmap><nv><ui><name>" + a.name +
         "</name></ui></nv></user>";
}

// A small store: the administrator, the accounts, a group with a device.
void write_store(const kxtest::web_service_run& svc, const std::vector<account>& accounts) {
  const std::string c = svc.inst.dir + "/config/";
  kxtest::write_file(c + "users/6001.x",
                     "<user><id>6001</id><typeid>3899996</typeid><password>pw-Ada</password>"
                     "<nv><ui><name>Ada</name></ui></nv></user>");
  for (size_t i = 0; i < accounts.size(); ++i)
    kxtest::write_file(c + "users/" + std::to_string(6002 + i) + ".x", user_file(int64_t(6002 + i), accounts[i]));
  kxtest::write_file(c + "serversettings.x",
                     "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
  kxtest::write_file(c + "groups/1.x",
                     "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui>"
                     "</nv><col><u0>3</u0></col></group>");
  kxtest::write_file(c + "groups/3.x",
                     "<group><id>3</id><typeid>3899997</typeid><nv><ui><name>Offices</name></ui></nv>"
                     "<parentid>1</parentid><col><u0>2</u0></col></group>");
  kxtest::write_file(c + "groups/2.x",
                     "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>fs1</name></ui>"
                     "<addr>127.0.0.1</addr></nv><parentid>3</parentid><col></col></device>");
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

struct table {
  const char* path;
  const std::vector<cgi_route_row>& rows;
  const char* carrier_area;  // a row every account may use
  const char* carrier_verb;
};

}  // namespace

TEST(RouteRightsRun, EveryRowRefusesAnAccountWithoutItsRightChangesNothingAndIsLoggedOnce) {
  const std::vector<account> accounts{
      {"Gus", true, {{"monitors", 9}, {"groups", 9}, {"stats", 9}, {"recent", 9}, {"historic", 9}}},
      {"Nil", false, {}},
      {"Vera", false, everywhere(9)},
      {"Uma", false, everywhere(63)},
  };
  kxtest::web_service_run svc;
  write_store(svc, accounts);
  ASSERT_TRUE(svc.start()) << svc.condition();

  const table tables[] = {{"/cfg/cgi", cgi_cfg_route_rows(), "self", "about"},
                          {"/stats/cgi", cgi_stats_route_rows(), "self", "welcome"}};
  nlohmann::json plan{{"port", svc.port}, {"config", svc.inst.dir + "/config"}, {"steps", nlohmann::json::array()}};
  for (const account& a : accounts) plan["accounts"].push_back({{"name", a.name}, {"password", "pw-" + a.name}});
  struct asked {
    std::string who, area, verb, how;
  };
  std::vector<asked> asks;
  std::map<std::string, size_t> per_key;  // "account area verb" -> refusals expected
  for (const account& a : accounts)
    for (const table& t : tables)
      for (const cgi_route_row& row : t.rows) {
        if (holds(a, row.area, row.right, row.guests)) continue;
        // The row the escaped names ride on: one of the same page the account may use, so that a
        // dispatcher reading the plain names would hand that page the refused verb; else any.
        const cgi_route_row* carrier = nullptr;
        for (const cgi_route_row& other : t.rows)
          if (!carrier && other.handler == row.handler && holds(a, other.area, other.right, other.guests))
            carrier = &other;
        const std::string carried = carrier ? std::string("&area=") + carrier->area + "&action=" + carrier->verb
                                            : std::string("&area=") + t.carrier_area + "&action=" + t.carrier_verb;
        const std::string route = std::string("area=") + row.area + "&action=" + row.verb;
        const std::string base = std::string(t.path) + "?sid={sid}&";
        // A JSON add that a dispatcher misled by the names would carry out.
        const std::string add = "&type=add_monitor&parentid=2&typeid=1";
        const struct {
          const char* how;
          std::string method, path, body;
        } forms[] = {
            {"GET", "GET", base + route, ""},
            {"POST", "POST", base + route + "&save=true", "save=true&object/nv/ui/name=changed"},
            {"escaped", "GET", base + "%61rea=" + row.area + "&%61ction=" + row.verb + carried + add, ""},
        };
        for (const auto& f : forms) {
          plan["steps"].push_back({{"who", a.name}, {"method", f.method}, {"path", f.path}, {"body", f.body}});
          asks.push_back({a.name, row.area, row.verb, f.how});
          ++per_key[a.name + " " + row.area + " " + row.verb];
        }
      }
  // The stored reports' files, which need the list right in History.
  kxtest::write_file(svc.inst.dir + "/historic/r1/report.htm", "<html><body>report</body></html>");
  std::vector<size_t> downloads;  // the steps of accounts that hold the right
  for (const account& a : accounts) {
    plan["steps"].push_back(
        {{"who", a.name}, {"method", "GET"}, {"path", "/historic/r1/report.htm?sid={sid}"}, {"body", ""}});
    if (holds(a, "historic", 8, true)) {
      downloads.push_back(asks.size());
      asks.push_back({a.name, "", "", "download"});
      continue;
    }
    asks.push_back({a.name, "historic", "download", "GET"});
    ++per_key[a.name + " historic download"];
  }
  const nlohmann::json results = kxtest::route_walk(svc, plan);
  ASSERT_EQ(results.size(), asks.size());
  std::map<std::string, std::string> sentence;  // per key, the words of its first page
  for (size_t i = 0; i < asks.size(); ++i) {
    const asked& k = asks[i];
    const nlohmann::json& r = results[i];
    SCOPED_TRACE(k.who + " " + k.how + " " + k.area + "/" + k.verb + ": " + r.dump());
    if (k.area.empty()) {
      EXPECT_EQ(r.value("status", 0), 200) << "a report file is refused to an account with the right";
      continue;
    }
    EXPECT_EQ(r.value("status", 0), 403);
    EXPECT_FALSE(r.value("changed", true)) << "a refused request changed the configuration";
    const std::string missing = r["missing"].is_string() ? r["missing"].get<std::string>() : "";
    const bool named =
        missing.starts_with("The account " + k.who + " ") || missing.starts_with("The guest account " + k.who + " ");
    EXPECT_TRUE(named) << "the page does not say what the account lacks";
    sentence.emplace(k.who + " " + k.area + " " + k.verb, missing);
  }
  // One line per refusal, each with the account, the route and the page's words.
  const size_t expected = asks.size() - downloads.size();
  EXPECT_TRUE(kx_test::wait_for([&] { return count_of(svc.inst.log(), "access attempt failed") >= expected; }, 60000))
      << count_of(svc.inst.log(), "access attempt failed") << " of " << expected;
  const std::string log = svc.inst.log();
  EXPECT_EQ(count_of(log, "access attempt failed"), expected);
  for (const auto& [key, n] : per_key) {
    const std::string who = key.substr(0, key.find(' '));
    const std::string rest = key.substr(key.find(' ') + 1);
    const std::string area = rest.substr(0, rest.find(' ')), verb = rest.substr(rest.find(' ') + 1);
    const std::string head =
        "access attempt failed | ip(127.0.0.1) account(" + who + ") area(" + area + ") action(" + verb + ") missing(";
    EXPECT_EQ(count_of(log, head), n) << key;
    EXPECT_EQ(count_of(log, head + sentence[key] + ")"), n) << key << ": the log's words are the page's";
  }
  EXPECT_FALSE(std::filesystem::exists(svc.inst.dir + "/config/monitors")) << "a refused add made a monitor";
}

TEST(RouteRightsRun, AnAccountLoweredOrDeletedWhileSignedInLosesItsRightsAtTheNextRequest) {
  const account viewer{"Rita", false, {{"monitors", 9}, {"stats", 9}, {"recent", 9}}};
  const account gone{"Dan", false, {{"monitors", 9}, {"stats", 9}, {"recent", 9}}};
  kxtest::web_service_run svc;
  write_store(svc, {viewer, gone});
  ASSERT_TRUE(svc.start()) << svc.condition();
  nlohmann::json plan{{"port", svc.port}, {"config", svc.inst.dir + "/config"}, {"steps", nlohmann::json::array()}};
  for (const char* name : {"Ada", "Rita", "Dan"})
    plan["accounts"].push_back({{"name", name}, {"password", std::string("pw-") + name}});
  auto step = [&](const std::string& who, const std::string& method, const std::string& path,
                  const std::string& body = "") {
    plan["steps"].push_back({{"who", who}, {"method", method}, {"path", path}, {"body", body}});
  };
  // The views of one account: the status page, its data request, a monitor list and SOAP's groups.
  const struct {
    const char* what;
    const char* path;  // empty: the SOAP call
    bool page;         // a refusal says why on a page; a script's data request gets the status alone
  } views[] = {
      {"status page", "/stats/cgi?sid={sid}&area=stats&action=groups", true},
      {"status data", "/cfg/cgi?sid={sid}&area=ajax&action=json&preset=groups", false},
      {"monitor list", "/cfg/cgi?sid={sid}&area=monitors&action=sublist", true},
      {"SOAP groups", "", false},
  };
  auto ask_views = [&](const std::string& who) {
    for (const auto& v : views) {
      if (*v.path)
        step(who, "GET", v.path);
      else
        plan["steps"].push_back({{"who", who}, {"soap", "status"}, {"op", "GetGroups"}});
    }
  };
  ask_views("Rita");
  ask_views("Dan");
  const std::string edit = "/cfg/cgi?sid={sid}&area=users&action=edit&id=6002";
  step("Ada", "GET", edit);
  step("Ada", "POST", edit, "object/accessmap/stats=0&object/accessmap/monitors=0");
  step("Ada", "POST", edit + "&save=true", "");
  step("Ada", "GET", "/cfg/cgi?sid={sid}&area=users&action=del&id=6003");
  ask_views("Rita");
  ask_views("Dan");
  const nlohmann::json r = kxtest::route_walk(svc, plan);
  ASSERT_EQ(r.size(), 4 * std::size(views) + 4);
  const size_t n = std::size(views);
  for (size_t i = 0; i < 2 * n; ++i) {
    SCOPED_TRACE(std::string("before, ") + (i < n ? "Rita " : "Dan ") + views[i % n].what + ": " + r[i].dump());
    EXPECT_EQ(r[i].value("status", 0), 200);
  }
  EXPECT_TRUE(std::filesystem::exists(svc.inst.dir + "/config/users/6002.x"));
  EXPECT_FALSE(std::filesystem::exists(svc.inst.dir + "/config/users/6003.x")) << r.dump();
  for (size_t i = 0; i < n; ++i) {
    const nlohmann::json& a = r[2 * n + 4 + i];
    SCOPED_TRACE(std::string("lowered Rita, ") + views[i].what + ": " + a.dump());
    EXPECT_FALSE(a.value("changed", true));
    if (*views[i].path) {
      EXPECT_EQ(a.value("status", 0), 403);
      if (views[i].page) {
        EXPECT_TRUE(a["missing"].is_string() &&
                    a["missing"].get<std::string>().starts_with("The account Rita lacks the right to"));
      }
    } else {
      EXPECT_EQ(a.value("status", 0), 500);
      EXPECT_NE(
          a.value("fault", "").find("The account Rita lacks the right to list in Dashboards, maps and statistics."),
          std::string::npos);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const nlohmann::json& a = r[3 * n + 4 + i];
    SCOPED_TRACE(std::string("deleted Dan, ") + views[i].what + ": " + a.dump());
    EXPECT_FALSE(a.value("changed", true));
    if (*views[i].path) {
      EXPECT_EQ(a.value("status", 0), 301);
      EXPECT_EQ(a.value("location", ""), "/login_form.htm?noautologin");
    } else {
      EXPECT_EQ(a.value("status", 0), 401);
    }
  }
}

TEST(RouteRightsRun, AGuestAccountStoresNoSettingsWhereverItAsksToSave) {
  const account guest{"Gus", true, {{"monitors", 9}, {"stats", 9}, {"recent", 9}}};
  const account viewer{"Vera", false, everywhere(9)};
  kxtest::web_service_run svc;
  write_store(svc, {guest, viewer});
  ASSERT_TRUE(svc.start()) << svc.condition();
  nlohmann::json plan{{"port", svc.port}, {"config", svc.inst.dir + "/config"}, {"steps", nlohmann::json::array()}};
  for (const char* name : {"Gus", "Vera"})
    plan["accounts"].push_back({{"name", name}, {"password", std::string("pw-") + name}});
  // A preference chosen in the session, then every page that stores the session's preferences.
  const std::string choose = "/cfg/cgi?sid={sid}&area=ajax&action=vs";
  const char* const saves[] = {
      "/cfg/cgi?sid={sid}&area=ajax&action=vs&save=true",
      "/cfg/cgi?sid={sid}&area=self&action=about&save=true",
      "/cfg/cgi?sid={sid}&area=self&action=contact&apply=true",
      "/cfg/cgi?sid={sid}&area=self&action=performance_warning&save=true",
      "/cfg/cgi?sid={sid}&area=self&action=config&save=true",
      "/cfg/cgi?sid={sid}&area=self&action=yarvel&save=true",
      "/cfg/cgi?sid={sid}&area=self&action=uichange&save=true",
      "/cfg/cgi?sid={sid}&area=dashboard&action=view&save=true",
      "/cfg/cgi?sid={sid}&area=recent&action=manage&save=true",
  };
  for (const char* who : {"Gus", "Vera"}) {
    plan["steps"].push_back(
        {{"who", who}, {"method", "POST"}, {"path", choose}, {"body", "set=ui%2Fstartpage%2Cnotes"}});
    for (const char* path : saves)
      plan["steps"].push_back({{"who", who}, {"method", "GET"}, {"path", path}, {"body", ""}});
  }
  const nlohmann::json r = kxtest::route_walk(svc, plan);
  const size_t n = std::size(saves) + 1;
  ASSERT_EQ(r.size(), 2 * n);
  EXPECT_FALSE(r[0].value("changed", true));
  for (size_t i = 0; i < std::size(saves); ++i) {
    SCOPED_TRACE(std::string("Gus ") + saves[i] + ": " + r[1 + i].dump());
    EXPECT_LT(r[1 + i].value("status", 0), 400);
    EXPECT_FALSE(r[1 + i].value("changed", true)) << "the guest's preferences were stored";
  }
  // As the independent reader decodes the records: the guest's has no start page; an account that
  // is no guest stores it.
  EXPECT_EQ(kxtest::record_paths(svc.inst.dir + "/config/users/6002.x", "ui/startpage"), "ui/startpage=<none>\n");
  EXPECT_TRUE(r[n + 1].value("changed", false)) << r[n + 1].dump();
  EXPECT_EQ(kxtest::record_paths(svc.inst.dir + "/config/users/6003.x", "ui/startpage"), "ui/startpage=notes\n");
}
