// The alert pages over a store in a temporary folder: the profile list's settings, the profile form
// (new, edit, lists, deletions, the redirects after save), the action form (defaults, protected paths,
// the ".kx_log" rule, the external-process right, the modem ports), cloning, deleting and switching
// profiles, and the rejected edits when a record file cannot be written. Record files are read back
// with the record-file reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "alert_store.h"
#include "base/logger.h"
#include "base/xml.h"
#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/runtime_event_switches.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"
#include "tests/harness/log_tap.h"
#include "tests/web/form_post.h"
#include "tests/web/rejected_reason.h"
#include "tests/web/status_fixture.h"
#include "tests/web/web_test_support.h"
#include "web/pages/alerts/alert_action_pages.h"
#include "web/pages/alerts/alert_bulk_pages.h"
#include "web/pages/alerts/alert_profile_pages.h"
#include "web/server/access_refusal.h"
#include "web/server/tpl_registry.h"
#include "tests/web/page_look.h"
#include "tests/web/page_text.h"

namespace fs = std::filesystem;

namespace {

// The ids are fixed so that files and redirects can be predicted: 501 belongs to profile 500, and
// 601 and 602 belong to profile 600. Several tests write the same numbers out as literals, such as
// "config/alerts/501.x" and "edit&id=500&", so a change here has to be made there too.
constexpr int64_t profile_id = 500, log_action = 501, other_profile = 600, other_action = 601, program_action = 602;
// Common start of the redirects into the alerts area. The 77 is the session id that SetUp() gives
// to session(), so the two must change together. Tests append the action and its parameters,
// including the closing "&" the pages write.
const std::string see = "http://h/cfg/cgi?sid=77&area=alerts&action=";

using reply = webtest::page_reply;
using kx_test::add_profile;

// State lives in three places that the tests compare: the cfg_* collections in memory, the record
// files below tmp, and the copy being edited, which sits under "object" in the session's tree. A
// form page fills that copy when it is opened, posts change it, and "save" or "apply" carries it
// over into the record and its file, so the calls in a test depend on the ones before them.
class AlertPages : public kx_test::status_fixture {
 protected:
  // Stands in as the store root: records go to config/alerts and state files to state below it.
  // Profiles and actions share the one alerts folder, so their ids must not collide.
  kx_test::temp_folder tmp;
  kx6_user_obj* admin = nullptr;
  kx6_user_obj* plain = nullptr;  // alerts rights, no rights on "users"
  // The one session used by call(). Since its tree carries the open form from one request to the
  // next, a test that needs a fresh start has to cancel, save or free "object" first.
  kx6_viewstate_obj* vs = nullptr;

  // The folders and the store root have to be in place before the first add_action(), which writes
  // a record file at once. The profiles are added before their actions because add_action() links
  // an action only to a parent it can already find.
  void SetUp() override {
    fs::create_directories(tmp.path + "/config/alerts");
    fs::create_directories(tmp.path + "/state");
    config_set_store_root(tmp.path);
    // The device and the monitor on it are the objects the profiles watch: id 2 and id 10 turn up
    // in the "listing" tests, and their names in the watched rows as "Port on Device".
    kx6_group_obj* device = group(3899973, 2, "Device", nullptr);
    monitor(10, "Port", MONITOR_UP, device);
    admin = user(1, "", true);
    plain = user(3, "<alerts>15</alerts>");
    vs = session(77);
    cfg_sessions().insert(vs);  // the list built-ins find the session's lists through it
    add_profile(profile_id, "Web");
    add_action(log_action, 1000006, profile_id, "Log");
    add_profile(other_profile, "Other");
    add_action(other_action, 1000000, other_profile, "Mail");
    add_action(program_action, 1000010, other_profile, "Program");
  }
  // Undoes the global state SetUp() and the tests left: records, sessions, the store root and the
  // templates some tests load. Without it the next test would find this one's profiles, or a root
  // pointing into a folder that is gone.
  void TearDown() override {
    kx_test::clear_alert_records();
    cfg_sessions().clear();
    config_set_store_root(".");
    tpl_registry_reset();
    kx_test::status_fixture::TearDown();
  }

  // Builds an action from XML text, enters it in the collection and in its parent's members, and
  // writes its file. The name goes into the markup as it is, so it has to be valid XML text; extra
  // is placed beside "nv", not inside it, which is where tags, content and availability belong.
  // The parent's own file is not rewritten here.
  kx6_alert_obj* add_action(int64_t id, uint32_t type, int64_t parent, const std::string& name,
                            const std::string& extra = "") {
    config_ref r(config_create_object(type, id));
    auto* a = static_cast<kx6_alert_obj*>(r.get());
    const std::string t = "<alert><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) +
                          "</typeid><parentid>" + std::to_string(parent) + "</parentid><nv><ui><name>" + name +
                          "</name></ui></nv>" + extra + "</alert>";
    EXPECT_TRUE(a->attach_tree(xml_parse(t.c_str()), true));
    cfg_alerts().insert(a);
    // An unknown parent is passed over without a failure; the action is then in cfg_alerts() but
    // in no profile.
    if (config_ref p = cfg_profiles().find(parent)) static_cast<kx6_profile_obj*>(p.get())->alerts.insert(a);
    EXPECT_TRUE(config_write_object_file(a->copy_for_save(), id));
    return a;
  }

  // Runs a page handler directly as a request of the shared session. Without further arguments it
  // is a post with an empty body made by the administrator; pass false for post to open a form or
  // list the way a link does.
  reply call(cgi_handler h, const cgi_fields& query, const cgi_fields& body = {}, kx6_user_obj* who = nullptr,
             bool post = true) {
    return webtest::call_page(h, post ? "post" : "get", 2000, false, query, body, vs, who ? who : admin);
  }

