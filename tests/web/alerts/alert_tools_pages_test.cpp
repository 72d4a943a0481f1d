// The alert test, the alert wizard, the content generator pages and the token lists over a store in
// a temporary folder: a test run through a routine double (its content, the recovery rule, the
// states the page shows, the crash record of its thread), the wizard's pages, skips, creation,
// additions and redirects, the generators' edits and their save, and the rendered token lists.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "alert_store.h"
#include "base/xml.h"
#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/contentgen_obj.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "harness/bad_write.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"
#include "tests/web/rejected_reason.h"
#include "tests/web/status_fixture.h"
#include "tests/web/web_test_support.h"
#include "web/pages/alerts/alert_test_pages.h"
#include "web/pages/alerts/alert_wizard.h"
#include "web/pages/alerts/contentgen_pages.h"
#include "web/pages/alerts/token_list_pages.h"
#include "web/pages/page_job.h"
#include "web/server/tpl_registry.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t profile_id = 500, mail_action = 501, bare_action = 502, program_action = 503,
                  ignoring_profile = 600, crash_action = 504;
const std::string see = "http://h/cfg/cgi?sid=77&area=alerts&action=";

// What the routine double was given.
std::mutex seen_mutex;
std::string seen_action, seen_content;
int seen_runs = 0;

