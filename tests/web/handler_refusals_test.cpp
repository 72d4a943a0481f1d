// The rights the page handlers check beyond their route's: a refused request answers 403 saying
// which right is missing (on the page; a script's data request with the status alone; a JSON
// request with its own reply, which says why in its words), logs it once with the account and the
// action, and leaves the view state and the store as they were.
#include <gtest/gtest.h>

#include <string>

#include "base/logger.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "config/runtime_event_switches.h"
#include "tests/harness/log_tap.h"
#include "tests/web/page_session_fixture.h"
#include "tests/web/web_test_support.h"
#include "config/networklist_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "web/pages/alerts/alert_wizard.h"
#include "web/pages/credentials/cred_picker.h"
#include "web/pages/credentials/creds_test.h"
#include "web/pages/devices/map_files.h"
#include "web/pages/json/json_actions.h"
#include "web/pages/json/json_view_request.h"
#include "web/pages/massedit/massedit_pages.h"
#include "web/pages/monitors/monitor_add.h"
#include "web/pages/notes/notes_pages.h"
#include "web/pages/reports/report_hub.h"
#include "web/pages/self/relations_pages.h"
#include "web/pages/site/site_backup.h"
#include "web/pages/site/site_export.h"
#include "web/pages/status/status_data.h"
#include "web/pages/tags/mass_tags.h"
#include "web/pages/tools/listing_pages.h"
#include "web/pages/tools/tools_control.h"
#include "web/server/access_refusal.h"

namespace {

using webtest::call_page;

// Calls page handlers directly with a chosen account and compares the reply, the log and the view
// state with what a refusal should leave. The first test is a table: each case names a handler,
// its fields and the expected answer, and they all run on the fixture's one session, so each must
// leave that session as it found it. The second test asks for two private report templates as one
// reader, first through the lookup function and then through the page. The singletons and event
// switches set here are shared by the whole process, so TearDown puts them back.
class HandlerRefusals : public kx_test::page_session_fixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pages());
    // One byte for each runtime event switch, all set to 1, so the tests do not depend on which
    // events happen to be switched on. TearDown resets them.
    const std::vector<uint8_t> on(runtime_event_switch_count, 1);
    runtime_event_switches_publish(on.data(), on.size());
    root_ = group(3899979, 1, "My Network", nullptr);
  }
  // A singleton record of `type` with `inner` below its root.
  void singleton(uint32_t type, int64_t id, const std::string& inner) {
    // Builds the record from text and makes it the singleton of its type. The id and the type are
    // written into the tree as well as passed to the factory, so the two agree. A type the factory
    // cannot create fails the assertion instead of being dereferenced.
    config_ref r(config_create_object(type, id));
    const std::string t = "<misc><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" + inner + "</misc>";
    ASSERT_TRUE(r && r->attach_tree(xml_parse(t.c_str()), true));
    cfg_singleton_set(type, r.get());
  }
  // The singletons and the switches are cleared first and the base's own teardown runs last, so
  // the next test finds neither set by this one.
  void TearDown() override {
    cfg_singletons_clear();
    runtime_event_switches_reset();
    page_session_fixture::TearDown();
  }
  // Null until SetUp has made the top group, which then serves as the parent of the device the
  // first test adds.
  kx6_group_obj* root_ = nullptr;
};

}  // namespace