  // The stored record file, or null.
  xml_ptr file(int64_t id) const {
    int64_t got = 0;
    uint32_t type = 0;
    const char* error = nullptr;
    // Reads from the disk and not from the collections, so a test sees what would survive a
    // restart. The result owns its tree: file(500).get() may be used within one expression, but a
    // pointer kept from it dangles once that expression ends.
    return config_read_object_file(tmp.path + "/config/alerts/" + std::to_string(id) + ".x", &got, &type, &error);
  }
  // Looks below tmp and not below the current store root, so it gives the same answer after a test
  // has moved the root.
  bool exists(const std::string& relative) const { return fs::exists(tmp.path + "/" + relative); }
  // Gives the direct children as "name=text" in their stored order, for example "u0=10", "u1=2". A
  // missing list and an empty one both give an empty vector, so a test that needs the list to be
  // absent has to use xml_find_child() instead.
  static std::vector<std::string> values(const xml_obj* tree, const char* list) {
    std::vector<std::string> out;
    const xml_obj* node = xml_find_child(tree, list);
    for (const xml_item* it = node ? node->first : nullptr; it; it = it->next)
      out.push_back(std::string(it->name) + "=" + (it->is_element() ? "<element>" : it->text));
    return out;
  }
  // The id a redirect carries after "id=" (0 when none).
  static int64_t id_in(const std::string& location, const char* key = "id=") {
    const size_t at = location.find(key);
    return at == std::string::npos ? 0 : std::strtoll(location.c_str() + at + std::strlen(key), nullptr, 10);
  }
};

// The list pages keep sorting and paging in the session under "ui/lists/alerts" and answer with a
// redirect, so the address shown afterwards no longer carries the settings.
TEST_F(AlertPages, ListSettingsAreStoredAndRedirect) {
  reply r = call(alerts_list_page, {}, {{"sort", "-nv/ui/name"}, {"page", "2"}});
  EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(r.location, see + "list&");
  EXPECT_STREQ(xml_get_text(vs->tree(), "ui/lists/alerts/sort", ""), "-nv/ui/name");
  EXPECT_STREQ(xml_get_text(vs->tree(), "ui/lists/alerts/page", ""), "2");
  // The query's value wins over the posted one.
  call(alerts_list_page, {{"pagesize", "5"}}, {{"pagesize", "9"}}, nullptr, false);
  // The two requests differ only in where the value comes from: 5 stands in the query and 9 in the
  // body, and 5 is what the session keeps.
  EXPECT_STREQ(xml_get_text(vs->tree(), "ui/lists/alerts/pagesize", ""), "5");
  // Cancel goes to the configuration page after storing what came with it.
  r = call(alerts_list_page, {{"cancel", "true"}, {"sort", "nv/ui/enabled"}}, {}, nullptr, false);
  // The target lies in the area "self", not "alerts", so the shared prefix does not fit and the
  // address is written out.
  EXPECT_EQ(r.location, "http://h/cfg/cgi?sid=77&area=self&action=config&");
  EXPECT_STREQ(xml_get_text(vs->tree(), "ui/lists/alerts/sort", ""), "nv/ui/enabled");
  // The sublist keeps credlist whatever its value.
  r = call(alerts_sublist_page, {{"credlist", "false"}, {"page", "1"}}, {}, nullptr, false);
  // Only the presence of credlist counts: "false" comes back as "true", while the request below,
  // which lacks the field, gets a redirect without it.
  EXPECT_EQ(r.location, see + "sublist&credlist=true&");
  r = call(alerts_sublist_page, {{"page", "1"}}, {}, nullptr, false);
  EXPECT_EQ(r.location, see + "sublist&");
}

TEST_F(AlertPages, PagesRenderTheStoreEncoded) {
  // The registry is emptied before loading, so the pages are rendered from the templates in the
  // source folder alone. Tests that look only at redirects and records do without this step.
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  add_profile(700, "A&lt;b&gt;\"");
  // Written straight into the session so that the sort text holds a quote and angle brackets. Put
  // unencoded into the data-sort attribute, it would end the attribute and open an element of its
  // own.
  xml_set_value_at_path(vs->tree(), "ui/lists/alerts/sort", "nv/ui/name\"><x>");
  reply r = call(alerts_list_page, {}, {}, nullptr, false);
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  // The quote appears as &quot; and there is no "&amp;lt;", so the name is encoded exactly once on
  // its way into the page.
  EXPECT_NE(r.body.find(">A&lt;b&gt;&quot;</a>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(">Web</a>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(">Page 1 of 1</p>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("data-sort=\"nv/ui/name&quot;&gt;&lt;x&gt;\""), std::string::npos) << r.body;
  // Looks through the whole page and not just the attribute, so the text may not slip out
  // unencoded at another place either.
  EXPECT_EQ(r.body.find("<x>"), std::string::npos);
  r = call(alerts_sublist_page, {}, {}, nullptr, false);
  EXPECT_EQ(r.body.find("<html"), std::string::npos) << "a fragment";
  EXPECT_NE(r.body.find(">Web</a>"), std::string::npos) << r.body;
  // The profile form lists its action with its kind, the action form its kind's fields.
  r = call(alerts_edit_page, {{"id", std::to_string(profile_id)}}, {}, nullptr, false);
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("<td class=\"type\">Line in a log file</td>"), std::string::npos) << r.body;
  // No monitor is listed in the page: it is picked in the walk of the containers. Not watched yet.
  EXPECT_NE(r.body.find("<select id=\"pick-monitor\"><option value=\"\">(choose one)</option></select>"),
            std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<div class=\"monpick\" data-for=\"pick-monitor\" data-sid=\"77\" data-root=\""), std::string::npos) << r.body;
  // Monitor 10 exists in the store, yet it has no row, because rows stand for what the profile
  // watches and not for what could be chosen.
  EXPECT_EQ(r.body.find("<tr class=\"target\" data-id=\"10\">"), std::string::npos) << r.body;
  // Without a stored ignore mode the form posts "false": the listing stays an inclusion list.
  EXPECT_NE(r.body.find("name=\"object/ignoremode\" value=\"false\">"), std::string::npos) << r.body;
  // Without "save" or "apply" the 10 goes only into the session's copy. The next opening renders
  // from that copy, which is why the row appears although the stored profile has not changed.
  call(alerts_edit_page, {{"id", std::to_string(profile_id)}}, {{"object/listing/u", "10"}});
  r = call(alerts_edit_page, {{"id", std::to_string(profile_id)}}, {}, nullptr, false);
  EXPECT_NE(r.body.find("<tr class=\"target\" data-id=\"10\">"), std::string::npos) << "watched now\n" << r.body;
  r = call(alerts_edit_page, {{"id", std::to_string(log_action)}}, {}, nullptr, false);
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  EXPECT_NE(r.body.find("name=\"object/nv/file\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(">Kind: Line in a log file</p>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<h1 id=\"heading\">Action: Log</h1>"), std::string::npos) << r.body;
}

