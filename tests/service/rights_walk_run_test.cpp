// Every right is held where it is offered, against `kxservice debug` on loopback: an account of each
// stock role (administrator, user, guest), the viewer with view and list rights only, and users with
// one right taken away (adding notes; rolling and deleting logs; changing alerts and maintenance,
// which Server control needs) sign in through the form in headless Chromium (rights_walk.py), click
// every entry of their side menu and send every change command of those pages by hand. No entry
// leads to a refusal, no page offers a command the rights refuse, and each refused command answers
// 403 with nothing changed. Screenshots at 1400 and 390 px stay in test-artefacts
// (rights-<account>-<page>-<width>.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/xml.h"
#include "config/record_file.h"
#include "harness/page_kit.h"
#include "harness/test_paths.h"
#include "web_run_support.h"

namespace {

constexpr uint32_t all_rights = 63;
const char* const areas[] = {"monitors", "alerts", "maints", "reports", "groups", "logs", "site",
                             "tools",    "stats",  "recent", "historic", "filters", "notes"};

struct account {
  std::string name;
  bool admin = false, guest = false;
  std::map<std::string, uint32_t> map;  // access-map entries; areas not named have none
};

account everywhere(const std::string& name, uint32_t mask, std::map<std::string, uint32_t> but = {}) {
  account a{name, false, false, {}};
  for (const char* area : areas) a.map[area] = but.count(area) ? but[area] : mask;
  return a;
}

const std::vector<account>& accounts() {
  static const std::vector<account> all{
      {"Ada", true, false, {}},
      everywhere("Uma", all_rights),
      {"Gus", false, true, {{"monitors", 9}, {"groups", 9}, {"stats", 9}, {"recent", 9}}},
      everywhere("Vera", 9),
      everywhere("Nia", all_rights, {{"notes", all_rights & ~4u}}),
      everywhere("Lou", all_rights, {{"logs", all_rights & ~(2u | 16u)}}),
      everywhere("Cal", all_rights, {{"alerts", all_rights & ~2u}, {"maints", all_rights & ~2u}}),
  };
  return all;
}

bool holds(const account& a, const char* area, uint32_t bits) {
  if (a.admin) return true;
  if (a.guest && (bits & ~9u)) return false;
  const auto m = a.map.find(area);
  return m != a.map.end() && (m->second & bits) == bits;
}

bool has(const nlohmann::json& list, const std::string& v) {
  for (const auto& x : list)
    if (x.is_string() && x.get_ref<const std::string&>() == v) return true;
  return false;
}

struct rights_service {
  kxtest::web_service_run svc;
  void write_accounts() {
    int64_t id = 6101;
    for (const account& a : accounts()) {
      std::string map;
      for (const auto& [k, v] : a.map) map += "<" + k + ">" + std::to_string(v) + "</" + k + ">";
      kxtest::write_file(svc.inst.dir + "/config/users/" + std::to_string(id) + ".x",
                         "<user><id>" + std::to_string(id) + "</id><typeid>" + (a.admin ? "3899996" : "3899995") +
                             "</typeid><password>pw-" + a.name + "</password>" +
                             (a.guest ? "<isguest>true</isguest>" : "") + "<accessmap>" + map +
                             "</accessmap><nv><ui><name>" + a.name + "</name></ui></nv></user>");
      ++id;
    }
    kxtest::write_file(svc.inst.dir + "/config/serversettings.x",
                       "<misc><id>5100</id><typeid>3899999</typeid><nv><startwizard>false</startwizard></nv></misc>");
    kxtest::write_file(svc.inst.dir + "/config/whiteboard.x",
                       "<misc><id>5300</id><typeid>3899982</typeid><entries><entry><postid>1</postid><time>1798000000"
                       "</time><userid>6101</userid><name>Ada</name><value>The first note</value></entry></entries></misc>");
    kxtest::write_file(svc.inst.dir + "/logs/kept.log", "a line\r\n");
    // The built MIB database, as an installation ships it for the SNMP browser.
    const std::string mibs = kx_test::binary_path("install/internal/mib_base.bxml");
    if (std::filesystem::exists(mibs)) std::filesystem::copy_file(mibs, svc.inst.dir + "/internal/mib_base.bxml");
  }
};

}  // namespace

