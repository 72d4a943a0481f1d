// The maintenance schedule pages over a store in a temporary folder, with the recording task planner:
// the list's settings, add (a new schedule, its filled-in zone, a write that fails), edit (targets
// posted twice, action credentials of users who may not use them, "mode"), the internal schedule,
// clone (name, tags, credentials, the run state file) and delete (files and the task cancelled after
// the store's lock). Every redirect is compared whole; record files are read back from disk.
#include "web/pages/maintenance/maint_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/swmrg.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/maintenance_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/state_file.h"
#include "config/type_ids.h"
#include "harness/test_paths.h"
#include "tests/config/task_planner_fake.h"
#include "tests/web/cred_fixture.h"
#include "tests/web/form_post.h"
#include "tests/web/rejected_reason.h"
#include "web/pages/record_listings.h"
#include "web/server/tpl_registry.h"
#include "web/soap/soap_appliers.h"
#include "web/soap/soap_members.h"

namespace fs = std::filesystem;
using kx_test::task_planner_fake;

namespace {

constexpr int64_t device = 2, port_monitor = 10, disk_monitor = 11, schedule_id = 500, ada_cred = 2001,
                  bob_cred = 2002;
const std::string see = "http://h.example/cfg/cgi?sid=77&area=maints&action=";

// A daily one-hour window at 01:00 from 2023-11-14 on, in the machine's zone.
std::string schedule_text(int64_t id, const std::string& name, const std::string& extra = "",
                          const std::string& until = "<until><type>never</type></until>") {
  return "<maint><id>" + std::to_string(id) + "</id><typeid>3899987</typeid><nv><ui><name>" + name +
         "</name></ui><actiontype>wait</actiontype>" + extra + "</nv><type>daily</type><activefrom>1700000000"
         "</activefrom>" + until + "<start><hours>1</hours></start><duration><hours>1</hours></duration><daily>"
         "<recurrence>1</recurrence></daily><listing><u0>" + std::to_string(device) + "</u0></listing></maint>";
}

class MaintPages : public credtest::CredStore {
 protected:
  void SetUp() override {
    credtest::CredStore::SetUp();
    task_planner_fake::install();
    cfg_sessions().insert(&session_);  // the list built-ins find the session's lists through it
    task_planner_fake::clock() = 1700000000 + 86400;
    fs::create_directories(tmp_.path + "/config/maints");
    fs::create_directories(tmp_.path + "/state");
    config_ref d(config_create_object(config_typeid::device, device));
    ASSERT_TRUE(d->attach_tree(xml_parse("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>Dev</name></ui>"
                                         "</nv></device>"),
                               true));
    cfg_containers().insert(d.get());
    add_monitor(port_monitor, 1);
    add_monitor(disk_monitor, 1);
    add_cred(ada_cred, ada, "ada's", 1);
    add_cred(bob_cred, bob, "bob's", 1);
    add_schedule(schedule_text(schedule_id, "Nightly",
                               "<actions><i0><action>pause</action><creds>" + std::to_string(ada_cred) +
                                   "</creds></i0><i1><action>reboot</action><creds>" + std::to_string(ada_cred) +
                                   "</creds></i1></actions>") );
  }
  void TearDown() override {
    for (config_obj* m : cfg_maints().get_all()) static_cast<kx6_maintenance_obj*>(m)->listing.clear();
    cfg_maints().clear();
    cfg_containers().clear();
    cfg_singletons_clear();
    task_planner_fake::uninstall();
    credtest::CredStore::TearDown();
  }