// Follows a profile from the empty form to its file: opening creates it in the session, a first
// post fills it in, and a second request saves it and moves on to the form for an action.
TEST_F(AlertPages, NewProfileSavesItsListsAndLeadsToTheActionForm) {
  reply r = call(alerts_new_page, {}, {}, nullptr, false);
  // The new id is handed out by the page, so the test reads it from the session's copy. The later
  // requests must carry it to be taken as belonging to the open form.
  const int64_t fresh = xml_get_int64(vs->tree(), "object/id", 0);
  ASSERT_NE(fresh, 0);
  EXPECT_EQ(r.status, "HTTP/1.1 200 ok");
  // The post mixes valid entries with ones that must have no effect: monitor 10 twice, the unknown
  // object 999, an action that belongs to another profile, a tag and a different id. All of them
  // arrive under repeated or numbered field names.
  r = call(alerts_new_page, {{"id", std::to_string(fresh)}},
           {{"object/nv/ui/name", "Web2"}, {"object/listing/u", "10"}, {"object/listing/u", "2"},
            {"object/listing/u", "10"}, {"object/listing/u", "999"}, {"object/col/u0", std::to_string(other_action)},
            {"object/tags/t0/name", "posted"}, {"object/id", "5"}});
  EXPECT_EQ(r.location, see + "new&id=" + std::to_string(fresh) + "&");
  // Saving and choosing a kind of action come in one request with an empty body. What is stored
  // therefore comes from the session, as the earlier post left it.
  r = call(alerts_new_page, {{"id", std::to_string(fresh)}, {"save", "true"}, {"add", "1000000"}});
  EXPECT_EQ(r.status, "HTTP/1.1 303 Data elsewhere");
  EXPECT_EQ(r.location, see + "add&parent=" + std::to_string(fresh) + "&typeid=1000000&");
  xml_ptr f = file(fresh);
  ASSERT_TRUE(f);
  EXPECT_STREQ(xml_get_text(f.get(), "nv/ui/name", ""), "Web2");
  // From the posted 10, 2, 10, 999 the repeated 10 and the unknown 999 drop out, and the rest is
  // numbered afresh in the order of first appearance: u0=10, u1=2.
  EXPECT_EQ(values(f.get(), "listing"), (std::vector<std::string>{"u0=10", "u1=2"}));
  EXPECT_EQ(values(f.get(), "col"), std::vector<std::string>{}) << "another profile's action is not entered";
  EXPECT_EQ(xml_find_child(f.get(), "tags"), nullptr);
  EXPECT_TRUE(cfg_profiles().contains(fresh));
  // A successful save drops the session's copy, so the next form does not start from an edit that
  // is already stored.
  EXPECT_EQ(xml_find_child(vs->tree(), "object"), nullptr);

  // "add" with a letter leads to the list; an empty one to the action form of typeid 0.
  for (const auto& [add, want] : {std::pair<std::string, std::string>{"10x", see + "list&"}, {"", "add&parent="}}) {
    // Opening without an id makes another profile, so neither round depends on the one before.
    call(alerts_new_page, {}, {}, nullptr, false);
    const int64_t id = xml_get_int64(vs->tree(), "object/id", 0);
    r = call(alerts_new_page, {{"id", std::to_string(id)}, {"apply", "true"}, {"add", add}});
    // Searched as a part of the address and not compared whole, since the second case has the new
    // profile's id after "parent=". With "10x" the value is refused as a whole; its leading 10 is
    // not used.
    EXPECT_NE(r.location.find(want), std::string::npos) << add << " " << r.location;
  }
  // The id of a stored profile starts afresh.
  r = call(alerts_new_page, {{"id", std::to_string(profile_id)}}, {}, nullptr, false);
  // The redirect carries no id: an id already in the store cannot be opened as a new profile, as
  // that could overwrite it when saved.
  EXPECT_EQ(r.location, see + "new&");
}

// Covers the profile form's side effects: deletion of member actions, removal of repeated
// listings, protected tags and the order in which the parameters decide where a save leads.
TEST_F(AlertPages, ProfileEditDeletesDedupesAndRedirectsByTheFirstRule) {
  // "del" without the delete right is ignored.
  reply r = call(alerts_edit_page, {{"id", std::to_string(profile_id)}}, {{"del", std::to_string(log_action)}}, plain);
  EXPECT_EQ(r.location, see + "edit&id=500&");
  EXPECT_TRUE(cfg_alerts().contains(log_action));
  // With it the action and its files go at once.
  std::ofstream(tmp.path + "/state/" + std::to_string(log_action) + ".state") << "x";
  // The field "//del" is accepted as "del", which is what removes action 501, while "x1" is no id
  // and is passed over. The request has no "save": deleting does not wait for one.
  r = call(alerts_edit_page, {{"id", std::to_string(profile_id)}}, {{"//del", std::to_string(log_action)}, {"del", "x1"}});
  EXPECT_FALSE(cfg_alerts().contains(log_action));
  EXPECT_FALSE(exists("config/alerts/501.x"));
  EXPECT_FALSE(exists("state/501.state"));
  // The file has to be there before its "col" is looked at, because values() would give the same
  // empty list for a profile without a file.
  ASSERT_TRUE(file(profile_id));
  EXPECT_EQ(values(file(profile_id).get(), "col"), std::vector<std::string>{});

  // Each row gives parameters that compete, and the first usable one in the order test, add,
  // child, childtag, apply decides. A value that is not a number is skipped: "1a" for test leaves
  // the choice to add, and "x" for add leaves it to child, where -3 is accepted. With none of them
  // a save leads to the list.
  struct Case {
    cgi_fields query;
    std::string want;
  } cases[] = {
      {{{"test", "12"}, {"add", "1"}}, "test&id=12&"},
      {{{"test", "1a"}, {"add", "1000006"}}, "add&parent=500&typeid=1000006&"},
      {{{"add", "x"}, {"child", "-3"}}, "edit&id=-3&"},
      {{{"childtag", "9"}}, "tags&id=9&"},
      {{{"apply", "true"}}, "edit&id=500&"},
      {{}, "list&"},
  };
  for (const Case& c : cases) {
    cgi_fields q = c.query;
    q.push_back({"id", "500"});
    // The row about "apply" must not also save, or it would not show where apply alone leads.
    if (!cgi_field_find("apply", q)) q.push_back({"save", "true"});
    // Every round posts the same monitor twice and a tag, so the checks after the loop also show
    // that repeated saves add nothing up: after six rounds the listing is still the single entry
    // u0=10.
    r = call(alerts_edit_page, q, {{"object/listing/u", "10"}, {"object/listing/u", "10"}, {"object/tags/t", "x"}});
    EXPECT_EQ(r.location, see + c.want);
  }
  xml_ptr f = file(profile_id);
  EXPECT_EQ(values(f.get(), "listing"), std::vector<std::string>{"u0=10"});
  EXPECT_EQ(xml_find_child(f.get(), "tags"), nullptr);
  EXPECT_EQ(call(alerts_edit_page, {{"id", "999"}}, {}, nullptr, false).status, "HTTP/1.1 404 Object not found");
  // Cancel drops the copy.
  call(alerts_edit_page, {{"id", "500"}}, {{"object/nv/ui/name", "changed"}});
  r = call(alerts_edit_page, {{"id", "500"}, {"cancel", "true"}}, {}, nullptr, false);
  EXPECT_EQ(r.location, see + "list&");
  EXPECT_EQ(xml_find_child(vs->tree(), "object"), nullptr);
  // Read from the file, to show that the posted name "changed" stayed in the session's copy and
  // was dropped along with it.
  EXPECT_STREQ(xml_get_text(file(profile_id).get(), "nv/ui/name", ""), "Web");
}