// Covers the different forms a refusal takes: a page with the sentence, a bare status, or a JSON
// reply. Whatever the reply shows, the same sentence has to be in the log.
TEST_F(HandlerRefusals, SayWhichRightIsMissingLogOnceAndChangeNothing) {
  // Viewing monitors and nothing else; nothing at all.
  kx6_user_obj* viewer = user(9, "<monitors>1</monitors>");
  // Needed where even the viewer would be let in: the status data and the report hub ask for
  // little more than a right to list or view.
  kx6_user_obj* none = user(8, "");
  // Gets past the point where the viewer is stopped on the mass edit page, so the refusals of its
  // save and of the tag names can be reached.
  kx6_user_obj* editor = user(10, "<monitors>3</monitors>");
  // Changes tags everywhere but may not list the monitors; may use the site's pages.
  kx6_user_obj* tagger = user(11, "<monitors>35</monitors><stats>8</stats>");
  // Has a right on the site's pages but is no administrator, which is what the backup download
  // asks for.
  kx6_user_obj* site = user(12, "<site>3</site>");
  // Another account's note, the network list, the maintenance schedule the backup reads, a device,
  // and a credential no record holds chosen in the session for Server control.
  ASSERT_NO_FATAL_FAILURE(singleton(config_typeid::whiteboard, 5300,
                                    "<entries><entry><postid>1</postid><userid>5</userid><value>mine</value></entry></entries>"));
  ASSERT_NO_FATAL_FAILURE(singleton(KX6_NETWORKLIST_TYPEID, 6300, "<network/>"));
  ASSERT_NO_FATAL_FAILURE(singleton(config_typeid::internal_maint, 6400, ""));
  // The parent that the JSON case adding a monitor names with parentid 20.
  group(config_typeid::device, 20, "dev", root_);
  // The server control case sends no credential in its query, yet its sentence names 12: the
  // handler takes the number from here. It has to be set before the view state is copied for
  // comparison.
  xml_set_value_at_path(s->tree(), "ui2/cred", "12");
  // The status expected of each case that does not name another.
  const char* forbidden = "HTTP/1.1 403 Access Forbidden";
  const struct {
    const char* what;
    // The administrator comes from the fixture and appears in the sentences as u5. Even that
    // account is refused a credential that is neither its own nor shared with it.
    kx6_user_obj* as;
    cgi_handler handler;
    cgi_fields query, body;
    // The area and action the log line must name. They need not match the page asked for: a
    // refused credential is logged under creds whichever tool wanted it, and the mass edit's save
    // under stats.
    const char* area;
    const char* action;
    bool page;  // the sentence on a page; else the status alone
    // Checked in the log for each case, and in the reply where page is set.
    const char* sentence;
    // Compared with the whole body, so a reply with an added or reordered member would fail.
    const char* json = nullptr;    // the JSON reply, which says why in its own words
    // The credential picker answers 401, and the two JSON credential tests answer 200 with a
    // result that tells of no success.
    const char* status = nullptr;  // other than 403
  } cases[] = {
      {"status data", none, ajax_json_view_request, {{"preset", "groups"}}, {}, "stats", "json", false,
       "The account u8 lacks the right to list in Dashboards, maps and statistics, or to view in Devices, monitors and "
       "groups, or to list in Devices, monitors and groups."},
      {"a map's layout", viewer, ajax_setmap_request, {{"id", "1"}}, {{"xml", "<map/>"}}, "maps", "setmap", false,
       "The account u9 lacks the right to change in Dashboards, maps and statistics."},
      {"the mass edit", viewer, cgi_monitors_massedit, {}, {}, "monitors", "massedit", true,
       "The account u9 lacks the right to change in Devices, monitors and groups."},
      {"a note posted from the list", viewer, cgi_notes_list, {{"cmd", "add"}}, {{"text", "hello"}}, "notes", "add", true,
       "The account u9 lacks the right to add in Notes."},
      {"the alert wizard", viewer, alerts_newwiz_page, {}, {}, "alerts", "newwiz", true,
       "The account u9 lacks the right to add in Alerts."},
      {"the configuration export", viewer, cgi_site_export, {{"cmd", "view"}}, {}, "users", "export", true,
       "The account u9 may not use Users: only administrators may."},
      {"the edited record's XML", viewer, cgi_self_viewobject, {{"id", "1"}}, {}, "users", "viewobject", true,
       "The account u9 may not use Users: only administrators may."},
      {"server control", viewer, cgi_tools_control, {}, {}, "alerts", "control", true,
       "The account u9 lacks the right to view and change in Alerts, or to view and change in Maintenance schedules."},
      {"the report hub", none, cgi_recent_manage, {}, {}, "recent", "manage", true,
       "The account u8 lacks the right to list in Recent results and report templates."},
      {"an external process monitor", viewer, cgi_monitors_add, {{"typeid", "202"}}, {}, "monitors", "add", false,
       "The account u9 may not add an external process monitor: it runs a program on the server, which only "
       "administrators may set up."},
      {"the mass edit's save", editor, cgi_monitors_massedit, {{"ajax", "true"}}, {}, "stats", "massedit", false,
       "The account u10 lacks the right to list in Dashboards, maps and statistics, or to change attributes in Devices, "
       "monitors and groups."},
      {"the credentials test", viewer, creds_test_page, {}, {}, "creds", "test", true,
       "The account u9 may not use Credentials: only administrators may."},
      {"a credentials test with a credential not the account's", admin, creds_test_page, {{"cred", "12"}}, {}, "creds",
       "test", true, "The account u5 may not use the credential 12: it is neither the account's own nor shared with it."},
      {"the server listing", viewer, cgi_tools_servers, {}, {}, "users", "servers", true,
       "The account u9 may not list the servers on the network: only administrators may."},
      {"a server listing with a credential not the account's", admin, cgi_tools_servers, {{"cred", "12"}}, {}, "creds",
       "servers", true, "The account u5 may not use the credential 12: it is neither the account's own nor shared with it."},
      {"a server's services", viewer, cgi_tools_services, {{"target", "fs1"}}, {}, "users", "services", true,
       "The account u9 may not list the services of a server: only administrators may."},
      {"a server's services with a credential not the account's", admin, cgi_tools_services,
       {{"target", "fs1"}, {"cred", "-3"}}, {}, "creds", "services", true,
       "The account u5 may not use the credential -3: it is neither the account's own nor shared with it."},
      {"server control with a credential not the account's", admin, cgi_tools_control, {{"event", "restart"}}, {},
       "creds", "control", true, "The account u5 may not use the credential 12: it is neither the account's own nor shared with it."},
      {"another account's note", viewer, cgi_notes_edit, {{"id", "1"}}, {}, "notes", "edit", true,
       "The account u9 may not change this note: only its author may."},
      {"the backup download", site, cgi_site_backup, {}, {}, "users", "backup", true,
       "The account u12 may not download a backup of the configuration: only administrators may."},
      {"the tag names of the mass tags page", editor, cgi_monitors_masstags, {{"tags", "true"}}, {}, "stats", "masstags",
       false,
       "The account u10 lacks the right to list in Dashboards, maps and statistics, or to change attributes in Devices, "
       "monitors and groups."},
      {"a tag renamed on monitors the account may not list", tagger, cgi_monitors_masstags,
       {{"tags", "true"}, {"rename", "true"}, {"tag", "x"}, {"renameto", "y"}}, {}, "monitors", "masstags", false,
       "The account u11 lacks the right to list in Devices, monitors and groups."},
      {"the credential picker of an area without the change right", viewer, credsublist_page, {{"area", "users"}}, {},
       "users", "credsublist", false, "The account u9 may not use Users: only administrators may.", nullptr,
       "HTTP/1.1 401 Access Denied"},
      {"the JSON server list", viewer, json_action_dispatch, {{"action", "tools"}, {"type", "servers"}, {"event", "start"}},
       {}, "users", "servers", false,
       "The account u9 may not list the servers on the network: only administrators may.", R"({"error":"No access"})"},
      {"the JSON server list with a credential not the account's", admin, json_action_dispatch,
       {{"action", "tools"}, {"type", "servers"}, {"event", "status"}, {"cred", "12"}}, {}, "creds", "servers", false,
       "The account u5 may not use the credential 12: it is neither the account's own nor shared with it.",
       R"({"error":"Given credentials are not OK for this user to use"})"},
      {"the JSON credentials test with a credential not the account's", admin, json_action_dispatch,
       {{"action", "credentials"}, {"type", "test"}, {"credentials", "5"}, {"snmpv3_creds", "12"}}, {}, "creds", "test",
       false, "The account u5 may not use the credential 5: it is neither the account's own nor shared with it.",
       R"({"SNMP_verified":false,"credentials_verified":false})", "HTTP/1.1 200 ok"},
      {"the JSON vSphere test with a credential not the account's", admin, json_action_dispatch,
       {{"action", "vsphere"}, {"type", "test_credentials"}, {"credentials", "12"}, {"address", "vc1"}}, {}, "creds",
       "test_credentials", false,
       "The account u5 may not use the credential 12: it is neither the account's own nor shared with it.", "null",
       "HTTP/1.1 200 ok"},
      {"the JSON add of an external process monitor", viewer, json_action_dispatch,
       {{"action", "monitor"}, {"type", "add_monitor"}, {"parentid", "20"}, {"typeid", "202"}}, {}, "monitors",
       "add_monitor", false,
       "The account u9 may not add an external process monitor: it runs a program on the server, which only "
       "administrators may set up.",
       R"({"error":"Current user has insufficient access rights"})"},
  };
  // Copied once, after the credential was put in, and compared after each case. A case that
  // changed the session would therefore fail itself and those after it.
  const std::string before = xml_to_string(s->tree(), "vs", false, -1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tap for each case, so the count below is that case's own.
    kx_test::log_tap log(service_logger());
    const webtest::page_reply r = call_page(c.handler, "POST", 2000, false, c.query, c.body, s, c.as);
    EXPECT_EQ(r.status, c.status ? c.status : forbidden);
    if (c.page) {
      // The paragraph is searched with its tags, so a longer or shorter sentence does not pass.
      EXPECT_NE(r.body.find(std::string("<p id=\"missing\">") + c.sentence + "</p>"), std::string::npos) << r.body;
    } else if (c.json) {
      EXPECT_EQ(r.body, c.json);
    } else if (!c.status) {
      // Reached by the data requests that answer with the default status, which must send no body.
      // A case that names its own status without a JSON reply, as the credential picker does, has
      // its body left unchecked.
      EXPECT_EQ(r.body, "");
    }
    // One line even where two credentials are sent: the JSON credentials test passes 5 and 12, and
    // the single line names 5.
    EXPECT_EQ(log.count("access attempt failed"), 1u) << log.text.str();
    // The address in ip() is empty in these calls. The rest ties the line to the account, the
    // area, the action and the full sentence.
    EXPECT_TRUE(log.has(std::string("access attempt failed | ip() account(") + access_account_name(c.as) + ") area(" + c.area + ") action(" + c.action +
                        ") missing(" + c.sentence + ")"))
        << log.text.str();
    EXPECT_EQ(xml_to_string(s->tree(), "vs", false, -1), before);
  }
  // The refused layout post carried a map for id 1, so this is the file it would have left behind.
  EXPECT_FALSE(std::filesystem::exists(folder.path + "/internal/maps/1.xml"));
}