  kx6_maintenance_obj* add_schedule(const std::string& text) {
    xml_ptr t(xml_parse(text.c_str()));
    const int64_t id = xml_get_int64(t.get(), "id", 0);
    config_ref r(config_create_object(config_typeid::maintenance, id));
    auto* m = static_cast<kx6_maintenance_obj*>(r.get());
    EXPECT_TRUE(m->attach_tree(t.release(), true)) << text;
    maint_targets_from_listing(m, m->tree());  // the store's load fills the targets
    EXPECT_TRUE(config_write_object_file(m->copy_for_save(), id));
    cfg_maints().insert(m);
    return m;
  }
  xml_ptr file(int64_t id) const {
    int64_t got = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    return config_read_object_file(tmp_.path + "/config/maints/" + std::to_string(id) + ".x", &got, &type, &error);
  }
  static std::vector<std::string> listing(const xml_obj* tree) {
    std::vector<std::string> out;
    const xml_obj* node = tree ? xml_find_child(tree, "listing") : nullptr;
    for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
      out.push_back(it->is_element() ? "<element>" : it->text);
    return out;
  }
  std::vector<int64_t> cancels() const {
    std::vector<int64_t> out;
    for (const auto& c : task_planner_fake::calls())
      if (c.op == "cancel") out.push_back(c.key);
    return out;
  }
  std::string state_of(int64_t id) const {
    std::ifstream in(tmp_.path + "/state/" + std::to_string(id) + ".state", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The id the next call of config_new_object_id gives.
  static int64_t next_id() {
    const int64_t now = config_new_object_id();
    return now + (int64_t(1) << 32);
  }
  kx6_maintenance_obj* stored(int64_t id) {
    config_ref r = cfg_maints().find(id);
    return static_cast<kx6_maintenance_obj*>(r.get());
  }
};

TEST_F(MaintPages, ListStoresItsSettingsAndRedirects) {
  credtest::reply r = call(cgi_maints_list, "GET", {{"page", "2"}});
  EXPECT_EQ(r.location(), see + "list&");
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/lists/maints/page", ""), "2");
  // A posted value counts when the query has none; the query wins when both have one.
  call(cgi_maints_list, "POST", {{"sort", "-nv/ui/name"}}, {{"sort", "x"}, {"pagesize", "7"}});
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/lists/maints/sort", ""), "-nv/ui/name");
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/lists/maints/pagesize", ""), "7");
  r = call(cgi_maints_list, "GET", {{"cancel", "true"}, {"page", "3"}});
  EXPECT_EQ(r.location(), "http://h.example/cfg/cgi?sid=77&area=self&action=config&");
  EXPECT_STREQ(xml_get_text(session_.tree(), "ui/lists/maints/page", ""), "3");
  // Nothing given: the page itself.
  r = call(cgi_maints_list, "GET", {});
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find(">Nightly</a>"), std::string::npos) << r.body();
}

TEST_F(MaintPages, AddStoresANewScheduleWithItsZoneAndTargetsOnce) {
  const int64_t fresh = next_id();
  credtest::reply r = call(cgi_maints_add, "GET", {});
  ASSERT_EQ(xml_get_int64(copy(), "id", 0), fresh);
  EXPECT_EQ(r.location(), see + "add&id=" + std::to_string(fresh) + "&");
  r = call(cgi_maints_add, "GET", {{"id", std::to_string(fresh)}});
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  // No targets yet: the tree the page loads is where they are picked.
  EXPECT_EQ(r.body().find("class=\"target\""), std::string::npos) << r.body();
  EXPECT_NE(r.body().find("<div id=\"tree-data\" data-sid=\"77\">"), std::string::npos) << r.body();
  r = call(cgi_maints_add, "POST", {{"id", std::to_string(fresh)}},
           {{"object/nv/ui/name", "Patch night"}, {"object/nv/actiontype", "wait"}, {"object/type", "daily"},
            {"object/activefrom", "1700000000"}, {"object/until/type", "never"}, {"object/start/hours", "2"},
            {"object/duration/minutes", "3"}, {"object/daily/recurrence", "1"}, {"object/listing/u", "2"},
            {"object/listing/u", "10"}, {"object/listing/u", "2"}, {"object/listing/u", "999"},
            {"object/tags/t0/name", "posted"}, {"object/id", "5"},
            {"object/nv/actions/i0/action", "pause"}, {"object/nv/actions/i0/creds", std::to_string(bob_cred)}});
  EXPECT_EQ(r.location(), see + "add&id=" + std::to_string(fresh) + "&");
  r = call(cgi_maints_add, "POST", {{"id", std::to_string(fresh)}, {"apply", "true"}});
  EXPECT_EQ(r.location(), see + "edit&id=" + std::to_string(fresh) + "&");
  ASSERT_NE(stored(fresh), nullptr);
  EXPECT_EQ(stored(fresh)->listing.count(), 2u) << "999 names nothing";
  xml_ptr f = file(fresh);
  ASSERT_TRUE(f);
  EXPECT_STREQ(xml_get_text(f.get(), "nv/actiontype", ""), "wait");
  EXPECT_STREQ(xml_get_text(f.get(), "nv/ui/name", ""), "Patch night");
  EXPECT_NE(xml_get_text(f.get(), "tz", "")[0], '\0') << "the record fills the machine's zone";
  EXPECT_EQ(listing(f.get()), (std::vector<std::string>{"2", "10"}));
  EXPECT_EQ(xml_find_child(f.get(), "tags"), nullptr) << "tags never come from the form";
  EXPECT_STREQ(xml_get_text(f.get(), "nv/actions/i0/creds", "(none)"), "") << "bob's credential is not ada's";
  // The window was planned under the schedule's id.
  const auto planned = task_planner_fake::schedules();
  ASSERT_FALSE(planned.empty());
  EXPECT_EQ(planned.back().key, fresh);
  EXPECT_EQ(planned.back().name, "maintdowait");
  // The saved schedule is no longer an add: its id leads to a fresh add.
  r = call(cgi_maints_add, "GET", {{"id", std::to_string(fresh)}});
  EXPECT_EQ(r.location(), see + "add&");
}

// A window field that does not read (the record would take it as 0 and plan another window) stores
// nothing: the form comes again saying which field and why, on add and on edit.
TEST_F(MaintPages, WindowFieldsThatDoNotReadStoreNothingAndSayWhy) {
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  const struct {
    const char* path;
    const char* value;
    const char* said;
  } cases[] = {
      {"object/start/hours", "25x", "Starts at hour: &quot;25x&quot; is not an hour from 0 to 23"},
      {"object/start/minutes", "60", "Starts at minute: &quot;60&quot; is not a minute from 0 to 59"},
      {"object/duration/minutes", "ten", "Lasts minutes: &quot;ten&quot; is not a number of minutes"},
      {"object/activefrom", "tomorrow", "Active from: &quot;tomorrow&quot; is not a date"},
      {"object/daily/recurrence", "0", "Every n days: &quot;0&quot; is not a number from 1 on"},
      {"object/until/date", "next year", "End date: &quot;next year&quot; is not a date"},
      {"object/activefrom", "0", "Active from: &quot;0&quot; is not a date"},
      // Missing where the window needs it: the record would take midnight, or one second.
      {"object/start/hours", "", "Starts at: no hour or minute is given, so the window has no start"},
      {"object/duration/hours", "", "Lasts: no hours or minutes are given, so the window has no length"},
      {"object/duration/hours", "0", "Lasts: no hours or minutes are given, so the window has no length"},
  };
  const std::string before = file(schedule_id) ? xml_get_text(file(schedule_id).get(), "start/hours", "") : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    call(cgi_maints_add, "GET", {});
    const int64_t fresh = xml_get_int64(copy(), "id", 0);
    cgi_fields post = {{"object/nv/actiontype", "wait"}, {"object/type", "daily"}, {"object/activefrom", "1700000000"},
                       {"object/until/type", "never"}, {"object/daily/recurrence", "1"}, {"object/start/hours", "2"},
                       {"object/duration/hours", "1"}};
    bool replaced = false;
    for (auto& [name, value] : post)
      if (name == c.path) value = c.value, replaced = true;
    if (!replaced) post.emplace_back(c.path, c.value);
    if (std::string(c.path) == "object/until/date")
      for (auto& [name, value] : post)
        if (name == "object/until/type") value = "date";
    credtest::reply r = call(cgi_maints_add, "POST", {{"id", std::to_string(fresh)}, {"save", "true"}}, post);
    EXPECT_EQ(r.status(), "HTTP/1.1 200 ok") << r.raw;
    EXPECT_NE(r.body().find(std::string("id=\"formerror\" role=\"alert\">Not saved. ") + c.said), std::string::npos)
        << r.body();
    // The refusal names the form's field at fault, for the page to show it beside it.
    const size_t named = r.body().find("data-field=\"");
    const std::string id = named == std::string::npos ? "" : r.body().substr(named + 12, r.body().find('"', named + 12) - named - 12);
    EXPECT_NE(r.body().find("name=\"" + std::string(c.path) + "\" id=\"" + id + "\""), std::string::npos) << id;
    EXPECT_FALSE(cfg_maints().contains(fresh));
    EXPECT_FALSE(fs::exists(tmp_.path + "/config/maints/" + std::to_string(fresh) + ".x"));
    // What was typed stays on the form.
    EXPECT_NE(r.body().find("value=\"" + std::string(c.value) + "\""), std::string::npos) << r.body();
    // The same on the stored schedule's form: its file stays as it was.
    call(cgi_maints_edit, "GET", {{"id", std::to_string(schedule_id)}});
    r = call(cgi_maints_edit, "POST", {{"id", std::to_string(schedule_id)}, {"apply", "true"}}, post);
    EXPECT_NE(r.body().find(c.said), std::string::npos) << r.body();
    EXPECT_STREQ(xml_get_text(file(schedule_id).get(), "start/hours", ""), before.c_str());
    call(cgi_maints_edit, "GET", {{"id", std::to_string(schedule_id)}, {"cancel", "true"}});
  }
  tpl_registry_reset();
}

// A window that runs the actions needs a start but no length: they run as it begins.
TEST_F(MaintPages, AWindowThatRunsTheActionsIsStoredWithoutALength) {
  call(cgi_maints_add, "GET", {});
  const int64_t fresh = xml_get_int64(copy(), "id", 0);
  credtest::reply r = call(cgi_maints_add, "POST", {{"id", std::to_string(fresh)}, {"save", "true"}},
                           {{"object/nv/actiontype", "doaction"}, {"object/type", "daily"},
                            {"object/activefrom", "1700000000"}, {"object/until/type", "never"},
                            {"object/daily/recurrence", "1"}, {"object/start/minutes", "30"}});
  EXPECT_EQ(r.location(), see + "list&") << r.raw;
  EXPECT_TRUE(cfg_maints().contains(fresh));
}

TEST_F(MaintPages, AddThatCannotWriteItsFileCancelsThePlannedWindow) {
  fs::remove_all(tmp_.path + "/config/maints");
  std::ofstream(tmp_.path + "/config/maints") << "not a folder";
  call(cgi_maints_add, "GET", {});
  const int64_t fresh = xml_get_int64(copy(), "id", 0);
  call(cgi_maints_add, "POST", {{"id", std::to_string(fresh)}},
       {{"object/nv/actiontype", "wait"}, {"object/type", "daily"}, {"object/activefrom", "1700000000"},
        {"object/until/type", "never"}, {"object/daily/recurrence", "1"}, {"object/start/hours", "2"},
        {"object/duration/hours", "1"}});
  task_planner_fake::reset_calls();
  credtest::reply r = call(cgi_maints_add, "POST", {{"id", std::to_string(fresh)}, {"save", "true"}});
  EXPECT_EQ(webtest::rejected_reason(r.location()),
            "The maintenance schedule's file could not be written (The system cannot write to the specified device), "
            "so the change was not saved");
  EXPECT_FALSE(cfg_maints().contains(fresh));
  ASSERT_EQ(task_planner_fake::schedules().size(), 1u);
  EXPECT_EQ(cancels().back(), fresh) << "the window of an unregistered schedule must not run";
  // A tree the record refuses plans nothing and needs no cancel.
  call(cgi_maints_add, "GET", {});
  const int64_t other = xml_get_int64(copy(), "id", 0);
  task_planner_fake::reset_calls();
  r = call(cgi_maints_add, "POST", {{"id", std::to_string(other)}, {"save", "true"}},
           {{"object/nv/actiontype", "nap"}, {"object/start/hours", "2"}, {"object/duration/hours", "1"}});
  EXPECT_EQ(webtest::rejected_reason(r.location()),
            "The settings given for the maintenance schedule were refused (one is missing or not a valid value), so "
            "the change was not saved");
  EXPECT_TRUE(task_planner_fake::schedules().empty());
  EXPECT_EQ(copy(), nullptr) << "the edit object is gone";
}

// Lines of the edit page: targets posted twice, credentials of another user, an emptied credential.
TEST_F(MaintPages, EditKeepsTargetsOnceAndOnlyUsableCredentials) {
  struct row {
    const char* what;
    int64_t as;
    std::string i0, i1;            // posted creds
    std::string want_i0, want_i1;  // stored creds
  };
  const std::string ada_c = std::to_string(ada_cred), bob_c = std::to_string(bob_cred);
  const row rows[] = {
      {"ops may use neither: i1 keeps ada's, i0 too", ops, ada_c, bob_c, ada_c, ada_c},
      {"ada may use her own; bob's falls back", ada, ada_c, bob_c, ada_c, ada_c},
      {"an empty credential goes; text is no id", ada, "", "x1", "", ""},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    const std::string id = std::to_string(schedule_id);
    credtest::reply r = call(cgi_maints_edit, "POST", {{"id", id}, {"clearvs", "object/listing"}},
                             {{"object/listing/u", "10"}, {"object/listing/u", "10"}, {"object/listing/u", "2"},
                              {"object/nv/actions/i0/creds", c.i0}, {"object/nv/actions/i1/creds", c.i1}},
                             c.as);
    EXPECT_EQ(r.location(), see + "edit&id=" + id + "&");
    r = call(cgi_maints_edit, "POST", {{"id", id}, {"save", "true"}}, {}, c.as);
    EXPECT_EQ(r.location(), see + "list&");
    xml_ptr f = file(schedule_id);
    ASSERT_TRUE(f);
    EXPECT_EQ(listing(f.get()), (std::vector<std::string>{"10", "2"}));
    EXPECT_EQ(xml_get_text(f.get(), "nv/actions/i0/creds", "(none)"), c.want_i0);
    EXPECT_EQ(xml_get_text(f.get(), "nv/actions/i1/creds", "(none)"), c.want_i1);
    // Put ada's credential back for the next row.
    cfg_maints().remove(schedule_id);
    add_schedule(schedule_text(schedule_id, "Nightly",
                               "<actions><i0><action>pause</action><creds>" + ada_c + "</creds></i0><i1><action>"
                               "reboot</action><creds>" + ada_c + "</creds></i1></actions>"));
  }
}

// A schedule renamed through SOAP while its page is open keeps that name: the page's save is
// refused, says why and shows the schedule as it is now.
TEST_F(MaintPages, ASaveFromACopyOlderThanTheScheduleIsRefusedWithANotice) {
  const std::string id = std::to_string(schedule_id);
  ASSERT_EQ(call(cgi_maints_edit, "GET", {{"id", id}}).status(), "HTTP/1.1 200 ok");
  xml_ptr def(xml_parse(schedule_text(schedule_id, "by soap").c_str()));
  ASSERT_TRUE(soap_edit_maintenance(def.get(), user(ada)));
  credtest::reply r = call(cgi_maints_edit, "POST", {{"id", id}, {"save", "true"}}, {{"object/nv/ui/name", "by page"}});
  EXPECT_EQ(r.location(), see + "edit&id=" + id + "&");
  EXPECT_STREQ(xml_get_text(file(schedule_id).get(), "nv/ui/name", ""), "by soap");
  EXPECT_STREQ(xml_get_text(stored(schedule_id)->tree(), "nv/ui/name", ""), "by soap");
  r = call(cgi_maints_edit, "GET", {{"id", id}});
  EXPECT_NE(r.body().find("Not saved: the maintenance schedule was changed elsewhere (on another page or through the "
                          "SOAP API)"),
            std::string::npos)
      << r.body();
  call(cgi_maints_edit, "POST", {{"id", id}, {"save", "true"}}, {{"object/nv/ui/name", "by page"}});
  EXPECT_STREQ(xml_get_text(file(schedule_id).get(), "nv/ui/name", ""), "by page");
  // A target added through SOAP while the page is open stays: the page posts its own list back.
  ASSERT_EQ(call(cgi_maints_edit, "GET", {{"id", id}}).status(), "HTTP/1.1 200 ok");
  ASSERT_TRUE(soap_maint_add_members({port_monitor}, schedule_id));
  r = call(cgi_maints_edit, "POST", {{"id", id}, {"save", "true"}}, {{"object/listing/u", std::to_string(device)}});
  EXPECT_EQ(r.location(), see + "edit&id=" + id + "&");
  EXPECT_TRUE(stored(schedule_id)->listing.contains(port_monitor));
  EXPECT_EQ(listing(file(schedule_id).get()),
            (std::vector<std::string>{std::to_string(device), std::to_string(port_monitor)}));
}

TEST_F(MaintPages, EditAnswersModeUnknownIdsAndCancel) {
  const std::string id = std::to_string(schedule_id);
  credtest::reply r = call(cgi_maints_edit, "GET", {{"id", id}, {"mode", "x"}});
  EXPECT_EQ(r.location(), see + "edit&id=" + id + "&");
  r = call(cgi_maints_edit, "GET", {{"id", id}, {"mode", ""}});
  EXPECT_EQ(r.status(), "HTTP/1.1 200 ok");
  EXPECT_NE(r.body().find("data-action=\"i1\""), std::string::npos) << r.body();
  // Each target posts itself again on save.
  EXPECT_NE(r.body().find("class=\"target\" data-id=\"2\"><td>Dev</td><td><input type=\"hidden\" "
                          "name=\"object/listing/u\" value=\"2\">"),
            std::string::npos)
      << r.body();
  r = call(cgi_maints_edit, "GET", {{"id", "77777"}});
  EXPECT_EQ(r.status(), "HTTP/1.1 404 Object not found");
  r = call(cgi_maints_edit, "GET", {{"id", id}, {"cancel", "true"}});
  EXPECT_EQ(r.location(), see + "list&");
  EXPECT_EQ(copy(), nullptr);
  // A refused tree leaves the stored schedule and its file as they were.
  call(cgi_maints_edit, "POST", {{"id", id}}, {{"object/nv/actiontype", "sleep"}});
  r = call(cgi_maints_edit, "POST", {{"id", id}, {"apply", "true"}});
  EXPECT_EQ(webtest::rejected_reason(r.location()),
            "The settings given for the maintenance schedule were refused (one is missing or not a valid value), so "
            "the change was not saved");
  EXPECT_STREQ(xml_get_text(file(schedule_id).get(), "nv/actiontype", ""), "wait");
  EXPECT_STREQ(xml_get_text(stored(schedule_id)->tree(), "nv/actiontype", ""), "wait");
}

TEST_F(MaintPages, CloneNamesCopiesRunStateAndDropsForeignCredentials) {
  add_schedule(schedule_text(600, " Weekend \t", "<actions><i0><action>pause</action><creds>" +
                                                     std::to_string(ada_cred) + "</creds></i0></actions>",
                             "<until><type>loop</type><loop><count>5</count></loop></until>") );
  xml_set_value_at_path(stored(600)->tree(), "tags/t0/name", "kept");
  ASSERT_EQ(state_of(600), "5");
  struct row {
    const char* what;
    int64_t as;
    bool state_there;  // a run state file of the new id exists already
    std::string name, creds, state;
    bool tags;
  };
  const row rows[] = {
      {"ada keeps tags and her credential", ada, false, "Weekend [cloned]", std::to_string(ada_cred), "5", true},
      {"ops loses both; an existing state file stays", ops, true, "Weekend [cloned]", "", "99", false},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    const int64_t fresh = next_id();
    if (c.state_there) {
      ASSERT_TRUE(state_file_write(fresh, "99"));
    }
    credtest::reply r = call(cgi_maints_clone, "POST", {}, {{"id", "600"}, {"id", "nope"}, {"id", "12345"}}, c.as);
    EXPECT_EQ(r.location(), see + "list&");
    ASSERT_NE(stored(fresh), nullptr);
    xml_ptr f = file(fresh);
    ASSERT_TRUE(f);
    EXPECT_EQ(xml_get_text(f.get(), "nv/ui/name", ""), c.name);
    EXPECT_EQ(xml_get_text(f.get(), "nv/actions/i0/creds", "(none)"), c.creds);
    EXPECT_EQ(xml_find_path(f.get(), "tags/t0", nullptr, nullptr, false) != nullptr, c.tags);
    EXPECT_NE(xml_find_child(f.get(), "tags"), nullptr);
    EXPECT_EQ(listing(f.get()), (std::vector<std::string>{"2"}));
    EXPECT_EQ(state_of(fresh), c.state);
    EXPECT_EQ(stored(fresh)->remaining, static_cast<uint32_t>(std::stoul(c.state)));
  }
  // An unnamed source gives "[cloned]" alone.
  add_schedule(schedule_text(700, ""));
  const int64_t fresh = next_id();
  call(cgi_maints_clone, "POST", {}, {{"id", "700"}});
  EXPECT_STREQ(xml_get_text(file(fresh).get(), "nv/ui/name", ""), "[cloned]");
}

TEST_F(MaintPages, CloneThatCannotWriteLeavesNoStateFileAndNoWindow) {
  add_schedule(schedule_text(600, "Runs", "", "<until><type>loop</type><loop><count>4</count></loop></until>"));
  fs::remove_all(tmp_.path + "/config/maints");
  std::ofstream(tmp_.path + "/config/maints") << "not a folder";
  const int64_t fresh = next_id();
  task_planner_fake::reset_calls();
  call(cgi_maints_clone, "POST", {}, {{"id", "600"}});
  EXPECT_FALSE(cfg_maints().contains(fresh));
  EXPECT_FALSE(fs::exists(tmp_.path + "/state/" + std::to_string(fresh) + ".state"));
  // The record's own replace of its task, then the cancel of the window it planned.
  EXPECT_EQ(task_planner_fake::ops(), (std::vector<std::string>{"forbid", "cancel", "schedule", "allow", "cancel"}));
  EXPECT_EQ(cancels(), (std::vector<int64_t>{fresh, fresh}));
}

TEST_F(MaintPages, DeleteRemovesFilesThenCancelsOutsideTheLock) {
  add_schedule(schedule_text(600, "Runs", "", "<until><type>loop</type><loop><count>4</count></loop></until>"));
  ASSERT_TRUE(fs::exists(tmp_.path + "/state/600.state"));
  task_planner_fake::reset_calls();
  // The cancel must come after the store's lock went: the planner checks that it can take it.
  static bool lock_free_at_cancel = false;
  config_task_planner_table().cancel = [](int64_t key) {
    // Another thread tries the write lock at once (the holder's own hold would be re-entrant).
    std::thread([] {
      lock_free_at_cancel = swmrg_wait_to_write(config_lock(), 0);
      if (lock_free_at_cancel) swmrg_done_writing(config_lock());
    }).join();
    task_planner_fake::calls().push_back({"cancel", "", nullptr, nullptr, nullptr, 0, 0, false, key});
    return true;
  };
  credtest::reply r = call(cgi_maints_del, "POST", {}, {{"id", "600"}, {"id", "500"}, {"id", "31337"}});
  EXPECT_EQ(r.location(), see + "list&");
  EXPECT_FALSE(fs::exists(tmp_.path + "/config/maints/600.x"));
  EXPECT_FALSE(fs::exists(tmp_.path + "/config/maints/500.x"));
  EXPECT_FALSE(fs::exists(tmp_.path + "/state/600.state"));
  EXPECT_TRUE(cfg_maints().get_all().empty());
  EXPECT_EQ(cancels(), (std::vector<int64_t>{600, 500}));
  EXPECT_TRUE(lock_free_at_cancel);
}

TEST_F(MaintPages, InternalScheduleEditsTheBackupTask) {
  config_ref root(config_create_object(config_typeid::internal_maint, 4242));
  ASSERT_TRUE(root->attach_tree(xml_parse("<maint><id>4242</id><typeid>3899980</typeid><nv><tasks><backup><enabled>"
                                          "true</enabled><loc>/old</loc><credid>1</credid></backup></tasks></nv>"
                                          "<tags><t0><name>t</name></t0></tags></maint>"),
                                true));
  cfg_singleton_set(config_typeid::internal_maint, root.get());
  credtest::reply r = call(cgi_maints_internal, "POST", {},
                           {{"object/nv/tasks/backup/credid", std::to_string(ada_cred)},
                            {"object/nv/tasks/backup/loc", "/srv/backup"}, {"object/tags/t0/name", "posted"}});
  EXPECT_EQ(r.location(), see + "internal&id=4242&");
  r = call(cgi_maints_internal, "GET", {});
  EXPECT_NE(r.body().find("value=\"/srv/backup\""), std::string::npos) << r.body();
  EXPECT_EQ(r.body().find("id=\"nobackup\""), std::string::npos) << "the backup is on";
  EXPECT_EQ(r.body().find(">" + std::to_string(ada_cred) + "</option>"), std::string::npos) << "no id for a name";
  r = call(cgi_maints_internal, "POST", {{"apply", "true"}});
  EXPECT_EQ(r.location(), see + "internal&id=4242&");
  int64_t got = 0;
  uint32_t type = 0;
  const char* error = nullptr;
  xml_ptr f = config_read_object_file(tmp_.path + "/config/internalmaint.x", &got, &type, &error);
  ASSERT_TRUE(f) << (error ? error : "");
  EXPECT_EQ(got, 4242);
  EXPECT_EQ(xml_get_text(f.get(), "nv/tasks/backup/credid", ""), std::to_string(ada_cred));
  EXPECT_STREQ(xml_get_text(f.get(), "nv/tasks/backup/loc", ""), "/srv/backup");
  EXPECT_STREQ(xml_get_text(f.get(), "tags/t0/name", ""), "t") << "tags stay the stored ones";
  r = call(cgi_maints_internal, "GET", {{"cancel", "true"}});
  EXPECT_EQ(r.location(), see + "list&");
  // Without the backup (as a new installation has it) both pages say that none is made and where
  // to set one.
  ASSERT_TRUE(root->attach_tree(xml_parse("<maint><id>4242</id><typeid>3899980</typeid><nv><tasks><rolllogs><enabled>"
                                          "true</enabled></rolllogs></tasks></nv></maint>"),
                                true));
  call(cgi_maints_internal, "GET", {{"cancel", "true"}});
  r = call(cgi_maints_internal, "GET", {});
  EXPECT_NE(r.body().find("id=\"nobackup\">No configuration backup is scheduled."), std::string::npos) << r.body();
  r = call(cgi_maints_list, "GET", {});
  EXPECT_NE(r.body().find("id=\"nobackup\">No configuration backup is scheduled"), std::string::npos) << r.body();
}

TEST(MaintListingDedupe, KeepsTheFirstOfEachId) {
  struct row {
    const char* tree;
    std::vector<std::string> want;
  };
  const row rows[] = {
      {"<m><listing><u>2</u><u>10</u><u>2</u><u>-3</u><u>-3</u></listing></m>", {"2", "10", "-3"}},
      {"<m><listing><u>x</u><u>x</u><u>7</u><u>07</u></listing></m>", {"x", "x", "7"}},
      {"<m><listing><a><u>1</u></a><u>1</u><u>1</u></listing></m>", {"<element>", "1"}},
      {"<m></m>", {}},
  };
  for (const row& c : rows) {
    xml_ptr t(xml_parse(c.tree));
    maint_listing_dedupe(t.get());
    std::vector<std::string> got;
    const xml_obj* l = xml_find_child(t.get(), "listing");
    for (const xml_item* it = l ? l->first : nullptr; it; it = it->next)
      got.push_back(it->is_element() ? "<element>" : it->text);
    EXPECT_EQ(got, c.want) << c.tree;
  }
  maint_listing_dedupe(nullptr);
}

}  // namespace