// An action's life at its start: opening with a parent and a kind creates it with defaults in the
// session, and saving registers it, writes its file and enters it in the profile's file.
TEST_F(AlertPages, NewActionTakesItsDefaultsAndJoinsItsProfile) {
  reply r = call(alerts_add_page, {{"parent", "500"}, {"typeid", "1000000"}}, {}, nullptr, false);
  const int64_t id = xml_get_int64(vs->tree(), "object/id", 0);
  // The first request only creates the action and redirects to an address with its id. Reloading
  // that address reopens the same action and does not make a second one.
  EXPECT_EQ(r.location, see + "add&id=" + std::to_string(id) + "&");
  // The post also tries to move the action to profile 600, to set a tag and to name a credential
  // the user has no access to. The checks below find the address stored and the other three
  // dropped.
  r = call(alerts_add_page, {{"id", std::to_string(id)}, {"save", "true"}},
           {{"object/nv/sendmail/emailto", "ops@example.org"}, {"object/tags/t0/name", "x"},
            {"object/parentid", "600"}, {"object/nv/cred/alerting", "4242"}});
  EXPECT_EQ(r.location, see + "edit&id=500&");
  xml_ptr f = file(id);
  ASSERT_TRUE(f);
  EXPECT_STREQ(xml_get_text(f.get(), "parentid", ""), "500");
  EXPECT_STREQ(xml_get_text(f.get(), "nv/sendmail/emailto", ""), "ops@example.org");
  EXPECT_STREQ(xml_get_text(f.get(), "availability/monday", ""), std::string(96, '1').c_str());
  EXPECT_STREQ(xml_get_text(f.get(), "nv/sendsubject", ""), "true");
  EXPECT_STRNE(xml_get_text(f.get(), "content/bad/subject", ""), "");
  // "1-" is an open range: the action runs on the first failure in a row and on those after it, as
  // the hint in its form explains.
  EXPECT_STREQ(xml_get_text(f.get(), "alertmap", ""), "1-");
  EXPECT_EQ(xml_find_child(f.get(), "tags"), nullptr);
  EXPECT_EQ(xml_find_value(xml_find_child(xml_find_child(f.get(), "nv"), "cred"), "alerting"), nullptr)
      << "a credential the user may not use is not stored";
  // Saving the action rewrites its profile's file too, with the new member behind the one already
  // there.
  EXPECT_EQ(values(file(profile_id).get(), "col"),
            (std::vector<std::string>{"u0=" + std::to_string(log_action), "u1=" + std::to_string(id)}));
  EXPECT_TRUE(cfg_alerts().contains(id));

  // Requests that lead back to the list, creating nothing.
  const cgi_fields to_list[] = {{{"parent", "50a"}, {"typeid", "1000000"}},
                                {{"parent", "500"}, {"typeid", "1000014"}},
                                {{"parent", "500"}, {"typeid", "3899990"}},
                                {{"typeid", "1000000"}},
                                {{"id", "12345"}}};
  // These are a parent that is not a number, a typeid that is no kind of action, the typeid of a
  // profile, a missing parent, and an id that is neither open in the session nor stored.
  for (const cgi_fields& q : to_list) {
    r = call(alerts_add_page, q, {}, nullptr, false);
    EXPECT_EQ(r.location, see + "list&") << q[0].first << "=" << q[0].second;
    // A refused request must not leave a half-made action in the session, where a later save could
    // pick it up.
    EXPECT_EQ(xml_find_child(vs->tree(), "object"), nullptr);
  }
  // A parent deleted before the save is a rejected edit.
  call(alerts_add_page, {{"parent", "4040"}, {"typeid", "1000006"}}, {}, nullptr, false);
  // No profile 4040 was ever added, which has the same effect as one deleted in between: the
  // parent is looked up when the action is saved, so the form itself still opens.
  const int64_t orphan = xml_get_int64(vs->tree(), "object/id", 0);
  r = call(alerts_add_page, {{"id", std::to_string(orphan)}, {"save", "true"}});
  EXPECT_EQ(webtest::rejected_reason(r.location),
            "The alert profile no longer exists (it was deleted meanwhile), so the change was not saved");
  EXPECT_FALSE(cfg_alerts().contains(orphan));
  EXPECT_FALSE(exists("config/alerts/" + std::to_string(orphan) + ".x"));
}

// An action's form says beside its failures what they mean and how an open range reads.
TEST_F(AlertPages, TheActionFormSaysWhatItsFailuresMean) {
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  const reply r = call(alerts_edit_page, {{"id", std::to_string(log_action)}}, {}, nullptr, false);
  // The expected text is everything found under that class, so a second hint anywhere in the form
  // would fail here as well.
  EXPECT_EQ(webtest::texts_of(r.body, "field-hint"),
            "The failures in a row it runs on: numbers and ranges; \"1-\" means all of them from the first on.\n")
      << r.body;
  const nlohmann::json seen = webtest::page_look({{"alert-action-form", r.body, "", {".field-hint"}}});
  // A null result means there was no rendered page to measure. Only the layout check is skipped
  // then; the wording has been checked above.
  if (!seen.is_null()) {
    EXPECT_TRUE(webtest::within_screen(seen, "alert-action-form", ".field-hint")) << seen.dump();
  }
}

TEST_F(AlertPages, TextLogFileNamesEndInTheLogExtension) {
  // The ending is compared with case and is added, never exchanged: "alerts.KX_LOG" gets a second
  // one and "alerts.txt" becomes "alerts.txt.kx_log". An empty name becomes the bare ending.
  const std::pair<const char*, const char*> cases[] = {
      {"alerts", "alerts.kx_log"},       {"alerts.kx_log", "alerts.kx_log"}, {"alerts.txt", "alerts.txt.kx_log"},
      {"alerts.KX_LOG", "alerts.KX_LOG.kx_log"}, {"", ".kx_log"},
  };
  for (const auto& [posted, want] : cases) {
    call(alerts_add_page, {{"parent", "500"}, {"typeid", "1000006"}}, {}, nullptr, false);
    const int64_t id = xml_get_int64(vs->tree(), "object/id", 0);
    call(alerts_add_page, {{"id", std::to_string(id)}}, {{"object/nv/file", posted}});
    // Checked in the session without a save, since the name is completed when it is posted. The
    // "?" would tell a missing value from an empty one.
    EXPECT_STREQ(xml_get_text(vs->tree(), "object/nv/file", "?"), want) << posted;
  }
}