TEST(RightsWalkRun, EachAccountIsOfferedWhatItsRightsHoldAndRefusedTheRestByHand) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  rights_service run;
  run.write_accounts();
  ASSERT_TRUE(run.svc.start()) << run.svc.condition();
  const std::string base = run.svc.base();
  // The administrator's session, which the others try to end by hand, and one of Uma's, which the
  // administrator ends.
  const std::string ada_jar = run.svc.inst.tmp.path + "/ada-jar", uma_jar = run.svc.inst.tmp.path + "/uma-jar";
  const std::string ada_sid = kx_test::form_login(base, "Ada", "pw-Ada", ada_jar);
  const std::string uma_sid = kx_test::form_login(base, "Uma", "pw-Uma", uma_jar);
  ASSERT_FALSE(ada_sid.empty()) << run.svc.condition();
  ASSERT_FALSE(uma_sid.empty()) << run.svc.condition();
  auto about = [&](const std::string& jar, const std::string& sid) {
    return kxtest::answer_of(kxtest::sh("curl -s -i --max-time 20 -b " + jar + " '" + base + "/cfg/cgi?sid=" + sid +
                                        "&area=self&action=about'"))
        .status;
  };
  const std::string notes_before = kxtest::read_all(run.svc.inst.dir + "/config/whiteboard.x");

  for (const account& a : accounts()) {
    SCOPED_TRACE(a.name);
    nlohmann::json job{{"base", base},
                       {"user", a.name},
                       {"password", "pw-" + a.name},
                       {"profile", run.svc.inst.tmp.path + "/profile-" + a.name},
                       {"shots", kx_test::artefacts()},
                       {"name", a.name},
                       {"other_sid", a.admin ? uma_sid : ada_sid}};
    kxtest::write_file(run.svc.inst.tmp.path + "/job.json", job.dump());
    const std::string out =
        kxtest::sh("cd " + kx_test::source_path("tests/harness") + " && PYTHONPATH=. timeout 280 /usr/bin/python3 " +
                   kx_test::source_path("tests/service/rights_walk.py") + " " + run.svc.inst.tmp.path + "/job.json");
    const nlohmann::json r = nlohmann::json::parse(out.substr(out.rfind('{') == std::string::npos ? 0 : out.rfind("\n{") + 1),
                                                   nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << out;
    EXPECT_FALSE(r.contains("error")) << out;
    EXPECT_TRUE(r["waits"].empty()) << out;
    const nlohmann::json& menu = r["menu"];
    ASSERT_FALSE(menu.empty()) << out;

    // The menu offers Server control and Servers only to those whom the pages serve.
    EXPECT_EQ(has(menu, "m-control"), !a.guest && holds(a, "tools", 8) && (holds(a, "alerts", 3) || holds(a, "maints", 3)))
        << out;
    EXPECT_EQ(has(menu, "m-servers"), a.admin) << out;
    EXPECT_EQ(has(menu, "m-notes"), !a.guest && holds(a, "notes", 8)) << out;
    EXPECT_EQ(has(menu, "m-logs"), !a.guest && holds(a, "logs", 8)) << out;
    // No entry leads to a refusal.
    for (const auto& [entry, page] : r["pages"].items()) EXPECT_FALSE(page["refused"].get<bool>()) << entry << "\n" << out;

    // The pages offer the commands the rights hold, and nothing else.
    if (has(menu, "m-notes")) {
      const nlohmann::json& o = r["offers"]["m-notes"];
      EXPECT_EQ(has(o, "postnote"), holds(a, "notes", 4)) << out;
      // Delete only where a note has a tick box; the administrator ticks the first note.
      const int ticks = r.value("ticks", -1);
      if (a.admin) {
        EXPECT_GT(ticks, 0) << out;
      }
      if (!holds(a, "notes", 4)) {
        EXPECT_EQ(ticks, 0) << out;
      }
      EXPECT_EQ(has(o, "del"), holds(a, "notes", 4) && ticks > 0) << out;
      EXPECT_EQ(has(o, "add"), holds(a, "notes", 12)) << out;
    }
    if (has(menu, "m-logs")) {
      const nlohmann::json& o = r["offers"]["m-logs"];
      EXPECT_EQ(has(o, "roll"), holds(a, "logs", 2)) << out;
      EXPECT_EQ(has(o, "del"), holds(a, "logs", 16)) << out;
    }
    if (has(menu, "m-sessions")) {
      // Only the administrator sees (and may end) the sessions of others.
      std::set<std::string> names;
      for (const auto& n : r["sessions"]) names.insert(n.get<std::string>());
      if (a.admin)
        EXPECT_TRUE(names.count("Ada")) << out;
      else
        EXPECT_EQ(names, std::set<std::string>{a.name}) << out;
      EXPECT_EQ(has(r["offers"]["m-sessions"], "expire"), a.admin) << out;
    }

    // Every change command by hand: 403 where the rights refuse it, the page's answer elsewhere.
    const nlohmann::json& hand = r["hand"];
    auto refused = [&](const char* command, bool allowed) {
      const int status = hand.value(command, 0);
      if (allowed)
        EXPECT_NE(status, 403) << command << "\n" << out;
      else
        EXPECT_EQ(status, 403) << command << "\n" << out;
    };
    refused("notes-add", !a.guest && holds(a, "notes", 8 | 4));
    refused("notes-del", !a.guest && holds(a, "notes", 8 | 4));
    refused("notes-page-add", !a.guest && holds(a, "notes", 12));
    refused("logs-roll", !a.guest && holds(a, "logs", 2));
    refused("logs-del", !a.guest && holds(a, "logs", 16));
    refused("control", !a.guest && holds(a, "tools", 8) && (holds(a, "alerts", 3) || holds(a, "maints", 3)));
    refused("servers", a.admin);
    // Only the administrator may end sessions; anyone else who asks by hand is refused.
    refused("sessions-expire", a.admin);
  }
  // Nobody ended the administrator's session. The board holds the notes of those who may post (two
  // each: by the list and by the add page), none of the refused ones; the first note went with the
  // administrator's delete.
  EXPECT_EQ(about(ada_jar, ada_sid), "HTTP/1.1 200 ok") << "nobody else ended the administrator's session";
  EXPECT_NE(about(uma_jar, uma_sid), "HTTP/1.1 200 ok") << "the administrator ended Uma's";
  run.svc.stop();  // the board's file as the service left it
  size_t may_post = 0;
  for (const account& a : accounts()) may_post += a.guest ? 0 : holds(a, "notes", 12) ? 2 : 0;
  xml_ptr board = config_read_object_file(run.svc.inst.dir + "/config/whiteboard.x", nullptr, nullptr, nullptr);
  ASSERT_TRUE(board);
  size_t posted = 0;
  bool first_left = false;
  const xml_obj* entries = xml_find_child(board.get(), "entries");
  for (unsigned i = 0; entries && xml_find_child(entries, "entry", i); ++i) {
    const std::string value = xml_get_text(xml_find_child(entries, "entry", i), "value", "");
    posted += value == "by hand";
    first_left |= value == "The first note";
  }
  EXPECT_EQ(posted, may_post);
  EXPECT_FALSE(first_left);
  EXPECT_NE(notes_before.find("The first note"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(run.svc.inst.dir + "/logs/kept.log"));
}