// Another account's private report template is not found by its id on the relations page; the
// account's own is.
TEST_F(HandlerRefusals, RelationsOfAnotherAccountsPrivateTemplateAreNotFound) {
  // Account 7 may use the report pages, so what separates the two templates below is their access
  // list and not a missing right.
  kx6_user_obj* reader = user(7, "<recent>9</recent>");
  cfg_users().insert(reader);
  // The two records differ in their id, in the name made from it and in the account on their list:
  // 60 lists account 5 and 61 lists account 7, the reader.
  for (const auto& [id, acl] : {std::pair{60, "5"}, std::pair{61, "7"}}) {
    config_ref t(config_create_object(3899977, id));
    const std::string text = "<rt><id>" + std::to_string(id) + "</id><typeid>3899977</typeid><acmode>private</acmode><acl><item>" +
                             acl + "</item></acl><nv><ui><name>secret" + std::to_string(id) + "</name></ui></nv></rt>";
    ASSERT_TRUE(t->attach_tree(xml_parse(text.c_str()), true));
    cfg_rtemplates().insert(t.get());
  }
  const struct {
    int64_t id;
    bool found;
  } cases[] = {{60, false}, {61, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::string area;
    // The lookup is tried alone first, so a failure shows whether the lookup or the page around it
    // is at fault. The area it fills in is not checked.
    xml_ptr found = relations_find_record(c.id, reader, area);
    EXPECT_EQ(found != nullptr, c.found);
    const webtest::page_reply r = call_page(cgi_self_relations, "GET", 2000, false, cgi_fields{{"id", std::to_string(c.id)}},
                                            cgi_fields{}, s, reader);
    // The name holds the id, so secret60 must be absent from the page and secret61 present.
    // Looking for the name also catches a page that reports nothing found but still shows it.
    EXPECT_EQ(r.body.find("secret" + std::to_string(c.id)) != std::string::npos, c.found) << r.body;
  }
  // Both collections outlive the test, so the templates and the reader are removed before another
  // test can find them.
  cfg_rtemplates().clear();
  cfg_users().clear();
}