// An external process action can be set up by adding, editing or cloning, and each way has to
// refuse an account without the add right on users. After every refusal the session or the store
// must be as it was.
TEST_F(AlertPages, ExternalProcessNeedsTheAddRightOnUsers) {
  // The event switches are turned on so that the refusals reach the log; the reset further down
  // takes them back before the permitted requests.
  const std::vector<uint8_t> on(runtime_event_switch_count, 1);
  runtime_event_switches_publish(on.data(), on.size());
  // Each refusal is logged once, with the account and the action.
  const auto logged_once = [&](kx_test::log_tap& log, const char* action) {
    // Exactly one line is wanted, so a page that checked the right at two places and logged both
    // times would fail.
    EXPECT_EQ(log.count("access attempt failed"), 1u) << log.text.str();
    EXPECT_TRUE(log.has(std::string("account(") + access_account_name(plain) + ") area(alerts) action(" + action +
                        ") missing(The account " + access_account_name(plain) +
                        " may not set up or run an external process alert action"))
        << log.text.str();
  };
  reply r;
  {
    // Each tap lives in a block of its own, so its count covers a single request and starts from
    // nothing.
    kx_test::log_tap log(service_logger());
    r = call(alerts_add_page, {{"parent", "500"}, {"typeid", "1000010"}}, {}, plain, false);
    logged_once(log, "add");
  }
  EXPECT_EQ(r.status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(xml_find_child(vs->tree(), "object"), nullptr);
  {
    kx_test::log_tap log(service_logger());
    // The action is saved without having been opened before, to show that the right is checked on
    // this way in as well and not only when the form is shown.
    r = call(alerts_edit_page, {{"id", std::to_string(program_action)}, {"save", "true"}}, {}, plain);
    logged_once(log, "edit");
  }
  EXPECT_EQ(r.status, "HTTP/1.1 403 Access Forbidden");
  EXPECT_EQ(xml_find_child(vs->tree(), "object"), nullptr);
  // A copy sets one up too: the profile holding it, or the action itself into another profile.
  const struct {
    const char* what;
    cgi_fields query, body;
  } clones[] = {
      {"the profile holding it", {}, {{"id", std::to_string(other_profile)}}},
      {"the action", {{"id", std::to_string(other_profile)}}, {{"id", std::to_string(program_action)}}},
  };
  // With no id in the query the posted id names a profile to copy with its actions; with one, the
  // query names the receiving profile and the body the action to copy.
  for (const auto& c : clones) {
    SCOPED_TRACE(c.what);
    const size_t profiles = cfg_profiles().count(), actions = cfg_alerts().count();
    kx_test::log_tap log(service_logger());
    r = call(alerts_clone_page, c.query, c.body, plain);
    logged_once(log, "clone");
    EXPECT_EQ(r.status, "HTTP/1.1 403 Access Forbidden");
    EXPECT_NE(r.body.find("may not set up or run an external process alert action"), std::string::npos) << r.body;
    // Profile 600 also holds a mail action that the account may copy. Unchanged counts show that
    // nothing was copied before the refusal, not even that one.
    EXPECT_EQ(cfg_profiles().count(), profiles);
    EXPECT_EQ(cfg_alerts().count(), actions);
  }
  runtime_event_switches_reset();
  // Copies of the others are made as ever.
  r = call(alerts_clone_page, {{"id", std::to_string(other_profile)}}, {{"id", std::to_string(other_action)}}, plain);
  // The same account clones the mail action into the same profile, so the refusals above depend on
  // the kind of action and not on cloning itself.
  EXPECT_EQ(r.location, see + "edit&id=" + std::to_string(other_profile) + "&");
  // The administrator may.
  r = call(alerts_add_page, {{"parent", "500"}, {"typeid", "1000010"}}, {}, nullptr, false);
  EXPECT_NE(r.location.find("add&id="), std::string::npos) << r.location;
}

// Edits an action in steps: a post without save, then apply, then save, then cancel, to show where
// each leads and which posted paths never reach the record.
TEST_F(AlertPages, ActionEditKeepsProtectedPathsAndRedirects) {
  add_action(700, 1000006, profile_id, "Second", "<tags><t0><name>kept</name></t0></tags>");
  reply r = call(alerts_edit_page, {{"id", "700"}},
                 {{"object/nv/file", "x"}, {"object/parentid", "600"}, {"object/tags/t0/name", "posted"}});
  EXPECT_EQ(r.location, see + "edit&id=700&");
  // The body is empty, so what apply writes is the session's copy with the changes of the post
  // before it.
  r = call(alerts_edit_page, {{"id", "700"}, {"apply", "true"}});
  EXPECT_EQ(r.location, see + "edit&id=700&");
  xml_ptr f = file(700);
  EXPECT_STREQ(xml_get_text(f.get(), "nv/file", ""), "x.kx_log");
  EXPECT_STREQ(xml_get_text(f.get(), "parentid", ""), "500");
  // A stored tag is neither replaced by the posted one nor lost. For a new action the same
  // protection means that no tags are written at all.
  EXPECT_STREQ(xml_get_text(f.get(), "tags/t0/name", ""), "kept");
  r = call(alerts_edit_page, {{"id", "700"}, {"save", "true"}});
  // Unlike apply, which stays on the action's form, save and cancel return to the form of the
  // profile the action belongs to.
  EXPECT_EQ(r.location, see + "edit&id=500&");
  r = call(alerts_edit_page, {{"id", "700"}, {"cancel", "true"}}, {}, nullptr, false);
  EXPECT_EQ(r.location, see + "edit&id=500&");
  // A copy the record refuses (its kind changed in the session) is a rejected edit.
  call(alerts_edit_page, {{"id", "700"}}, {}, nullptr, false);
  // Changes the session's copy behind the page's back: it now claims 1000000 while the record is
  // 1000006. The record must refuse a copy of another kind, and its own type has to stay as it
  // was.
  xml_set_value(xml_find_child(vs->tree(), "object"), "typeid", "1000000");
  r = call(alerts_edit_page, {{"id", "700"}, {"save", "true"}});
  EXPECT_EQ(webtest::rejected_reason(r.location),
            "The settings given for the alert action were refused (one is missing or not a valid value), so the "
            "change was not saved");
  EXPECT_EQ(cfg_alerts().find(700)->type_id(), 1000006u);
}

// The modem form needs the list of ports, which is gathered as an event of the session when the
// form is first opened and kept there while the form is in use.
TEST_F(AlertPages, ModemFormsListThePortsOncePerOpening) {
  call(alerts_add_page, {{"parent", "500"}, {"typeid", "1000004"}}, {}, nullptr, false);
  const int64_t id = xml_get_int64(vs->tree(), "object/id", 0);
  EXPECT_TRUE(vs->event_desc_is("enumerate the modem communications options"));
  // The event is tied to the action's id, which lets the page tell its own port list from one made
  // for another form.
  EXPECT_EQ(vs->get_event_sponsor(), id);
  const int64_t event = vs->get_event_id();
  EXPECT_NE(xml_find_child(vs->tree(), "event"), nullptr);
  // Only the node is required and not an entry in it, since which ports there are depends on the
  // machine.
  EXPECT_NE(xml_find_path(vs->tree(), "event/results/ports", nullptr, nullptr, false), nullptr);
  call(alerts_add_page, {{"id", std::to_string(id)}}, {}, nullptr, false);
  // The same event id after reopening shows that the stored result was used again.
  EXPECT_EQ(vs->get_event_id(), event) << "not listed again";
  // "event" drops it and redirects.
  reply r = call(alerts_add_page, {{"id", std::to_string(id)}, {"event", "1"}}, {}, nullptr, false);
  EXPECT_EQ(r.location, see + "add&id=" + std::to_string(id) + "&");
  EXPECT_EQ(vs->event_status(), 3);
}

// Cloning works in two ways here: a whole profile with its actions into a new profile, then a
// single action into an existing profile whose form is open.
TEST_F(AlertPages, CloneCopiesProfilesWithTheirActions) {
  add_profile(800, " \tWeb site\t ", "<listing><u0>10</u0></listing><tags><t0><name>t</name></t0></tags>");
  auto* src = static_cast<kx6_profile_obj*>(cfg_profiles().find(800).get());
  // The listing has to be filled in the collection as well, because the saved "listing" is written
  // from it and not from the XML text the profile was built with.
  src->listing.insert(cfg_monitors().find(10).get());
  add_action(801, 1000006, 800, "Log", "<tags><t0><name>t</name></t0></tags>");
  // The empty name tests the suffix on its own: the copy is called "[cloned]" without a leading
  // space.
  add_action(802, 1000000, 800, "");
  reply r = call(alerts_clone_page, {}, {{"id", "800"}, {"\\\\ID", "999"}, {"id", "x"}}, plain);
  EXPECT_EQ(r.location, see + "list&");
  // Profiles 500, 600 and 800 plus one copy. The unknown 999 and the value "x" in the request add
  // none and do not spoil the result.
  ASSERT_EQ(cfg_profiles().count(), 4u);
  kx6_profile_obj* copy = nullptr;
  // The copy's id is not known to the test, so the copy is found as the one profile that is none
  // of the three known ones.
  for (config_obj* p : cfg_profiles().get_all())
    if (p->id() != 800 && p->id() != profile_id && p->id() != other_profile) copy = static_cast<kx6_profile_obj*>(p);
  ASSERT_NE(copy, nullptr);
  xml_ptr f = file(copy->id());
  ASSERT_TRUE(f);
  // The spaces and tabs around the source name are trimmed before the suffix is added.
  EXPECT_STREQ(xml_get_text(f.get(), "nv/ui/name", ""), "Web site [cloned]");
  EXPECT_EQ(values(f.get(), "listing"), std::vector<std::string>{"u0=10"});
  EXPECT_EQ(values(f.get(), "tags"), std::vector<std::string>{}) << "no attrib and modify rights";
  ASSERT_EQ(copy->alerts.count(), 2u);
  std::vector<std::string> names;
  for (config_obj* a : copy->alerts.get_all()) {
    xml_ptr af = file(a->id());
    ASSERT_TRUE(af);
    names.push_back(xml_get_text(af.get(), "nv/ui/name", ""));
    // Each copied action must point to the new profile. With the source's parentid it would be
    // taken for a member of profile 800.
    EXPECT_EQ(xml_get_int64(af.get(), "parentid", 0), copy->id());
    EXPECT_EQ(values(af.get(), "tags"), std::vector<std::string>{});
    EXPECT_TRUE(cfg_alerts().contains(a->id()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Log [cloned]", "[cloned]"}));

  // Actions cloned into the profile whose form is open appear in its "col" at once.
  call(alerts_edit_page, {{"id", "800"}}, {}, nullptr, false);
  r = call(alerts_clone_page, {{"id", "800"}}, {{"id", "801"}});
  EXPECT_EQ(r.location, see + "edit&id=800&");
  const std::vector<std::string> col = values(xml_find_child(vs->tree(), "object"), "col");
  // The two original members and the new copy. The copy stands last, as u2, both in the open form
  // and in the file; otherwise saving the open form would work from a list that lacks it.
  ASSERT_EQ(col.size(), 3u);
  EXPECT_EQ(col[2].substr(0, 3), "u2=");
  EXPECT_EQ(values(file(800).get(), "col").size(), 3u);
  EXPECT_NE(values(file(800).get(), "tags"), std::vector<std::string>{}) << "the administrator's copies keep tags";
}

TEST_F(AlertPages, DeleteRemovesProfilesWithTheirActionsAndStateFiles) {
  // Gives profile 600 a file to delete, so that the check for its absence afterwards proves
  // something. The actions already have theirs from add_action().
  ASSERT_TRUE(config_write_object_file(cfg_profiles().find(other_profile)->copy_for_save(), other_profile));
  for (int64_t id : {other_profile, other_action, program_action})
    std::ofstream(tmp.path + "/state/" + std::to_string(id) + ".state") << "x";
  // The unknown id comes after the real one and must neither stop the deletion nor turn its result
  // into an error.
  reply r = call(alerts_del_page, {}, {{"id", std::to_string(other_profile)}, {"id", "31337"}});
  EXPECT_EQ(r.location, see + "list&");
  for (int64_t id : {other_profile, other_action, program_action}) {
    EXPECT_FALSE(exists("config/alerts/" + std::to_string(id) + ".x")) << id;
    EXPECT_FALSE(exists("state/" + std::to_string(id) + ".state")) << id;
    EXPECT_FALSE(cfg_alerts().contains(id));
  }
  EXPECT_FALSE(cfg_profiles().contains(other_profile));
  // The neighbouring profile and its action have to survive, in memory and on the disk.
  EXPECT_TRUE(cfg_profiles().contains(profile_id));
  EXPECT_TRUE(exists("config/alerts/501.x"));
}

TEST_F(AlertPages, EnableAndDisableWriteTheSwitch) {
  reply r = call(alerts_disable_page, {}, {{"id", "500"}, {"id", "600"}, {"id", "31337"}});
  EXPECT_EQ(r.location, see + "list&") << "an unknown id last does not spoil the result";
  EXPECT_STREQ(xml_get_text(file(500).get(), "nv/ui/enabled", ""), "false");
  EXPECT_STREQ(xml_get_text(file(600).get(), "nv/ui/enabled", ""), "false");
  // The switch is written with the whole record. A file that lost its "col" would lose actions 601
  // and 602 from the profile.
  EXPECT_EQ(values(file(600).get(), "col").size(), 2u) << "the members stay in the file";
  r = call(alerts_enable_page, {}, {{"id", "500"}});
  EXPECT_STREQ(xml_get_text(file(500).get(), "nv/ui/enabled", ""), "true");
  // An unknown id is an error only when nothing else in the request succeeded, as the request
  // above with two known profiles shows.
  EXPECT_EQ(webtest::rejected_reason(call(alerts_enable_page, {}, {{"id", "31337"}}).location),
            "The alert profile no longer exists (it was deleted meanwhile), so the change was not saved");
}

TEST_F(AlertPages, UnwritableStoreLeadsToTheRejectedEditPage) {
  // A store root below a plain file: no record file can be written, even by root.
  std::ofstream(tmp.path + "/blocker") << "x";
  // Only the root changes; the records already loaded stay in memory. Each page therefore gets as
  // far as writing its file and has to leave the memory as it was when that fails.
  config_set_store_root(tmp.path + "/blocker");
  EXPECT_EQ(webtest::rejected_reason(call(alerts_enable_page, {}, {{"id", "500"}, {"id", "600"}}).location),
            "The alert profile's file could not be written (The system cannot find the path specified), so it was not "
            "enabled");
  EXPECT_STREQ(xml_get_text(cfg_profiles().find(500)->tree(), "nv/ui/enabled", ""), "true") << "unchanged";
  EXPECT_EQ(webtest::rejected_reason(call(alerts_edit_page, {{"id", "500"}, {"save", "true"}}).location),
            "The alert profile's file could not be written (The system cannot find the path specified), so the change "
            "was not saved");
  // Opening a form writes nothing to the store, so it still works here. The failure shows up at
  // the save, and the new profile must not be registered.
  call(alerts_new_page, {}, {}, nullptr, false);
  const int64_t fresh = xml_get_int64(vs->tree(), "object/id", 0);
  EXPECT_EQ(webtest::rejected_reason(call(alerts_new_page, {{"id", std::to_string(fresh)}, {"save", "true"}}).location),
            "The alert profile's file could not be written (The system cannot find the path specified), so the change "
            "was not saved");
  EXPECT_FALSE(cfg_profiles().contains(fresh));
  call(alerts_add_page, {{"parent", "500"}, {"typeid", "1000006"}}, {}, nullptr, false);
  const int64_t action = xml_get_int64(vs->tree(), "object/id", 0);
  EXPECT_EQ(
      webtest::rejected_reason(call(alerts_add_page, {{"id", std::to_string(action)}, {"save", "true"}}).location),
      "The alert action's file could not be written (The system cannot find the path specified), so the change "
      "was not saved");
  EXPECT_FALSE(cfg_alerts().contains(action)) << "not registered without its file";
  EXPECT_EQ(static_cast<kx6_profile_obj*>(cfg_profiles().find(500).get())->alerts.count(), 1u);
  const size_t before = cfg_profiles().count();
  // The request names a profile, but the message speaks of an action, so the copies of its actions
  // are written before the profile's own copy.
  EXPECT_EQ(webtest::rejected_reason(call(alerts_clone_page, {}, {{"id", "600"}}).location),
            "The copy of the alert action could not be written (The system cannot find the path specified), so it was "
            "not made");
  EXPECT_EQ(cfg_profiles().count(), before);
  // The three actions from SetUp(): 501, 601 and 602.
  EXPECT_EQ(cfg_alerts().count(), 3u) << "no stray copies of the actions";
}

// The profile's file lists its actions: an action added or copied into a profile whose file cannot
// be written (a folder in its place) is refused and leaves nothing behind, in memory or on the disk.
TEST_F(AlertPages, AnActionTheProfilesFileCannotListIsRefused) {
  const std::string profile_file = tmp.path + "/config/alerts/500.x";
  fs::remove(profile_file);
  // A folder takes the place of 500.x, so this single file cannot be written while those of the
  // actions can. That is why the reason is "Access is denied" here, unlike the missing path in the
  // test above.
  fs::create_directory(profile_file);
  auto* profile = static_cast<kx6_profile_obj*>(cfg_profiles().find(profile_id).get());
  call(alerts_add_page, {{"parent", "500"}, {"typeid", "1000006"}}, {}, nullptr, false);
  const int64_t action = xml_get_int64(vs->tree(), "object/id", 0);
  EXPECT_EQ(
      webtest::rejected_reason(call(alerts_add_page, {{"id", std::to_string(action)}, {"save", "true"}}).location),
      "The alert profile's file could not be written (Access is denied), so the action was not added");
  EXPECT_FALSE(cfg_alerts().contains(action));
  // The action's own file could be written, so it has to be gone again once the profile's file
  // fails. Left behind, it would be an action that its profile does not list.
  EXPECT_FALSE(exists("config/alerts/" + std::to_string(action) + ".x")) << "no stray at the next start";
  EXPECT_EQ(profile->alerts.count(), 1u);

  // Opens the profile's form first, so that the session has a "col" which a clone could wrongly
  // add to.
  call(alerts_edit_page, {{"id", "500"}}, {}, nullptr, false);
  // Counts every entry in the folder, because the id of a stray copy would not be known to the
  // test.
  const size_t files = std::distance(fs::directory_iterator(tmp.path + "/config/alerts"), fs::directory_iterator());
  const size_t actions = cfg_alerts().count();
  EXPECT_EQ(
      webtest::rejected_reason(call(alerts_clone_page, {{"id", "500"}}, {{"id", std::to_string(log_action)}}).location),
      "The alert profile's file could not be written (Access is denied), so the copies were not made");
  EXPECT_EQ(profile->alerts.count(), 1u);
  EXPECT_EQ(cfg_alerts().count(), actions);
  EXPECT_EQ(values(xml_find_child(vs->tree(), "object"), "col").size(), 1u) << "the open form lists no copy";
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path + "/config/alerts"), fs::directory_iterator()), files);
}

}  // namespace

