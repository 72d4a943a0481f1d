// A save whose record file cannot be written (its folder on a full file system) ends on "Change not
// saved" with the file and the system's reason, on every page that edits a record: alert profiles
// and actions, monitors, devices, groups, maintenance schedules, monitor templates and the system
// settings. The log says the failure once, however often it is tried, and the file keeps what it
// had, as does the record the service shows: its form opened afresh has the old value, its targets
// the old ones. A deletion whose file cannot be removed keeps its record and says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/logger.h"
#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/maintenance_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/state_file.h"
#include "config/type_ids.h"
#include "harness/log_tap.h"
#include "harness/small_fs.h"
#include "harness/test_paths.h"
#include "tests/config/hierarchy_restart_fixture.h"
#include "tests/web/cred_fixture.h"
#include "tests/web/page_text.h"
#include "tests/web/rejected_reason.h"
#include "tests/web/script_runner.h"
#include "web/pages/alerts/alert_bulk_pages.h"
#include "web/pages/alerts/alert_profile_pages.h"
#include "web/pages/devices/container_pages.h"
#include "web/pages/devices/hierarchy_actions.h"
#include "web/pages/maintenance/maint_pages.h"
#include "web/pages/monitors/monitor_actions.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/pages/monitors/mtemplate_pages.h"
#include "web/pages/reports/report_hub.h"
#include "web/pages/reports/report_publishers.h"
#include "web/pages/reports/rtemplate_pages.h"
#include "web/pages/site/site_settings.h"
#include "web/pages/smartgroups/smartgroup_pages.h"
#include "web/soap/soap_members.h"
#include "web/soap/soap_records.h"

namespace fs = std::filesystem;
namespace T = config_typeid;