namespace {

// The form posted back as rendered stores the schedule as it was: the kind, the window's start and
// length, the chosen weekdays (check boxes), the targets (a device and a single monitor).
TEST_F(MaintPages, FormPostedAsRenderedStoresWhatWasStored) {
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  add_schedule("<maint><id>600</id><typeid>3899987</typeid><nv><ui><name>Weekly</name></ui><actiontype>wait"
               "</actiontype></nv><type>weekly</type><activefrom>2023/11/14,0:00</activefrom><until><type>never"
               "</type></until><start><hours>22</hours><minutes>30</minutes></start><duration><hours>3</hours>"
               "<minutes>15</minutes></duration><weekly><recurrence>1</recurrence><sunday>false</sunday><monday>"
               "true</monday><tuesday>false</tuesday><wednesday>true</wednesday><thursday>false</thursday><friday>"
               "false</friday><saturday>false</saturday></weekly><listing><u0>2</u0><u1>11</u1></listing></maint>");
  credtest::reply r = call(cgi_maints_edit, "GET", {{"id", "600"}});
  if (!r.location().empty()) r = call(cgi_maints_edit, "GET", {{"id", "600"}});
  ASSERT_EQ(r.status(), "HTTP/1.1 200 ok") << r.raw;
  const cgi_fields post = kx_test::form_post(r.body(), "maint");
  ASSERT_FALSE(post.empty()) << r.body();
  r = call(cgi_maints_edit, "POST", {{"id", "600"}, {"clearvs", "object/listing"}, {"save", "true"}}, post);
  EXPECT_EQ(r.location(), see + "list&");
  xml_ptr f = file(600);
  ASSERT_TRUE(f);
  const char* const paths[] = {"type", "activefrom", "start/hours", "start/minutes", "duration/hours",
                               "duration/minutes", "weekly/recurrence", "weekly/sunday", "weekly/monday",
                               "weekly/tuesday", "weekly/wednesday", "weekly/thursday", "weekly/friday",
                               "weekly/saturday", "until/type", "nv/actiontype"};
  const char* const want[] = {"weekly", "2023/11/14,0:00", "22", "30", "3", "15", "1", "false", "true",
                              "false", "true", "false", "false", "false", "never", "wait"};
  for (size_t i = 0; i < std::size(paths); ++i) EXPECT_STREQ(xml_get_text(f.get(), paths[i], "?"), want[i]) << paths[i];
  EXPECT_EQ(listing(f.get()), (std::vector<std::string>{"2", "11"}));
  tpl_registry_reset();
}

// The next window shows in the zone the schedule's hours are given in, with its offset, whatever the
// machine's zone: 01:00 in Los Angeles and in Tokyo, on the list and on the schedule's own form.
TEST_F(MaintPages, NextWindowShowsInTheSchedulesOwnZone) {
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  const std::string pacific = "<tz>3669691991</tz>", tokyo = "<tz>1949947981</tz>";
  std::string text = schedule_text(601, "Pacific");
  text.insert(text.find("<type>"), pacific);
  add_schedule(text);
  text = schedule_text(602, "Tokyo");
  text.insert(text.find("<type>"), tokyo);
  add_schedule(text);
  // The clock stands at 2023-11-15 22:13 UTC: 14:13 in Los Angeles, 07:13 the next day in Tokyo.
  credtest::reply r = call(cgi_maints_list, "GET", {});
  ASSERT_EQ(r.status(), "HTTP/1.1 200 ok") << r.raw;
  EXPECT_NE(r.body().find(">2023-11-16 01:00 (UTC-08:00)</td>"), std::string::npos) << r.body();
  EXPECT_NE(r.body().find(">2023-11-17 01:00 (UTC+09:00)</td>"), std::string::npos) << r.body();
  r = call(cgi_maints_edit, "GET", {{"id", "601"}});
  if (!r.location().empty()) r = call(cgi_maints_edit, "GET", {{"id", "601"}});
  ASSERT_EQ(r.status(), "HTTP/1.1 200 ok") << r.raw;
  EXPECT_NE(r.body().find(">2023-11-16 01:00 (UTC-08:00)</span>"), std::string::npos) << r.body();
  tpl_registry_reset();
}

}  // namespace