// The tree's XML text without the line breaks and the indent.
std::string compact(const xml_obj* tree, const char* name) {
  const std::string text = xml_to_string(tree, name, false, 0);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\n')) ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

void recording_routine(xml_obj* action, xml_obj* content, xml_obj* result) {
  std::lock_guard<std::mutex> hold(seen_mutex);
  seen_action = compact(action, "a");
  seen_content = compact(content, "c");
  ++seen_runs;
  xml_set_value(result, "msg", "sent");
}

void crashing_routine(xml_obj*, xml_obj*, xml_obj*) {
  kxtest::write_through_bad_pointer();
}

using reply = webtest::page_reply;
using kx_test::add_profile;

class AlertToolPages : public kx_test::status_fixture {
 protected:
  kx_test::temp_folder tmp;
  kx6_user_obj* admin = nullptr;
  kx6_user_obj* plain = nullptr;   // alerts rights, none on "users"
  kx6_user_obj* viewer = nullptr;  // the view right on "alerts" only
  kx6_viewstate_obj* vs = nullptr;
  kx6_group_obj* device = nullptr;

  void SetUp() override {
    fs::create_directories(tmp.path + "/config/alerts");
    fs::create_directories(tmp.path + "/state");
    config_set_store_root(tmp.path);
    device = group(3899973, 2, "Device", nullptr);
    monitor(10, "Port", MONITOR_UP, device);
    monitor(11, "Disk", MONITOR_UP, device);
    admin = user(1, "", true);
    plain = user(3, "<alerts>63</alerts>");
    viewer = user(4, "<alerts>1</alerts>");
    vs = session(77);
    cfg_sessions().insert(vs);
    add_profile(profile_id, "Web");
    add_action(new kx6_alert_obj(mail_action, 1000000, recording_routine), profile_id,
               "<content><bad><enabled>true</enabled><subject>old</subject><text>old</text><keep>x</keep></bad>"
               "</content><nv><ui><name>Mail</name></ui><sendmail><emailto>a@b</emailto></sendmail></nv>");
    add_action(new kx6_alert_obj(bare_action, 1000006, nullptr), profile_id, "<nv><ui><name>Bare</name></ui></nv>");
    add_action(new kx6_alert_obj(program_action, 1000010, recording_routine), profile_id,
               "<nv><ui><name>Program</name></ui></nv>");
    add_action(new kx6_alert_obj(crash_action, 1000006, crashing_routine), profile_id,
               "<nv><ui><name>Crash</name></ui></nv>");
    std::lock_guard<std::mutex> hold(seen_mutex);
    seen_runs = 0;
    seen_content.clear();
  }
  void TearDown() override {
    ASSERT_TRUE(page_jobs_wait(60000));
    kx_test::clear_alert_records();
    cfg_sessions().clear();
    cfg_singleton_set(3899986, nullptr);
    config_set_store_root(".");
    tpl_registry_reset();
    kx_test::status_fixture::TearDown();
  }

  void add_action(kx6_alert_obj* a, int64_t parent, const std::string& body) {
    config_ref r(a);
    const std::string t = "<alert><id>" + std::to_string(a->id()) + "</id><typeid>" + std::to_string(a->type_id()) +
                          "</typeid><parentid>" + std::to_string(parent) + "</parentid>" + body + "</alert>";
    EXPECT_TRUE(a->attach_tree(xml_parse(t.c_str()), true));
    cfg_alerts().insert(a);
    if (config_ref p = cfg_profiles().find(parent)) static_cast<kx6_profile_obj*>(p.get())->alerts.insert(a);
  }

  reply call(cgi_handler h, const cgi_fields& query, const cgi_fields& body = {}, kx6_user_obj* who = nullptr,
             bool post = true) {
    return webtest::call_page(h, post ? "post" : "get", 5000, false, query, body, vs, who ? who : admin);
  }
  reply get(cgi_handler h, const cgi_fields& query, kx6_user_obj* who = nullptr) {
    return call(h, query, {}, who, false);
  }
  void load_templates() {
    tpl_registry_reset();
    tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  }
  xml_ptr file(const std::string& relative) const {
    int64_t got = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    return config_read_object_file(tmp.path + "/" + relative, &got, &type, &error);
  }
  // A test run of `action` with the pending values, waited for.
  reply run_test(int64_t action, const cgi_fields& pending) {
    cgi_fields body;
    for (const auto& [k, v] : pending) body.push_back({"pending/" + k, v});
    const reply r = call(alerts_test_page, {{"id", std::to_string(action)}, {"event", "new"}}, body);
    EXPECT_TRUE(page_jobs_wait(60000));
    return r;
  }
  std::string content_seen() {
    std::lock_guard<std::mutex> hold(seen_mutex);
    return seen_content;
  }
};

// ---- alerts/test ----

TEST_F(AlertToolPages, TestRunGivesTheRoutineTheFailureContentAndShowsCompleted) {
  load_templates();
  reply r = get(alerts_test_page, {{"id", std::to_string(mail_action)}});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("id=\"test\""), std::string::npos) << r.body;
  // The monitor is picked in the walk of the containers, none listed in the page.
  EXPECT_NE(r.body.find("id=\"monitorid\" required><option value=\"\">(choose a monitor)</option></select>"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("<div class=\"monpick\" data-for=\"monitorid\" data-sid=\"77\" data-root=\""), std::string::npos) << r.body;

  r = run_test(mail_action, {{"monitorid", "10"}, {"text", "T <b>"}, {"subject", "S"}, {"recover", "0"},
                             {"eventtype", "ignored"}});
  EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(r.location, see + "test&id=" + std::to_string(mail_action) + "&");
  EXPECT_EQ(content_seen(),
            "<c><enabled>true</enabled><subject>S</subject><text>T &lt;b&gt;</text><keep>x</keep><recover>false</recover>"
            "<monitorid>10</monitorid><test>true</test></c>");
  {
    std::lock_guard<std::mutex> hold(seen_mutex);
    EXPECT_NE(seen_action.find("<a><nv><ui><name>Mail</name></ui><sendmail><emailto>a@b</emailto>"), std::string::npos)
        << seen_action;
  }
  EXPECT_EQ(vs->event_status(), 0);
  r = get(alerts_test_page, {{"id", std::to_string(mail_action)}});
  EXPECT_NE(r.body.find("data-status=\"completed\""), std::string::npos) << r.body;
  // Another event value ends the test and shows the form again.
  r = call(alerts_test_page, {{"id", std::to_string(mail_action)}, {"event", "end"}});
  EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(vs->event_status(), 3);
  r = get(alerts_test_page, {{"id", std::to_string(mail_action)}});
  EXPECT_NE(r.body.find("id=\"test\""), std::string::npos) << r.body;
}

TEST_F(AlertToolPages, RecoverValuesChooseTheMessageKind) {
  const struct {
    const char* posted;  // null: not posted
    const char* sent;
  } cases[] = {{nullptr, "true"}, {"", "true"}, {"true", "true"}, {"TRUE", "true"}, {"1x", "true"},
               {"0", "false"},    {"no", "false"}, {"false", "false"}};
  for (const auto& c : cases) {
    cgi_fields pending{{"monitorid", "11"}};
    if (c.posted) pending.push_back({"recover", c.posted});
    run_test(mail_action, pending);
    const std::string seen = content_seen();
    EXPECT_NE(seen.find(std::string("<recover>") + c.sent + "</recover>"), std::string::npos)
        << (c.posted ? c.posted : "(none)") << " " << seen;
    EXPECT_NE(seen.find("<text></text>"), std::string::npos) << "a missing text is empty: " << seen;
  }
}

TEST_F(AlertToolPages, NothingStartsWithoutAMonitorAndARoutinelessActionIsRejectedAtOnce) {
  load_templates();
  for (const cgi_fields& pending : {cgi_fields{{"monitorid", "999"}}, cgi_fields{{"monitorid", "x"}}, cgi_fields{}}) {
    run_test(mail_action, pending);
    EXPECT_EQ(vs->event_status(), 3);
  }
  {
    std::lock_guard<std::mutex> hold(seen_mutex);
    EXPECT_EQ(seen_runs, 0);
  }
  call(alerts_test_page, {{"id", std::to_string(bare_action)}, {"event", "new"}}, {{"pending/monitorid", "10"}});
  EXPECT_EQ(vs->event_status(), 1) << "rejected without waiting for a thread";
  EXPECT_STREQ(xml_get_text(vs->tree(), "event/results/errorcode", ""), "301");
  EXPECT_STREQ(xml_get_text(vs->tree(), "event/results/errortext", ""),
               "The outbound alert message did not reach its destination");
  const reply r = get(alerts_test_page, {{"id", std::to_string(bare_action)}});
  EXPECT_NE(r.body.find("data-status=\"rejected\""), std::string::npos) << r.body;
}

TEST_F(AlertToolPages, TestRefusalsAndTheWayBack) {
  EXPECT_EQ(get(alerts_test_page, {{"id", "12345"}}).status, "HTTP/1.1 404 Object not found");
  EXPECT_EQ(get(alerts_test_page, {}).status, "HTTP/1.1 404 Object not found");
  EXPECT_EQ(get(alerts_test_page, {{"id", std::to_string(program_action)}}, plain).status,
            "HTTP/1.1 403 Access Forbidden");
  run_test(program_action, {{"monitorid", "10"}});
  EXPECT_EQ(vs->event_status(), 0) << "an administrator may run it";
  // A posted event or editor copy is not taken from the form.
  call(alerts_test_page, {{"id", std::to_string(mail_action)}},
       {{"event/results/errorcode", "1"}, {"object/nv/x", "1"}, {"pending/text", "kept"}});
  EXPECT_STREQ(xml_get_text(vs->tree(), "pending/text", ""), "kept");
  EXPECT_STREQ(xml_get_text(vs->tree(), "object/nv/x", "none"), "none");
  const reply r = call(alerts_test_page, {{"id", std::to_string(mail_action)}, {"cancel", "true"}});
  EXPECT_EQ(r.location, see + "edit&id=" + std::to_string(profile_id) + "&");
  EXPECT_EQ(vs->event_status(), 3);
  EXPECT_EQ(xml_find_child(vs->tree(), "object"), nullptr);
}

TEST_F(AlertToolPages, ACrashingRoutineLeavesOneAlerttestRecord) {
  fs::create_directories(tmp.path + "/run/logs");
  ::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir((tmp.path + "/run").c_str()) != 0) ::_exit(99);
    call(alerts_test_page, {{"id", std::to_string(crash_action)}, {"event", "new"}}, {{"pending/monitorid", "10"}});
    // The routine's thread ends the process; a child still here after a minute failed.
    ::sleep(60);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child survived its crash";
  std::ifstream in(tmp.path + "/run/logs/kxfatal.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << text.str();
  EXPECT_NE(lines[0].find("] alerttest"), std::string::npos) << lines[0];
}

// ---- alerts/newwiz ----

TEST_F(AlertToolPages, WizardPagesSkipWhatDoesNotApply) {
  const struct {
    const char* mode;
    bool items;   // items given by the calling page
    bool manual;  // the calling page asked for the choice page anyway
    const char* page;
    const char* go;
    const char* shown;
  } cases[] = {
      {"1", true, false, "1", "2", "3"},  {"1", true, true, "1", "2", "2"},  {"1", false, false, "1", "2", "2"},
      {"2", false, false, "0", "1", "2"}, {"2", true, false, "0", "1", "3"}, {"2", true, false, "2", "1", "0"},
      {"2", false, false, "2", "1", "0"}, {"1", true, false, "3", "2", "1"}, {"1", false, false, "3", "2", "2"},
      {"1", false, false, "0", "9", "4"},
  };
  for (const auto& c : cases) {
    xml_free(xml_remove_child(vs->tree(), xml_find_child(vs->tree(), "wiz")));
    if (c.items) xml_set_value_at_path(vs->tree(), "wiz/newalert/items/u0", "10");
    alert_wizard_init(vs, vs->tree(), std::stoul(c.mode), false, c.manual);
    const reply r = call(alerts_newwiz_page, {{"page", c.page}, {"goto", c.go}}, {});
    EXPECT_EQ(r.location, see + "newwiz&page=" + c.shown + "&")
        << "mode " << c.mode << " items " << c.items << " manual " << c.manual << " " << c.page << "->" << c.go;
  }
  // A fresh visit sets the wizard up with all quarter hours of all days.
  xml_free(xml_remove_child(vs->tree(), xml_find_child(vs->tree(), "wiz")));
  load_templates();
  reply r = get(alerts_newwiz_page, {});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("data-page=\"0\""), std::string::npos) << r.body;
  EXPECT_STREQ(xml_get_text(vs->tree(), "wiz/newalert/mode", ""), "0");
  EXPECT_STREQ(xml_get_text(vs->tree(), "wiz/newalert/availability/sunday", ""), std::string(96, '1').c_str());
  // Mode 3 ends the wizard on the next forward step without creating anything.
  xml_set_value_at_path(vs->tree(), "wiz/newalert/mode", "3");
  r = call(alerts_newwiz_page, {{"page", "0"}, {"goto", "1"}});
  EXPECT_EQ(r.location, see + "list&");
  EXPECT_EQ(xml_find_child(xml_find_child(vs->tree(), "wiz"), "newalert"), nullptr);
  EXPECT_EQ(cfg_profiles().count(), 1u);
}