namespace {

constexpr int64_t device = 2, group = 20, monitor = 10, profile = 500, action = 501, schedule = 600, settings = 1,
                  mtemplate = 700, report = 800, rtemplate = 801;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of the page's form field `name`, as Python's HTML parser reads it; "(none)" without one.
std::string field_value(const std::string& page, const std::string& name) {
  return kx_test::run_script("/usr/bin/python3",
                             "import sys, html.parser\n"
                             "class P(html.parser.HTMLParser):\n"
                             "    out = '(none)'\n"
                             "    def handle_starttag(self, tag, attrs):\n"
                             "        a = dict(attrs)\n"
                             "        if tag == 'input' and a.get('name') == sys.argv[2] and self.out == '(none)':\n"
                             "            self.out = a.get('value') or ''\n"
                             "p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read())\n"
                             "print(p.out)\n",
                             page, name);
}

// The record file's path in the host's form.
std::string host_path(uint32_t type, int64_t id) {
  std::string p = config_record_path(type, id);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

class UnwrittenSaves : public credtest::CredStore {
 protected:
  void SetUp() override {
    credtest::CredStore::SetUp();
    add(T::device, device, "<device><id>2</id><typeid>3899973</typeid><nv><ui><name>Dev</name></ui></nv></device>");
    add(T::group, group, "<group><id>20</id><typeid>" + std::to_string(T::group) +
                             "</typeid><nv><ui><name>Servers</name></ui></nv></group>");
    config_obj* m = add_monitor(monitor, 16);
    ASSERT_TRUE(config_write_object_file(m->copy_for_save(), monitor));
    add(T::alert_profile, profile, "<profile><id>500</id><typeid>3899990</typeid><nv><ui><name>Web</name><enabled>"
                                   "true</enabled></ui></nv></profile>");
    add(1000006, action, "<alert><id>501</id><typeid>1000006</typeid><parentid>500</parentid><nv><ui><name>Log</name>"
                         "</ui><file>a.kx_log</file></nv></alert>");
    add(T::maintenance, schedule,
        "<maint><id>600</id><typeid>3899987</typeid><nv><ui><name>Nightly</name></ui><actiontype>wait</actiontype>"
        "</nv><type>daily</type><activefrom>1700000000</activefrom><until><type>never</type></until><start><hours>1"
        "</hours></start><duration><hours>1</hours></duration><daily><recurrence>1</recurrence></daily></maint>");
    add(T::server_settings, settings,
        "<site><id>1</id><typeid>3899999</typeid><nv><ui><name>Site</name></ui></nv><emailfrom>ops@example.org"
        "</emailfrom></site>");
    add(T::custom_mtemplate, mtemplate,
        "<mtemplate><id>700</id><typeid>" + std::to_string(T::custom_mtemplate) +
            "</typeid><monitortype>16</monitortype><nv><ui><name>Pinger</name></ui></nv></mtemplate>");
    add(T::email_report, report,
        "<report><id>800</id><typeid>3899992</typeid><subtype>legacy</subtype><nv><ui><name>Weekly</name></ui></nv>"
        "</report>");
    add(T::report_template, rtemplate,
        "<rtemplate><id>801</id><typeid>3899977</typeid><nv><ui><name>Uptime</name></ui></nv></rtemplate>");
  }
  void TearDown() override {
    for (config_obj* p : cfg_profiles().get_all()) static_cast<kx6_profile_obj*>(p)->alerts.clear();
    cfg_profiles().clear();
    cfg_alerts().clear();
    cfg_maints().clear();
    cfg_mtemplates().clear();
    cfg_reports().clear();
    cfg_rtemplates().clear();
    cfg_containers().clear();
    cfg_singletons_clear();
    credtest::CredStore::TearDown();
  }

  // A record of the kind in its registry, its file written.
  void add(uint32_t type, int64_t id, const std::string& text) {
    config_ref r(config_create_object(type, id));
    ASSERT_TRUE(r) << type;
    ASSERT_TRUE(r->attach_tree(xml_parse(text.c_str()), true)) << text;
    if (type == T::alert_profile) cfg_profiles().insert(r.get());
    else if (type == T::maintenance) cfg_maints().insert(r.get());
    else if (type == T::server_settings || type == T::discovery_recs) cfg_singleton_set(type, r.get());
    else if (type == T::device || type == T::group) cfg_containers().insert(r.get());
    else if (type == T::custom_mtemplate) cfg_mtemplates().insert(r.get());
    else if (type == T::email_report) cfg_reports().insert(r.get());
    else if (type == T::report_template) cfg_rtemplates().insert(r.get());
    else {
      cfg_alerts().insert(r.get());
      config_ref p = cfg_profiles().find(profile);
      static_cast<kx6_profile_obj*>(p.get())->alerts.insert(r.get());
    }
    ASSERT_TRUE(config_write_object_file(r->copy_for_save(), id)) << text;
  }
};

TEST_F(UnwrittenSaves, AFileNotWrittenIsNamedWithTheSystemsReason) {
  const struct {
    const char* what;  // the reason's first words
    cgi_handler page;
    uint32_t type;
    int64_t id;
    const char* field;  // a field of its form, with its value before and as changed
    const char* before;
    const char* changed;
  } cases[] = {
      {"The alert profile's file", alerts_edit_page, T::alert_profile, profile, "object/nv/ui/name", "Web", "Renamed"},
      {"The alert action's file", alerts_edit_page, 1000006, action, "object/nv/ui/name", "Log", "Renamed"},
      {"The monitor's file", cgi_monitors_edit, 16, monitor, "object/nv/ui/name", "m10", "Renamed"},
      {"The device's file", cgi_groups_edit, T::device, device, "object/nv/ui/name", "Dev", "Renamed"},
      {"The group's file", cgi_groups_edit, T::group, group, "object/nv/ui/name", "Servers", "Renamed"},
      {"The maintenance schedule's file", cgi_maints_edit, T::maintenance, schedule, "object/nv/ui/name", "Nightly",
       "Renamed"},
      {"The system settings' file", cgi_site_edit, T::server_settings, settings, "object/emailfrom",
       "ops@example.org", "alerts@example.org"},
      {"The monitor template's file", cgi_mtemplates_edit, T::custom_mtemplate, mtemplate, "object/nv/ui/name",
       "Pinger", "Renamed"},
  };
  for (const auto& c : cases) {
    const std::string file = host_path(c.type, c.id);
    const std::string before = slurp(file);
    ASSERT_FALSE(before.empty()) << c.what;
    const cgi_fields open{{"id", std::to_string(c.id)}};
    // The session's copy takes the change; a profile and a schedule also get the monitor as target.
    const cgi_fields change{{c.field, c.changed}, {"object/listing/i", std::to_string(monitor)}};
    call(c.page, "POST", open, change);
    std::string why, location, again, after;
    kx_test::log_tap log(service_logger());
    const bool entered = kx_test::run_in_private_mounts([&] {
      kx_test::small_fs full(tmp_.path + "/fs", 1 << 20);
      if (!full.ok() || !full.bind_copy("folder", fs::path(file).parent_path().string()) || !full.fill(0)) {
        why = full.ok() ? "the record's folder cannot be put on a full file system" : full.why();
        return;
      }
      cgi_fields save = open;
      save.push_back({"save", "true"});
      location = call(c.page, "POST", save).location();
      // A second try while the disk stays full is told again, but not logged again.
      call(c.page, "POST", open, change);
      again = call(c.page, "POST", save).location();
      after = slurp(file);
    }, why);
    if (!entered || !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(webtest::rejected_reason(location),
              std::string(c.what) + " could not be written (There is not enough space on the disk), so the change was "
                                    "not saved")
        << location;
    EXPECT_EQ(again, location) << c.what;
    EXPECT_EQ(log.count("could not be written to " + config_record_path(c.type, c.id)), 1u) << c.what << log.text.str();
    EXPECT_EQ(after, before) << c.what;
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);  // the next page starts afresh
    EXPECT_EQ(field_value(call(c.page, "GET", open).body(), c.field), std::string(c.before) + "\n")
        << c.what;
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
  }
  EXPECT_FALSE(static_cast<kx6_profile_obj*>(cfg_profiles().find(profile).get())->listing.contains(monitor));
  EXPECT_FALSE(static_cast<kx6_maintenance_obj*>(cfg_maints().find(schedule).get())->listing.contains(monitor));
}

// A schedule edit whose file cannot be written gives back the run count its tree put in the state
// file: the schedule goes on with the runs it had, now and after a restart.
TEST_F(UnwrittenSaves, AScheduleNotSavedKeepsItsRemainingRuns) {
  constexpr int64_t counted = 601;
  add(T::maintenance, counted,
      "<maint><id>601</id><typeid>3899987</typeid><nv><ui><name>Thrice</name></ui><actiontype>wait</actiontype>"
      "</nv><type>daily</type><activefrom>1700000000</activefrom><until><type>loop</type><loop><count>3</count>"
      "</loop></until><start><hours>1</hours></start><duration><hours>1</hours></duration><daily><recurrence>1"
      "</recurrence></daily></maint>");
  std::string state = state_file_path(counted);
  for (char& ch : state)
    if (ch == '\\') ch = '/';
  ASSERT_EQ(slurp(state), "3");
  const cgi_fields open{{"id", std::to_string(counted)}};
  call(cgi_maints_edit, "POST", open, {{"object/until/loop/count", "5"}});
  std::string why, location;
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs full(tmp_.path + "/fs", 1 << 20);
    if (!full.ok() || !full.bind_copy("folder", fs::path(host_path(T::maintenance, counted)).parent_path().string()) ||
        !full.fill(0)) {
      why = full.ok() ? "the schedules' folder cannot be put on a full file system" : full.why();
      return;
    }
    cgi_fields save = open;
    save.push_back({"save", "true"});
    location = call(cgi_maints_edit, "POST", save).location();
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(webtest::rejected_reason(location),
            "The maintenance schedule's file could not be written (There is not enough space on the disk), so the "
            "change was not saved");
  EXPECT_EQ(slurp(state), "3");
  EXPECT_EQ(static_cast<kx6_maintenance_obj*>(cfg_maints().find(counted).get())->remaining, 3u);
}

// A deletion whose record file cannot be removed (pinned in place) keeps the record, which the next
// start would bring back, and the list that follows says why; the log says it.
TEST_F(UnwrittenSaves, ARecordWhoseFileStaysIsNotDeleted) {
  const cgi_fields posted{{"id", "the record's id"}};
  const struct {
    cgi_handler del;
    cgi_fields del_query, del_body;  // "the record's id" stands for `id`
    cgi_handler list;
    cgi_fields list_query;
    uint32_t type;
    int64_t id;
    const char* said;
  } cases[] = {
      {alerts_del_page, {}, posted, alerts_list_page, {}, T::alert_profile, profile,
       "The alert profile Web was not deleted: its file could not be removed (The requested resource is in use)."},
      {cgi_maints_del, {}, posted, cgi_maints_list, {}, T::maintenance, schedule,
       "The maintenance schedule Nightly was not deleted: its file could not be removed (The requested resource is "
       "in use)."},
      {cgi_reports_del, {}, posted, cgi_reports_list, {}, T::email_report, report,
       "The report Weekly was not deleted: its file could not be removed (The requested resource is in use)."},
      {cgi_rtemplates_del, {}, posted, cgi_recent_manage, {}, T::report_template, rtemplate,
       "The report template Uptime was not deleted: its file could not be removed (The requested resource is in "
       "use)."},
      {cgi_mtemplates_del, posted, {}, cgi_mtemplates_list, {}, T::custom_mtemplate, mtemplate,
       "The monitor template Pinger was not deleted: its file could not be removed (The requested resource is in "
       "use)."},
      // An action deleted on its profile's page.
      {alerts_edit_page, {{"id", std::to_string(profile)}}, {{"del", "the record's id"}}, alerts_edit_page,
       {{"id", std::to_string(profile)}}, 1000006, action,
       "The alert action Log was not deleted: its file could not be removed (The requested resource is in use)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    cgi_fields query = c.del_query, body = c.del_body;
    for (cgi_fields* fields : {&query, &body})
      for (auto& [name, value] : *fields)
        if (value == "the record's id") value = std::to_string(c.id);
    std::string why, list;
    kx_test::log_tap log(service_logger());
    const bool entered = kx_test::run_in_private_mounts([&] {
      if (!kx_test::pin_file(host_path(c.type, c.id))) {
        why = "the record's file cannot be pinned";
        return;
      }
      call(c.del, "POST", query, body);
      list = call(c.list, "GET", c.list_query).body();
    }, why);
    if (!entered || !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(webtest::texts_of(list, "once-item"), std::string(c.said) + "\n") << list;
    EXPECT_TRUE(fs::exists(host_path(c.type, c.id)));
    EXPECT_EQ(log.count("could not be removed"), 1u) << log.text.str();
    session_.attach_tree(xml_parse("<vs><ui></ui></vs>"), true);
  }
  EXPECT_TRUE(cfg_profiles().contains(profile));
  EXPECT_TRUE(cfg_alerts().contains(action));
  EXPECT_TRUE(static_cast<kx6_profile_obj*>(cfg_profiles().find(profile).get())->alerts.contains(action));
  EXPECT_TRUE(cfg_maints().contains(schedule));
  EXPECT_TRUE(cfg_reports().contains(report));
  EXPECT_TRUE(cfg_rtemplates().contains(rtemplate));
  EXPECT_TRUE(cfg_mtemplates().contains(mtemplate));
}

// A copy of a monitor whose file cannot be written is not shown as made: neither the list nor the
// source's form follows it, but "Change not saved" with why.
TEST_F(UnwrittenSaves, AMonitorCopyNotWrittenIsNotShownAsMade) {
  const size_t monitors = cfg_monitors().count();
  std::vector<std::string> locations;
  std::string why;
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs full(tmp_.path + "/fs", 1 << 20);
    if (!full.ok() || !full.bind_copy("folder", fs::path(host_path(16, monitor)).parent_path().string()) ||
        !full.fill(0)) {
      why = full.ok() ? "the monitors' folder cannot be put on a full file system" : full.why();
      return;
    }
    locations.push_back(call(cgi_monitors_clone, "POST", {{"id", std::to_string(monitor)}}).location());
    locations.push_back(call(cgi_monitors_clone, "POST", {}, {{"id", std::to_string(monitor)}}).location());
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  for (const std::string& reason : webtest::rejected_reasons(locations))
    EXPECT_EQ(reason, "The copy of the monitor could not be written (There is not enough space on the disk), so it "
                      "was not made");
  EXPECT_EQ(cfg_monitors().count(), monitors);
}

// The recommendations' form in its frame asks for the fragment that tells its opener the change is
// stored: a change its file did not take gets "Change not saved" with why instead.
TEST_F(UnwrittenSaves, TheRecommendationsRefreshOnlyWhatIsStored) {
  add(T::discovery_recs, 7, "<r><id>7</id><typeid>" + std::to_string(T::discovery_recs) + "</typeid></r>");
  const cgi_fields save{{"save", "true"}, {"wantrefresh", "true"}};
  call(cgi_site_discovrecs, "POST", {}, {{"object/nv/services/s1/recommend", "true"}});
  std::string why;
  credtest::reply r;
  const bool entered = kx_test::run_in_private_mounts([&] {
    kx_test::small_fs full(tmp_.path + "/fs", 1 << 20);
    if (!full.ok() || !full.bind_copy("config", fs::path(host_path(T::discovery_recs, 7)).parent_path().string()) ||
        !full.fill(0)) {
      why = full.ok() ? "the store's folder cannot be put on a full file system" : full.why();
      return;
    }
    r = call(cgi_site_discovrecs, "POST", save);
  }, why);
  if (!entered || !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(r.status(), "HTTP/1.1 303 Data elsewhere") << r.raw;
  EXPECT_EQ(webtest::rejected_reason(r.location()),
            "The discovery recommendations' file could not be written (There is not enough space on the disk), so "
            "the change was not saved");
  EXPECT_EQ(r.body().find("discovrecs-done"), std::string::npos);
  // Stored, the fragment comes.
  call(cgi_site_discovrecs, "POST", {}, {{"object/nv/services/s1/recommend", "true"}});
  EXPECT_NE(call(cgi_site_discovrecs, "POST", save).body().find("discovrecs-done"), std::string::npos);
}

// A move or link between groups whose files do not all take it (one pinned in place) is undone: the
// running hierarchy, the monitor's renaming after its new device and the files that were written
// are what they were, now and after a restart, and the page says "Change not saved" with why. So
// is a copy whose parent's file does not list it or whose own files are not written (the clone
// button's note says why), and a deletion whose file stays.
using UnwrittenPlacements = kx_test::hierarchy_restart_fixture;

// What the clone button's note shows for groups/clone's answer, read by the page's own script.
std::string clone_note(const std::string& answer) {
  return kx_test::run_script("/usr/bin/node",
                             "var document = {getElementById: function () { return null; }};\n" +
                                 slurp(kx_test::source_path("web/files/internal/js/kxgroups.js")) +
                                 "\nprocess.stdout.write(kxCloneNote(kxCloneAnswer(require('fs').readFileSync("
                                 "process.argv[2], 'utf8'))));\n",
                             answer);
}

TEST_F(UnwrittenPlacements, APlacementNotWrittenIsUndone) {
  const std::string members =
      "A file that places the members could not be written (The requested resource is in use), so the change was "
      "not saved";
  const std::string copies =
      "Not cloned: A file that places the copies could not be written (The requested resource is in use), so "
      "nothing was cloned.";
  const struct {
    const char* name;
    cgi_handler page;
    cgi_fields query, body;
    const char* pinned;  // the file that does not take the change
    std::string said;
    bool full = false;  // `pinned` is a folder on a full file system instead
  } cases[] = {
      {"monitor moved between groups", cgi_groups_link, {{"move", "true"}, {"parent", "11"}, {"id", "12"}},
       {{"member", "101"}}, "groups/11.x", members},
      {"monitor moved onto a device", cgi_groups_link, {{"move", "true"}, {"parent", "11"}, {"id", "20"}},
       {{"member", "101"}}, "groups/11.x", members},
      {"group moved between groups", cgi_groups_link, {{"move", "true"}, {"parent", "10"}, {"id", "12"}},
       {{"member", "11"}}, "groups/10.x", members},
      {"orphaned monitor linked into a group", cgi_groups_link, {{"id", "12"}}, {{"member", "103"}},
       "monitors/103.x", members},
      {"own monitor unlinked", cgi_groups_link, {{"id", "11"}, {"add", "false"}}, {{"member", "101"}},
       "groups/11.x", members},
      {"member moved", cgi_groups_link, {{"move", "true"}, {"parent", "12"}, {"id", "10"}}, {{"depend", "100"}},
       "groups/12.x", members},
      {"monitor sent to the orphaned objects", cgi_monitors_orphan, {}, {{"id", "101"}}, "monitors/101.x",
       "A file that places the monitor could not be written (The requested resource is in use), so it was not "
       "moved"},
      {"SmartGroup copied", cgi_filters_clone, {}, {{"id", "30"}}, "groups/1.x",
       "A file that places the copy of the SmartGroup could not be written (The requested resource is in use), so "
       "it was not made"},
      {"SmartGroup deleted", cgi_filters_del, {}, {{"id", "30"}}, "filters/30.x",
       "The SmartGroup S was not deleted: its file could not be removed (The requested resource is in use)."},
      {"group copied beside its source", cgi_groups_clone, {}, {{"member", "11"}}, "groups/10.x", copies},
      {"monitor copied into a group", cgi_groups_clone, {}, {{"member", "101"}, {"parent", "12"}}, "groups/12.x",
       copies},
      {"monitor copied onto a device", cgi_groups_clone, {}, {{"member", "101"}, {"target_devices", "21|"}},
       "groups/21.x", copies},
      {"device copied without its monitors' files", cgi_groups_clone, {}, {{"member", "20"}}, "monitors",
       "Not cloned: A copy could not be written (There is not enough space on the disk), so nothing was cloned.",
       true},
      {"group deleted", cgi_groups_del, {}, {{"id", "11"}}, "groups/11.x",
       "The group B was not deleted: its file could not be removed (The requested resource is in use)."},
      {"device deleted from the hierarchy", cgi_hierarchy_del, {}, {{"id", "21"}}, "groups/21.x",
       "The device F was not deleted: its file could not be removed (The requested resource is in use)."},
      {"group deleted from its parent", cgi_hierarchy_del, {}, {{"context", "10"}, {"id", "11"}}, "groups/11.x",
       "The group B was not deleted: its file could not be removed (The requested resource is in use)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_fixture();
    load();
    // The device's monitors are aimed at its name: a monitor that stays keeps its own address.
    config_ref moved = cfg_monitors().find(101);
    ASSERT_TRUE(moved);
    xml_set_value_at_path(moved->tree(), "nv/addr", "b.example");
    const std::map<int64_t, std::string> before = kx_test::hierarchy();
    std::string why;
    webtest::page_reply r;
    const bool entered = kx_test::run_in_private_mounts([&] {
      const std::string unwritten = native(std::string("config/") + c.pinned);
      std::optional<kx_test::small_fs> full;
      if (c.full) full.emplace(native("fs"), 1 << 20);
      if (full ? !full->ok() || !full->bind_copy("folder", unwritten) || !full->fill(0) : !kx_test::pin_file(unwritten)) {
        why = full ? "the folder cannot be put on a full file system" : "the file cannot be pinned";
        return;
      }
      r = webtest::call_page(c.page, "post", 5000, true, c.query, c.body, static_cast<kx6_viewstate_obj*>(nullptr),
                             static_cast<kx6_user_obj*>(nullptr));
    }, why);
    if (!entered || !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(c.page == cgi_groups_clone ? clone_note(r.body) : webtest::rejected_reason(r.location), c.said) << r.raw;
    kx_test::expect_same_hierarchy(before, kx_test::hierarchy());
    EXPECT_STREQ(xml_get_text(moved->tree(), "nv/addr", ""), "b.example");
    load();
    kx_test::expect_same_hierarchy(before, kx_test::hierarchy());
  }
}

// A container deleted with its tree, where the file of a record inside stays: that record is kept
// with all it holds, where the next start puts it once its container is gone, and named; the rest
// goes. Memory is what a restart reads, and the page (or the SOAP call) says what stayed and why.
TEST_F(UnwrittenPlacements, ARecordOfADeletedTreeWhoseFileStaysIsKept) {
  const std::string in_use = " was not deleted: its file could not be removed (The requested resource is in use).";
  const cgi_fields forced{{"forcedel", "true"}};
  const struct {
    const char* name;
    cgi_handler page;  // null: the SOAP call GroupDel of A
    cgi_fields query, body;
    const char* pinned;
    int64_t kept, gone;
    std::string said;
    int64_t kept_parent = 0;  // the orphaned-objects group when 0
  } cases[] = {
      {"group deleted", cgi_groups_del, {}, {{"id", "10"}}, "groups/11.x", 11, 10, "The group B" + in_use},
      {"group deleted from the hierarchy", cgi_hierarchy_del, {}, {{"context", "1"}, {"id", "10"}}, "groups/11.x",
       11, 10, "The group B" + in_use},
      {"group deleted through SOAP", nullptr, {}, {}, "groups/11.x", 11, 10, ""},
      {"device in a group deleted with it", cgi_hierarchy_del, forced, {{"context", "1"}, {"id", "10"}},
       "groups/21.x", 21, 11, "The device F" + in_use, 1},
      {"monitor in a group deleted with it", cgi_hierarchy_del, forced, {{"context", "10"}, {"id", "11"}},
       "monitors/101.x", 101, 11, "The monitor 101" + in_use},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_fixture();
    load();
    std::string why;
    webtest::page_reply r;
    bool soap_answer = true;
    uint32_t soap_error = 0;
    kx_test::log_tap log(service_logger());
    const bool entered = kx_test::run_in_private_mounts([&] {
      if (!kx_test::pin_file(native(std::string("config/") + c.pinned))) {
        why = "the file cannot be pinned";
        return;
      }
      if (!c.page) {
        soap_take_write_error();
        soap_answer = soap_delete_groups({10});
        soap_error = soap_take_write_error();
        return;
      }
      r = webtest::call_page(c.page, "post", 5000, true, c.query, c.body, static_cast<kx6_viewstate_obj*>(nullptr),
                             static_cast<kx6_user_obj*>(nullptr));
    }, why);
    if (!entered || !why.empty()) GTEST_SKIP() << why;
    if (c.page) {
      EXPECT_EQ(webtest::rejected_reason(r.location), c.said) << r.raw;
    } else {
      EXPECT_FALSE(soap_answer);
      EXPECT_EQ(soap_error, static_cast<uint32_t>(platform::ERROR_BUSY));
    }
    EXPECT_EQ(log.count("was not deleted: its file"), 1u) << log.text.str();
    const std::map<int64_t, std::string> after = kx_test::hierarchy();
    EXPECT_FALSE(after.count(c.gone));
    ASSERT_TRUE(after.count(c.kept));
    const int64_t parent = c.kept_parent ? c.kept_parent : cfg_orphaned_group_id();
    config_ref holder = cfg_containers().find(parent);
    ASSERT_TRUE(holder);
    EXPECT_TRUE(config_as_group(holder.get())->children().contains(c.kept)) << after.at(c.kept);
    EXPECT_EQ(kx_test::unplaced(), "[]");
    load();
    kx_test::expect_same_hierarchy(after, kx_test::hierarchy());
  }
}

}  // namespace