namespace {

// Every value path below `node`, "a/b/c".
void value_paths(const xml_obj* node, const std::string& prefix, std::vector<std::string>& out) {
  // Walks the tree depth first and notes only the values. The node's own name is left out, so the
  // caller passes it as the prefix: "nv" with a "ui" holding "name" gives "nv/ui/name". A null
  // node or an element without children adds nothing.
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next) {
    const std::string path = prefix + it->name;
    if (it->is_element()) value_paths(it->child, path + "/", out);
    else out.push_back(path);
  }
}

// For each kind of action, a default that is set on creation must have a field in the form;
// without one the user could neither see nor change it. A kind added to the program belongs in
// this list too.
TEST_F(AlertPages, EveryKindsFormPostsItsDefaults) {
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  const uint32_t kinds[] = {1000000, 1000001, 1000002, 1000003, 1000004, 1000005, 1000006, 1000007,
                            1000008, 1000009, 1000010, 1000011, 1000012, 1000013, 1999998, 1999999};
  for (uint32_t kind : kinds) {
    call(alerts_add_page, {{"parent", "500"}, {"typeid", std::to_string(kind)}}, {}, nullptr, false);
    // Points into the session's tree and is used again after the next request, so it relies on
    // rendering the form leaving the open copy in place.
    const xml_obj* object = xml_find_child(vs->tree(), "object");
    ASSERT_NE(object, nullptr) << kind;
    const int64_t id = xml_get_int64(object, "id", 0);
    const reply r = call(alerts_add_page, {{"id", std::to_string(id)}}, {}, nullptr, false);
    ASSERT_EQ(r.status, "HTTP/1.1 200 ok") << kind;
    // The heading names the kind in words, not by its stored name.
    const size_t head = r.body.find("<h1 id=\"heading\">New action: ");
    ASSERT_NE(head, std::string::npos) << kind;
    // Skips the colon and the space, leaving the text between "New action: " and the closing tag.
    const size_t from = r.body.find(": ", head) + 2;
    const std::string word = r.body.substr(from, r.body.find("</h1>", from) - from);
    EXPECT_FALSE(word.empty()) << kind;
    EXPECT_NE(word, config_type_name(kind)) << kind;
    EXPECT_NE(r.body.find(">Kind: " + word + "</p>"), std::string::npos) << kind;
    std::vector<std::string> paths;
    for (const char* top : {"nv", "content", "availability"}) value_paths(xml_find_child(object, top), std::string(top) + "/", paths);
    // The alertmap is a value directly under the object and not a branch, so value_paths() would
    // not find it.
    if (xml_find_value(object, "alertmap")) paths.push_back("alertmap");
    for (const std::string& p : paths)
      EXPECT_NE(r.body.find("name=\"object/" + p + "\""), std::string::npos) << kind << ": " << p;
    // Asked for separately, as a name may be missing among the defaults while the form still has
    // to offer it.
    EXPECT_NE(r.body.find("name=\"object/nv/ui/name\""), std::string::npos) << kind;
  }
}

}  // namespace