TEST_F(AlertToolPages, WizardCreatesAnAlertWithOneEmailActionAndGoesWhereItWasTold) {
  // What the device page prepares before it sends the user here.
  xml_set_value_at_path(vs->tree(), "wiz/newalert/items/u0", "11");
  xml_set_value_at_path(vs->tree(), "wiz/newalert/oncomplete/area", "devices");
  xml_set_value_at_path(vs->tree(), "wiz/newalert/oncomplete/action", "manage");
  xml_set_value_at_path(vs->tree(), "wiz/newalert/oncomplete/args", "id=2&");
  reply r = call(alerts_newwiz_page, {{"cmd", "new"}, {"adddevid", "2"}}, {{"wiz/newalert/mode", "1"}});
  EXPECT_EQ(r.location, see + "newwiz&page=0&");
  EXPECT_STREQ(xml_get_text(vs->tree(), "wiz/newalert/items_extern", ""), "true");
  EXPECT_STREQ(xml_get_text(vs->tree(), "wiz/newalert/listing/u0", ""), "2");
  r = call(alerts_newwiz_page, {{"page", "0"}, {"goto", "1"}}, {{"wiz/newalert/mode", "1"}});
  EXPECT_EQ(r.location, see + "newwiz&page=1&");
  r = call(alerts_newwiz_page, {{"page", "1"}, {"goto", "2"}},
           {{"wiz/newalert/nv/alertname", "Disk <alert>"}, {"wiz/newalert/nv/email", "ops@example.org"},
            {"wiz/newalert/nv/enabled", "true"}, {"wiz/newalert/content/good/enabled", "false"}});
  EXPECT_EQ(r.location, see + "newwiz&page=3&") << "the items were given";
  r = call(alerts_newwiz_page, {{"page", "3"}, {"cmd", "create"}});
  EXPECT_EQ(r.location, "http://h/cfg/cgi?sid=77&area=devices&action=manage&id=2&");
  EXPECT_EQ(xml_find_child(xml_find_child(vs->tree(), "wiz"), "newalert"), nullptr);

  ASSERT_EQ(cfg_profiles().count(), 2u);
  const int64_t made = cfg_profiles().get_all()[1]->id();
  xml_ptr profile = file("config/alerts/" + std::to_string(made) + ".x");
  ASSERT_TRUE(profile);
  EXPECT_STREQ(xml_get_text(profile.get(), "nv/ui/name", ""), "Disk <alert>");
  EXPECT_STREQ(xml_get_text(profile.get(), "nv/ui/enabled", ""), "true");
  EXPECT_STREQ(xml_get_text(profile.get(), "listing/u0", ""), "2") << "the device comes first";
  EXPECT_STREQ(xml_get_text(profile.get(), "listing/u1", ""), "11");
  const int64_t action = xml_get_int64(profile.get(), "col/u0", 0);
  xml_ptr mail = file("config/alerts/" + std::to_string(action) + ".x");
  ASSERT_TRUE(mail);
  EXPECT_STREQ(xml_get_text(mail.get(), "typeid", ""), "1000000");
  EXPECT_STREQ(xml_get_text(mail.get(), "parentid", ""), std::to_string(made).c_str());
  EXPECT_STREQ(xml_get_text(mail.get(), "nv/ui/name", ""), "ops@example.org");
  EXPECT_STREQ(xml_get_text(mail.get(), "nv/sendmail/emailto", ""), "ops@example.org");
  EXPECT_STREQ(xml_get_text(mail.get(), "content/good/enabled", ""), "false");
  const xml_obj* days = xml_find_child(mail.get(), "availability");
  ASSERT_NE(days, nullptr);
  EXPECT_EQ(xml_count_elements(days) + days->count, 7u);
  for (const char* d : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"})
    EXPECT_STREQ(xml_value_text(days, d), std::string(96, '1').c_str()) << d;
}

TEST_F(AlertToolPages, WizardAddsToAnAlertOrTakesOutOfAnIgnoringOne) {
  kx6_profile_obj* ignoring = add_profile(ignoring_profile, "Quiet", "<ignoremode>true</ignoremode>");
  ignoring->listing.insert(cfg_monitors().find(10).get());
  ignoring->listing.insert(cfg_monitors().find(11).get());
  for (const int64_t target : {profile_id, ignoring_profile}) {
    xml_set_value_at_path(vs->tree(), "wiz/newalert/items/u0", "10");
    xml_set_value_at_path(vs->tree(), "wiz/newalert/items/u1", "2");
    alert_wizard_init(vs, vs->tree(), 2, false, false);
    const reply r = call(alerts_newwiz_page, {{"page", "3"}, {"cmd", "create"}},
                         {{"wiz/newalert/profid", std::to_string(target)}});
    EXPECT_EQ(r.location, see + "list&");
  }
  xml_ptr added = file("config/alerts/" + std::to_string(profile_id) + ".x");
  ASSERT_TRUE(added);
  EXPECT_STREQ(xml_get_text(added.get(), "listing/u0", ""), "10");
  EXPECT_STREQ(xml_get_text(added.get(), "listing/u1", ""), "2");
  xml_ptr quiet = file("config/alerts/" + std::to_string(ignoring_profile) + ".x");
  ASSERT_TRUE(quiet);
  EXPECT_STREQ(xml_get_text(quiet.get(), "listing/u0", ""), "11");
  EXPECT_STREQ(xml_get_text(quiet.get(), "listing/u1", "none"), "none");
  // An unknown profile, or a missing value in mode 1, ends the wizard on the rejected page.
  const struct {
    cgi_fields posted;
    const char* why;
  } refused[] = {
      {{{"wiz/newalert/mode", "2"}, {"wiz/newalert/profid", "4242"}},
       "The alert profile no longer exists (it was deleted meanwhile), so the change was not saved"},
      {{{"wiz/newalert/mode", "1"}, {"wiz/newalert/nv/alertname", "x"}},
       "The alert wizard's choices are incomplete (a name, an address or the items are missing), so no alert was "
       "made"},
  };
  for (const auto& [posted, why] : refused) {
    xml_set_value_at_path(vs->tree(), "wiz/newalert/items/u0", "10");
    alert_wizard_init(vs, vs->tree(), std::stoul(posted[0].second), false, false);
    const reply r = call(alerts_newwiz_page, {{"cmd", "create"}}, posted);
    EXPECT_EQ(webtest::rejected_reason(r.location), why) << posted[0].second;
    EXPECT_EQ(xml_find_child(vs->tree(), "wiz"), nullptr);
  }
  EXPECT_EQ(cfg_profiles().count(), 2u);
}

TEST_F(AlertToolPages, WizardTargetsAreRouteNamesAndTheRightComesFirst) {
  const struct {
    const char *area, *action, *args, *location;
  } cases[] = {
      {"devices", "manage", "id=2&", "devices&action=manage&id=2&"},
      {"devices\r\nSet-Cookie: x=1", "manage", "id=2&", "alerts&action=list&id=2&"},
      {"devices", "man age", "", "alerts&action=list&"},
      {"devices", "manage", "id=2\r\nX: y", "devices&action=manage&"},
      {"devices", "manage", "id=2#top", "devices&action=manage&"},
      {"devices", "manage", nullptr, "devices&action=manage&"},
      {nullptr, "manage", "a=1&", "alerts&action=list&a=1&"},
  };
  for (const auto& c : cases) {
    xml_obj* wiz = xml_make_path(vs->tree(), "wiz/newalert");
    xml_set_value(wiz, "mode", "1");
    xml_obj* to = xml_make_path(wiz, "oncancel");
    if (c.area) xml_set_value(to, "area", c.area);
    if (c.action) xml_set_value(to, "action", c.action);
    if (c.args) xml_set_value(to, "args", c.args);
    const reply r = call(alerts_newwiz_page, {{"cancel", "1"}});
    EXPECT_EQ(r.location, "http://h/cfg/cgi?sid=77&area=" + std::string(c.location)) << (c.area ? c.area : "-");
    EXPECT_EQ(xml_find_child(vs->tree(), "wiz"), nullptr);
  }
  // Without the add right nothing changes, not even the set-up.
  const reply r = call(alerts_newwiz_page, {{"cmd", "new"}}, {{"wiz/newalert/mode", "1"}}, viewer);
  EXPECT_EQ(r.status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(xml_find_child(vs->tree(), "wiz"), nullptr);
}

// ---- alerts/cgen ----

class ContentGenPages : public AlertToolPages {
 protected:
  config_ref record;
  void SetUp() override {
    AlertToolPages::SetUp();
    record.reset(config_create_object(3899986, 5102));
    const std::string t =
        "<misc><id>5102</id><typeid>3899986</typeid><tags><t0><name>kept</name></t0></tags><generators>"
        "<generator><id>1</id><name>delta</name><value>d</value><separator>,</separator></generator>"
        "<generator><id>2</id><name>Bravo</name><value>b %capture[x]%</value></generator>"
        "<generator><id>3</id><name>charlie</name><value>c</value></generator>"
        "<generator><id>4</id><name>Alpha</name><value>a</value></generator></generators></misc>";
    ASSERT_TRUE(record->attach_tree(xml_parse(t.c_str()), true));
    cfg_singleton_set(3899986, record.get());
  }
  std::vector<std::string> names(const xml_obj* tree) const {
    std::vector<std::string> out;
    const xml_obj* list = xml_find_child(tree, "generators");
    for (const xml_item* it = list ? list->first : nullptr; it; it = it->next)
      if (it->is_element()) out.push_back(xml_get_text(it->child, "name", "(none)"));
    return out;
  }
};

TEST_F(ContentGenPages, EditsChangeTheCopyAndTheSaveWritesThemSorted) {
  load_templates();
  reply r = get(alerts_cgen_page, {});
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("<td class=\"value\">b %capture[x]%</td>"), std::string::npos) << r.body;
  // Delete positions 0 and 2 of four: the former 1 and 3 stay.
  r = call(alerts_cgen_page, {{"cmd", "del"}, {"n", "0"}}, {{"n", "2"}, {"n", "x"}, {"n", "9"}});
  EXPECT_EQ(r.location, see + "cgen&cmd=view&");
  const xml_obj* copy = xml_find_child(vs->tree(), "object");
  EXPECT_EQ(names(copy), (std::vector<std::string>{"Bravo", "Alpha"}));
  r = call(alerts_cgen_page, {{"cmd", "add"}, {"save", "true"}},
           {{"\\\\object//generators\\name", "Zulu <z>"}, {"object/generators/value", "z"}});
  EXPECT_EQ(r.location, see + "cgen&cmd=view&");
  r = call(alerts_cgen_page, {{"cmd", "edit"}, {"n", "1"}, {"apply", "true"}},
           {{"object/generators/name", "echo"}, {"object/generators/value", "e"}, {"object/generators/name", "no"}});
  EXPECT_EQ(r.location, see + "cgen&cmd=edit&n=1&");
  r = get(alerts_cgen_page, {{"cmd", "edit"}, {"n", "1"}});
  EXPECT_NE(r.body.find("id=\"name\" value=\"echo\""), std::string::npos) << r.body;
  // A position that names no generator shows the list.
  r = get(alerts_cgen_page, {{"cmd", "edit"}, {"n", "7"}});
  EXPECT_NE(r.body.find("id=\"rows\""), std::string::npos) << r.body;
  r = call(alerts_cgen_page, {{"cmd", "clone"}}, {{"n", "0"}});
  copy = xml_find_child(vs->tree(), "object");
  EXPECT_EQ(names(copy), (std::vector<std::string>{"Bravo", "echo", "Zulu <z>", "Bravo [cloned]"}));
  EXPECT_EQ(xml_get_text(record->tree(), "generators/generator/name", ""), std::string("delta")) << "not stored yet";

  r = call(alerts_cgen_page, {{"cmd", "view"}, {"save", "true"}, {"area", "alerts"}});
  EXPECT_EQ(r.location, see + "list&");
  xml_ptr stored = file("config/cgensettings.x");
  ASSERT_TRUE(stored);
  EXPECT_EQ(names(stored.get()), (std::vector<std::string>{"Bravo", "Bravo [cloned]", "echo", "Zulu <z>"}));
  std::set<std::string> ids;
  const xml_obj* list = xml_find_child(stored.get(), "generators");
  for (const xml_item* it = list->first; it; it = it->next) ids.insert(xml_get_text(it->child, "id", ""));
  EXPECT_EQ(ids.size(), 4u) << "every generator keeps an id of its own";
  EXPECT_EQ(ids.count("2"), 1u);
  EXPECT_EQ(ids.count("4"), 1u);
  EXPECT_STREQ(xml_get_text(stored.get(), "tags/t0/name", ""), "kept");
  EXPECT_EQ(xml_find_child(vs->tree(), "object"), nullptr);
}

TEST_F(ContentGenPages, AViewerSeesThePagesAndSavesNothing) {
  load_templates();
  EXPECT_EQ(get(alerts_cgen_page, {}, viewer).status, "HTTP/1.1 200 ok");
  const reply edit = get(alerts_cgen_page, {{"cmd", "edit"}, {"n", "1"}}, viewer);
  EXPECT_NE(edit.body.find("id=\"rows\""), std::string::npos) << "every command is a view";
  call(alerts_cgen_page, {{"cmd", "del"}, {"n", "0"}}, {}, viewer);
  call(alerts_cgen_page, {{"cmd", "view"}, {"save", "true"}, {"area", "alerts"}}, {}, viewer);
  EXPECT_FALSE(fs::exists(tmp.path + "/config/cgensettings.x"));
  EXPECT_EQ(names(xml_find_child(vs->tree(), "object")).size(), 4u);
  // A user with the rights on "alerts" but none on the named area saves nothing either.
  const reply r = call(alerts_cgen_page, {{"cmd", "view"}, {"save", "true"}, {"area", "users"}}, {}, plain);
  EXPECT_EQ(webtest::rejected_reason(r.location),
            "The account u3 may not change the content generators of the area users, so the change was not saved");
  EXPECT_FALSE(fs::exists(tmp.path + "/config/cgensettings.x"));
}

// ---- alerts/tokenlist ----

TEST_F(AlertToolPages, TokenListsNameEveryPartOfTheTokenTemplate) {
  load_templates();
  std::ifstream in(kx_test::source_path("web/templates/tokens.t"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> parts;
  const std::string all = text.str();
  // Each part opens with a line "[%name%]" or "[%name% dblparse=1]".
  for (size_t at = all.find("\n[%"); at != std::string::npos; at = all.find("\n[%", at + 1)) {
    const size_t end = all.find_first_of(" ]", at + 2);
    if (end != std::string::npos) parts.push_back(all.substr(at + 2, end - at - 2));
  }
  ASSERT_GT(parts.size(), 10u);
  const reply full = get(alerts_tokenlist_page, {{"area", "maints\"><x>"}});
  EXPECT_EQ(full.status, "HTTP/1.1 200 ok");
  EXPECT_NE(full.body.find("data-area=\"maints&quot;&gt;&lt;x&gt;\""), std::string::npos) << full.body;
  const reply dates = call(alerts_tokenlist_page, {}, {{"dateonly", "true"}});
  EXPECT_NE(dates.body.find("data-dateonly=\"true\""), std::string::npos) << dates.body;
  for (const std::string& p : parts) {
    EXPECT_NE(full.body.find("<td class=\"token\">" + p + "</td>"), std::string::npos) << p;
    // The date-only list: the tokens of the time now, which maintenance texts may use too.
    static const std::set<std::string> dated{"%year%", "%month%", "%monthtext%", "%monthtext3%", "%day%",
                                             "%week%", "%weekdaytext%", "%weekdaytext3%", "%hour%", "%minute%",
                                             "%date%", "%time%", "%rfc822date%"};
    const bool date = dated.count(p) > 0;
    EXPECT_EQ(dates.body.find("<td class=\"token\">" + p + "</td>") != std::string::npos, date) << p;
  }
}

}  // namespace