namespace {

// The action and profile forms posted back as rendered store what was stored: the run times as the
// same 96-character day texts, the switches as "true" and "false" (a missing one as the old lists
// chose it), the chosen objects.
TEST_F(AlertPages, FormsPostedAsRenderedStoreWhatWasStored) {
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  // 32 zeros and 64 ones make the 96 characters of a day. Together with the empty sunday, the full
  // tuesday and a saturday whose last character alone is 0, this would show a shifted, inverted or
  // shortened day.
  const std::string quiet = std::string(32, '0') + std::string(64, '1');
  const std::string days = "<availability><sunday>" + std::string(96, '0') + "</sunday><monday>" + quiet +
                           "</monday><tuesday>" + std::string(96, '1') + "</tuesday><wednesday>" +
                           std::string(96, '1') + "</wednesday><thursday>" + std::string(96, '1') +
                           "</thursday><friday>" + std::string(96, '1') + "</friday><saturday>" +
                           std::string(95, '1') + "0</saturday></availability>";
  add_action(800, 1000000, profile_id, "Mail",
             days + "<content><bad><enabled>false</enabled></bad><good><enabled>true</enabled></good></content>");
  config_ref stored = cfg_alerts().find(800);
  // One switch is set to false and one to true, while "senddate" is left out on purpose: the table
  // below expects it as "true", the choice made for a missing one.
  xml_set_value(xml_make_path(stored->tree(), "nv"), "sendto", "false");
  xml_set_value(xml_make_path(stored->tree(), "nv"), "sendfrom", "true");
  // What its form's rules ask for, so its save is not refused.
  xml_set_value(xml_make_path(stored->tree(), "nv/sendmail"), "emailto", "ops@example.org");
  xml_set_value(xml_make_path(stored->tree(), "nv"), "emailfrom", "kx@example.org");
  // The changes so far are only in memory. Writing them keeps the file in step with the record the
  // form is opened from.
  ASSERT_TRUE(config_write_object_file(stored->copy_for_save(), 800));

  // Opens a form, collects its fields as a browser would send them, saves them unchanged and
  // returns the stored file for comparison.
  const auto round_trip = [&](cgi_handler h, int64_t id, const char* form) {
    reply r = call(h, {{"id", std::to_string(id)}}, {}, nullptr, false);
    // The first opening may answer with a redirect and not with the form; the second request then
    // gets the page.
    if (!r.location.empty()) r = call(h, {{"id", std::to_string(id)}}, {}, nullptr, false);
    EXPECT_EQ(r.status, "HTTP/1.1 200 ok") << id;
    const cgi_fields post = kx_test::form_post(r.body, form);
    // If the form were not found, nothing would be posted and the save would leave the record as
    // it was, so the comparison would pass without testing anything.
    EXPECT_FALSE(post.empty()) << r.body;
    call(h, {{"id", std::to_string(id)}, {"save", "true"}}, post);
    return file(id);
  };
  xml_ptr f = round_trip(alerts_edit_page, 800, "action");
  ASSERT_TRUE(f);
  const char* const names[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  xml_ptr expected(xml_parse(days.c_str()));
  // The two defaults differ, "?" and "", so a day missing on both sides does not count as equal.
  for (const char* day : names)
    EXPECT_STREQ(xml_get_text(f.get(), (std::string("availability/") + day).c_str(), "?"),
                 xml_get_text(expected.get(), day, "")) << day;
  const struct {
    const char* path;
    const char* value;
  } switches[] = {{"nv/sendto", "false"},  {"nv/sendfrom", "true"}, {"nv/senddate", "true"},
                  {"content/bad/enabled", "false"}, {"content/good/enabled", "true"}};
  for (const auto& s : switches) EXPECT_STREQ(xml_get_text(f.get(), s.path, "?"), s.value) << s.path;

  // The profile keeps its switches (a missing "enabled" is on) and its chosen monitor and device.
  // A stored profile's listing is its collection (filled from the file at start-up); the file's
  // "listing" is written from it.
  config_ref profile = cfg_profiles().find(profile_id);
  auto* watching = static_cast<kx6_profile_obj*>(profile.get());
  watching->listing.insert(cfg_monitors().find(10).get());
  watching->listing.insert(cfg_containers().find(2).get());
  // Set to true because the form posts "false" when nothing is stored, so a lost value would show.
  xml_set_value(profile->tree(), "ignoremode", "true");
  ASSERT_TRUE(config_write_object_file(profile->copy_for_save(), profile_id));
  // Frees a copy that may be left from the action's round trip, so the profile's form is built
  // from the record as it was just changed.
  xml_free_children(vs->tree(), "object");
  f = round_trip(alerts_edit_page, profile_id, "profile");
  ASSERT_TRUE(f);
  EXPECT_STREQ(xml_get_text(f.get(), "ignoremode", "?"), "true");
  EXPECT_STREQ(xml_get_text(f.get(), "nv/ui/enabled", "?"), "true");
  std::vector<std::string> chosen;
  // Keeps the part behind "=", so "u0=10" gives "10". The numbering may change in a round trip;
  // what counts is which objects are listed and that none is listed twice.
  for (const std::string& v : values(f.get(), "listing")) chosen.push_back(v.substr(v.find('=') + 1));
  // Sorted as text and not as numbers, which puts "10" before "2" in the expected list.
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::string>{"10", "2"})) << "chosen once each, as they were";
}

}  // namespace

// The watched rows name a group or a device by its name alone, never "Web servers on Web servers",
// and a monitor with its device.
TEST_F(AlertPages, AWatchedGroupOrDeviceIsNamedAloneAndAMonitorWithItsDevice) {
  tpl_registry_reset();
  tpl_load_files((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  group(3899997, 4, "Web servers", nullptr);
  // The three objects go only into the session's copy, which is enough, as the next opening
  // renders its rows from there.
  call(alerts_edit_page, {{"id", std::to_string(profile_id)}},
       {{"object/listing/u", "4"}, {"object/listing/u", "2"}, {"object/listing/u", "10"}});
  const reply r = call(alerts_edit_page, {{"id", std::to_string(profile_id)}}, {}, nullptr, false);
  ASSERT_EQ(r.status, "HTTP/1.1 200 ok");
  const struct {
    const char* id;
    const char* words;
  } rows[] = {{"4", "Web servers"}, {"2", "Device"}, {"10", "Port on Device"}};
  for (const auto& row : rows) {
    const std::string start = std::string("<tr class=\"target\" data-id=\"") + row.id + "\"><td>";
    const size_t at = r.body.find(start);
    ASSERT_NE(at, std::string::npos) << row.id << "\n" << r.body;
    const size_t from = at + start.size();
    // The whole cell is compared and not searched, so an added " on ..." behind the name of a
    // group or device would fail.
    EXPECT_EQ(r.body.substr(from, r.body.find("</td>", from) - from), row.words) << row.id;
  }
}
