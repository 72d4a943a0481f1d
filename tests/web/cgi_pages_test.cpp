// The route rows of "/cfg/cgi" and "/stats/cgi" against the lists they were written from, the form
// helpers that write posted fields and layout fields into the view state, and the choice of the
// first page after sign-in.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/xml.h"
#include "config/viewstate_obj.h"
#include "web/pages/json/json_actions.h"
#include "web/pages/json/json_view_request.h"
#include "web/pages/devices/ajax_export.h"
#include "web/pages/dashboard/ajax_gauge.h"
#include "web/pages/devices/ajax_grouplist.h"
#include "web/pages/status/ajax_vs.h"
#include "web/pages/alerts/alert_action_pages.h"
#include "web/pages/alerts/alert_bulk_pages.h"
#include "web/pages/alerts/alert_profile_pages.h"
#include "web/pages/alerts/alert_test_pages.h"
#include "web/pages/alerts/alert_wizard.h"
#include "web/pages/alerts/contentgen_pages.h"
#include "web/pages/logs/log_pages.h"
#include "web/pages/site/site_backup.h"
#include "web/pages/site/site_export.h"
#include "web/pages/site/site_import.h"
#include "web/pages/site/site_settings.h"
#include "web/pages/alerts/token_list_pages.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/cgi_routes.h"
#include "web/pages/devices/container_pages.h"
#include "web/pages/devices/hierarchy_actions.h"
#include "web/pages/devices/map_files.h"
#include "web/pages/devices/map_pages.h"
#include "web/pages/credentials/cred_picker.h"
#include "web/pages/credentials/cred_wizard.h"
#include "web/pages/credentials/creds_pages.h"
#include "web/pages/credentials/creds_test.h"
#include "web/pages/dashboard/dashboard_data.h"
#include "web/pages/dashboard/dashboard_view.h"
#include "web/pages/smartgroups/list_search.h"
#include "web/pages/smartgroups/smartgroup_pages.h"
#include "web/pages/devices/group_tree.h"
#include "web/pages/monitors/list_page_data.h"
#include "web/pages/monitors/monitor_choice.h"
#include "web/pages/monitors/monitor_actions.h"
#include "web/pages/monitors/monitor_debug.h"
#include "web/pages/monitors/monitor_simulator.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/pages/monitors/monitor_add.h"
#include "web/pages/reports/report_browser.h"
#include "web/pages/devices/selection_summary.h"
#include "web/pages/self/self_pages.h"
#include "web/pages/self/self_sessions.h"
#include "web/pages/self/self_settings.h"
#include "web/pages/users/users_pages.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_pages.h"
#include "web/pages/maintenance/maint_pages.h"
#include "web/pages/devices/subnet_pages.h"
#include "web/pages/dashboard/webr_edit.h"
#include "web/pages/tags/mass_tags.h"
#include "web/pages/tags/tag_pages.h"
#include "web/pages/monitors/mtemplate_pages.h"
#include "web/pages/notes/notes_pages.h"
#include "web/pages/reports/report_hub.h"
#include "web/pages/reports/report_publishers.h"
#include "web/pages/reports/rtemplate_icons.h"
#include "web/pages/reports/rtemplate_pages.h"
#include "web/pages/massedit/massedit_pages.h"
#include "web/pages/tools/tools_control.h"
#include "web/pages/tools/listing_pages.h"
#include "web/pages/tools/mib_pages.h"
#include "web/pages/tools/regex_page.h"
#include "web/pages/devices/tree_js.h"
#include "web/pages/updates/update_pages.h"
#include "web/pages/self/relations_pages.h"
#include "web/pages/self/wait_pages.h"
#include "tests/web/route_tables.h"
#include "tests/web/web_test_support.h"

namespace {

// Each line: an area, then verb:right with "g" when guests may use the row.
const char* const cfg_lists[] = {
    "ajax get:0g json:0g vs:0g proto:0g atom:0g dashboard:0g gauge:0g getmap:0g setmap:0g export:0g gettree:0g "
    "grouplist:0g treeinfo:0g",
    "maps assign:10 getmap:0g setmap:0 getbg:8g setbg:10 clearbg:10 edit:10 view:8g",
    "devices manage:8 unmanaged:12 sublist:8g scanlist:12 scancontinue:8 msgs:8",
    "device discover:12 v9upgrade:12 vsphere:8 device:12",
    "self logout:0g wait:0g wait2:0g wait3:0g wait4:0g waitjs:0g waitdiscover:0 viewobject:0 extend:0 tour:0 "
    "status:0g about:0g performance_warning:0g contact:0g edit:0g updateinfo:0 updatetips:0 firstpage:0g "
    "uichange:0g tasklist:0 sidemenu:0 frame:0 subpage:0 tips:0 updates:0 system:0 sessions:0 reports:0g "
    "relations:0 scanstatus:0 config:0g upgrade:0g yarvel:0g",
    "monitors list:8 sublist:8g edit:3 add:6 new:6 del:18 suspend:32 disable:2 tags:33 scan2:6 scanfwd:8 "
    "simulator:3 debug:3 clone:7 credsublist:3 dbginfo:3 sqlwiz:4 sqlpreview:1 addwiz:6 addserver:6 emailtrip:6 "
    "snmpassist:6 massedit:3 orphan:3 masstags:35 gwmiwiz:4 wmirc:7 cred_list:3 monitor:6",
    "groups list:8 sublist:8 edit:3 add:6 del:18 link:2 tags:35 clone:7",
    "filters list:8 add:6 clone:7 tags:33 edit:3 del:16 load:1 quickload:0 sublist:8",
    "alerts list:8 sublist:8 new:6 edit:3 del:18 enable:3 disable:3 add:6 test:3 tags:33 cgen:1 credsublist:3 "
    "tokenlist:3 clone:7 newwiz:6",
    "site logs:3 edit:3 tags:33 export:3 import:3 credsublist:3 quirks:3 backup:3 discovrecs:3 site:3",
    "users list:8 edit:3 add:6 del:18 sublist:8 tags:33",
    "creds list:8 add:6 edit:3 del:16 tags:33 wizard:6 test:6 credentials:6",
    "tools snmptree:8 snmpinfo:8 snmplist:8 snmpjson:8 regex:8 control:8 servers:8 services:8 credsublist:8 "
    "vs_xml:8 tools:8",
    "logs list:8 view:1 del:16 roll:2",
    "maints list:8 edit:3 add:6 del:16 tags:33 credsublist:3 internal:3 clone:7 tokenlist:3",
    "reports list:8 tags:33 edit:3 add:6 del:18 clone:7",
    "mtemplates list:0 clone:0 del:0 edit:0",
    "rtemplates list:8 sublist:8 tags:33 edit:3 add:6 del:16 addwiz:6 tnpicker:6 clone:7",
    "notes list:8 add:12 edit:3 del:4",
    "recent pals:8g manage:8g",
    "hierarchy del:18",
    "webr edit:2",
    "dashboard view:8g dashboard:8g",
    "subnets add:6 edit:3",
};
// The order of the items is part of what is checked here, because this list is compared with its
// rows position by position. Of its twelve items "recent email:8" is the one without "g", so that
// page alone is closed to guests.
const char* const stats_lists[] = {
    "self logout:0g edit:0g status:0g welcome:0g",
    "stats detail:8g noc:8g groups:8g",
    "recent view:8g frame:8g nav:8g edit:8g email:8",
};

// One expected row, owning its strings because the stream that yields them is gone after its line
// is read. parse_lists fills it by position, so the members must stay in the order area, verb,
// right, guests.
struct listed {
  std::string area, verb;
  uint32_t right;
  bool guests;
};

// Taking the array by reference lets N be deduced, so a line added to a list is read without a
// count to maintain. The result follows the text: lines from top to bottom, items from left to
// right, which the ordered comparison in expect_rows relies on.
template <size_t N>
std::vector<listed> parse_lists(const char* const (&lines)[N]) {
  std::vector<listed> out;
  for (const char* line : lines) {
    // Neighbouring string literals are joined before this runs, so a list line split over several
    // source lines needs a space inside the quotes at each split. Without it, "treeinfo:0g" and a
    // following item would be read as one word.
    std::istringstream in(line);
    std::string area, item;
    in >> area;
    while (in >> item) {
      // An item without a colon does not slip through: find returns npos, npos + 1 wraps to 0, and
      // stoul then gets the whole word and throws std::invalid_argument for an ordinary verb,
      // which fails the test.
      const size_t colon = item.find(':');
      // The flag is looked for at the very end of the item, after the number, so a verb that
      // itself ends in g is not mistaken for a guest row: "debug:3" gives false and "getbg:8g"
      // gives true.
      const bool g = item.back() == 'g';
      // stoul stops at the first character that is not a digit, so the trailing g needs no
      // stripping: "getbg:8g" becomes verb "getbg", right 8, guests true, and "email:8" becomes
      // right 8, guests false.
      out.push_back({area, item.substr(0, colon), uint32_t(std::stoul(item.substr(colon + 1))), g});
    }
  }
  return out;
}

// Equal sizes, unique row names and every listed name being found together make the two sets
// match, provided the list repeats no name. An ASSERT here leaves this helper but not the calling
// test, so the caller goes on with its next check. The function must return void for ASSERT to
// compile.
void expect_rows(const std::vector<cgi_route_row>& rows, const std::vector<listed>& want, bool ordered) {
  ASSERT_EQ(rows.size(), want.size());
  std::map<std::pair<std::string, std::string>, const cgi_route_row*> by_name;
  // The key holds std::string copies, so names are compared by their text. emplace refuses a
  // second row with the same area and verb, and its false result is what reports the duplicate.
  // The map stores pointers into rows, which outlives it as the caller's argument.
  for (const cgi_route_row& r : rows) EXPECT_TRUE(by_name.emplace(std::pair(r.area, r.verb), &r).second) << r.area << "/" << r.verb;
  for (size_t i = 0; i < want.size(); ++i) {
    const listed& w = want[i];
    // The lookup goes by name so that a difference in order alone does not fail an unordered list,
    // and a wrong right is reported against the row it belongs to.
    const auto it = by_name.find({w.area, w.verb});
    // This has to be an ASSERT: the lines below dereference the iterator, which must not happen
    // when it is the end iterator.
    ASSERT_NE(it, by_name.end()) << w.area << "/" << w.verb;
    EXPECT_EQ(it->second->right, w.right) << w.area << "/" << w.verb;
    EXPECT_EQ(it->second->guests, w.guests) << w.area << "/" << w.verb;
    EXPECT_NE(it->second->handler, nullptr);
    if (ordered) {
      // Index i is valid in both vectors because their sizes were asserted equal above. Being an
      // EXPECT, it lets one run show every position that moved.
      EXPECT_EQ(std::string(rows[i].area) + "/" + rows[i].verb, w.area + "/" + w.verb);
    }
  }
}

}  // namespace

// The configuration rows are matched by name only, while the statistics rows must also keep the
// order of their list.
TEST(CgiRoutes, RowsMatchTheirLists) {
  expect_rows(cgi_cfg_route_rows(), parse_lists(cfg_lists), false);
  expect_rows(cgi_stats_route_rows(), parse_lists(stats_lists), true);
  // The literal totals catch a row that was added to, or removed from, both the table and its
  // list: the comparison above would still pass, but this number has to be changed deliberately.
  // The same totals appear again in TablesFindEveryRowByItsSpelling.
  EXPECT_EQ(cgi_cfg_route_rows().size(), 204u);
  EXPECT_EQ(cgi_stats_route_rows().size(), 12u);
}

TEST(CgiRoutes, PagesOfTheShellHaveTheirHandlersAndTheRestTheStandIn) {
  // The keys are verbs alone, and this map is consulted only for rows of the area "self". A verb
  // of the same name in another area has to be entered in the next map under its full name.
  const std::map<std::string, cgi_handler> built{
      {"frame", cgi_self_frame},         {"sidemenu", cgi_self_sidemenu},
      {"subpage", cgi_self_subpage},     {"firstpage", cgi_self_firstpage},
      {"status", cgi_self_to_config},    {"system", cgi_self_to_config},
      {"tasklist", cgi_self_to_config},  {"tour", cgi_self_to_config},
      {"about", cgi_self_about},         {"contact", cgi_self_contact},
      {"performance_warning", cgi_self_performance_warning},
      {"config", cgi_self_config},       {"yarvel", cgi_self_yarvel}};
  // The keys are "area/verb", spelled exactly as in the route rows, since the map compares case.
  // Several names may share one handler: the "tags" rows of many areas all expect cgi_tags, and
  // "self/reports" expects the same page as "rtemplates/list". Verbs of "self" that the first map
  // lacks, such as "wait" or "logout", belong here too.
  const std::map<std::string, cgi_handler> others{
      {"tools/control", cgi_tools_control},
      {"tools/regex", cgi_tools_regex},       {"tools/snmptree", cgi_tools_snmptree},
      {"tools/snmpinfo", cgi_tools_snmpinfo}, {"tools/snmplist", cgi_tools_snmplist},
      {"tools/snmpjson", cgi_tools_snmpjson}, {"tools/servers", cgi_tools_servers},
      {"tools/services", cgi_tools_services},
      {"self/wait", cgi_self_wait}, {"self/wait2", cgi_self_wait2}, {"self/waitjs", cgi_self_waitjs},
      {"self/wait3", cgi_self_wait3}, {"self/wait4", cgi_self_wait4},
      {"self/waitdiscover", cgi_self_waitdiscover},
      {"ajax/get", ajax_get_request},         {"ajax/json", ajax_json_view_request},
      {"ajax/gettree", ajax_gettree_request}, {"ajax/treeinfo", ajax_treeinfo_request},
      {"ajax/proto", ajax_proto_request},     {"ajax/atom", ajax_atom_request},
      {"ajax/dashboard", ajax_dashboard_request}, {"dashboard/view", dashboard_view_page},
      {"alerts/list", alerts_list_page},      {"alerts/sublist", alerts_sublist_page},
      {"alerts/new", alerts_new_page},        {"alerts/edit", alerts_edit_page},
      {"alerts/add", alerts_add_page},        {"alerts/clone", alerts_clone_page},
      {"alerts/del", alerts_del_page},        {"alerts/enable", alerts_enable_page},
      {"alerts/disable", alerts_disable_page},
      {"alerts/test", alerts_test_page}, {"alerts/newwiz", alerts_newwiz_page},
      {"alerts/cgen", alerts_cgen_page}, {"alerts/tokenlist", alerts_tokenlist_page},
      {"maints/tokenlist", alerts_tokenlist_page},
      {"maints/list", cgi_maints_list}, {"maints/add", cgi_maints_add}, {"maints/edit", cgi_maints_edit},
      {"maints/internal", cgi_maints_internal}, {"maints/clone", cgi_maints_clone}, {"maints/del", cgi_maints_del},
      {"mtemplates/list", cgi_mtemplates_list}, {"mtemplates/clone", cgi_mtemplates_clone},
      {"mtemplates/del", cgi_mtemplates_del}, {"mtemplates/edit", cgi_mtemplates_edit},
      {"notes/list", cgi_notes_list}, {"notes/add", cgi_notes_add}, {"notes/edit", cgi_notes_edit},
      {"notes/del", cgi_notes_del},
      {"rtemplates/list", cgi_rtemplates_list}, {"self/reports", cgi_rtemplates_list},
      {"rtemplates/sublist", cgi_rtemplates_sublist}, {"rtemplates/edit", cgi_rtemplates_edit},
      {"rtemplates/add", cgi_rtemplates_add}, {"rtemplates/del", cgi_rtemplates_del},
      {"rtemplates/addwiz", cgi_rtemplates_addwiz}, {"rtemplates/tnpicker", cgi_rtemplates_tnpicker},
      {"rtemplates/clone", cgi_rtemplates_clone}, {"recent/pals", cgi_recent_pals},
      {"reports/list", cgi_reports_list}, {"reports/add", cgi_reports_add}, {"reports/edit", cgi_reports_edit},
      {"reports/clone", cgi_reports_clone}, {"reports/del", cgi_reports_del},
      {"recent/manage", cgi_recent_manage},
      {"monitors/massedit", cgi_monitors_massedit}, {"monitors/masstags", cgi_monitors_masstags},
      {"monitors/tags", cgi_tags}, {"groups/tags", cgi_tags}, {"filters/tags", cgi_tags},
      {"alerts/tags", cgi_tags}, {"site/tags", cgi_tags}, {"users/tags", cgi_tags}, {"creds/tags", cgi_tags},
      {"maints/tags", cgi_tags}, {"reports/tags", cgi_tags}, {"rtemplates/tags", cgi_tags},
      {"subnets/add", cgi_subnets_add}, {"subnets/edit", cgi_subnets_edit}, {"webr/edit", cgi_webr_edit},
      {"creds/list", creds_list_page}, {"creds/add", creds_add_page}, {"creds/edit", creds_edit_page},
      {"creds/del", creds_del_page}, {"creds/wizard", creds_wizard_page},
      {"creds/test", creds_test_page}, {"monitors/credsublist", credsublist_page},
      {"alerts/credsublist", credsublist_page}, {"site/credsublist", credsublist_page},
      {"tools/credsublist", credsublist_page}, {"maints/credsublist", credsublist_page},
      {"monitors/edit", cgi_monitors_edit}, {"monitors/new", cgi_monitors_new}, {"monitors/add", cgi_monitors_add},
      {"monitors/sublist", cgi_monitors_sublist},
      {"groups/add", cgi_groups_add}, {"groups/edit", cgi_groups_edit}, {"groups/sublist", cgi_groups_sublist},
      {"groups/list", cgi_list_redirect}, {"filters/list", cgi_list_redirect}, {"monitors/list", cgi_list_redirect},
      {"groups/del", cgi_groups_del}, {"hierarchy/del", cgi_hierarchy_del}, {"groups/link", cgi_groups_link},
      {"groups/clone", cgi_groups_clone}, {"maps/edit", cgi_maps_edit}, {"maps/view", cgi_maps_view},
      {"maps/getbg", cgi_maps_getbg}, {"maps/setbg", cgi_maps_setbg}, {"maps/clearbg", cgi_maps_clearbg},
      {"maps/assign", cgi_maps_assign}, {"ajax/getmap", ajax_getmap_request}, {"ajax/setmap", ajax_setmap_request},
      {"maps/getmap", ajax_getmap_request}, {"maps/setmap", ajax_setmap_request},
      {"monitors/clone", cgi_monitors_clone}, {"monitors/del", cgi_monitors_del},
      {"monitors/disable", cgi_monitors_disable}, {"monitors/orphan", cgi_monitors_orphan},
      {"monitors/suspend", cgi_monitors_suspend}, {"monitors/debug", cgi_monitors_debug},
      {"monitors/dbginfo", cgi_monitors_dbginfo}, {"monitors/simulator", cgi_monitors_simulator},
      {"filters/add", cgi_filters_add}, {"filters/edit", cgi_filters_edit}, {"filters/clone", cgi_filters_clone},
      {"filters/del", cgi_filters_del}, {"filters/sublist", cgi_filters_sublist}, {"filters/load", cgi_filters_load},
      {"filters/quickload", cgi_filters_quickload}, {"monitors/scan2", cgi_monitors_scan2},
      {"monitors/scanfwd", cgi_monitors_scanfwd},
      {"ajax/vs", ajax_vs_request}, {"ajax/gauge", ajax_gauge_request}, {"ajax/export", ajax_export_request},
      {"ajax/grouplist", ajax_grouplist_request},
      {"self/logout", cgi_self_logout}, {"self/edit", cgi_self_edit}, {"self/uichange", cgi_self_uichange},
      {"self/sessions", cgi_self_sessions}, {"users/list", cgi_users_list}, {"users/sublist", cgi_users_sublist},
      {"users/add", cgi_users_add}, {"users/edit", cgi_users_edit}, {"users/del", cgi_users_del},
      {"monitors/cred_list", json_action_dispatch}, {"monitors/monitor", json_action_dispatch},
      {"creds/credentials", json_action_dispatch}, {"device/vsphere", json_action_dispatch},
      {"tools/vs_xml", json_action_dispatch}, {"tools/tools", json_action_dispatch},
      {"site/site", json_action_dispatch}, {"device/device", json_action_dispatch},
      {"dashboard/dashboard", json_action_dispatch},
      {"self/updateinfo", cgi_self_updateinfo}, {"self/updatetips", cgi_self_updatetips},
      {"self/updates", cgi_self_updates}, {"self/tips", cgi_self_tips}, {"self/relations", cgi_self_relations},
      {"self/viewobject", cgi_self_viewobject}, {"self/scanstatus", cgi_self_scanstatus},
      {"site/edit", cgi_site_edit}, {"site/logs", cgi_site_logs}, {"site/quirks", cgi_site_quirks},
      {"site/discovrecs", cgi_site_discovrecs}, {"site/backup", cgi_site_backup},
      {"site/export", cgi_site_export}, {"site/import", cgi_site_import}, {"logs/list", cgi_logs_list},
      {"logs/view", cgi_logs_view}, {"logs/del", cgi_logs_del}, {"logs/roll", cgi_logs_roll}};
  for (const cgi_route_row& r : cgi_cfg_route_rows()) {
    auto it = std::string(r.area) == "self" ? built.find(r.verb) : built.end();
    if (it == built.end()) it = others.find(std::string(r.area) + "/" + r.verb);
    EXPECT_EQ(r.handler, it == others.end() ? cgi_route_not_built : it->second) << r.area << "/" << r.verb;
  }
  const std::map<std::string, cgi_handler> stats{{"self/status", cgi_self_status},
                                                 {"self/welcome", self_welcome_page},
                                                 {"self/logout", cgi_self_logout},
                                                 {"self/edit", self_edit_page},
                                                 {"stats/detail", stats_status_page},
                                                 {"stats/noc", stats_status_page},
                                                 {"stats/groups", stats_status_page},
                                                 {"recent/view", recent_view_page},
                                                 {"recent/frame", recent_frame_page},
                                                 {"recent/nav", recent_nav_page},
                                                 {"recent/edit", recent_edit_page},
                                                 {"recent/email", recent_email_page}};
  for (const cgi_route_row& r : cgi_stats_route_rows()) {
    const auto it = stats.find(std::string(r.area) + "/" + r.verb);
    EXPECT_EQ(r.handler, it == stats.end() ? cgi_route_not_built : it->second) << r.area << "/" << r.verb;
  }
}

// The earlier tests look at the raw rows; this one looks at the lookup tables built from them, so
// it covers both the building and the way find compares names.
TEST(CgiRoutes, TablesFindEveryRowByItsSpelling) {
  cgi_route_table cfg, stats;
  webtest::build_route_tables(cfg, stats);
  // If building dropped or doubled a row the count would differ, and the test stops here before it
  // reports the many lookups that would follow from it.
  ASSERT_EQ(cfg.rows.size(), 204u);
  ASSERT_EQ(stats.rows.size(), 12u);
  for (const cgi_route_row& r : cgi_cfg_route_rows()) {
    const cgi_route* found = cfg.find(r.area, r.verb);
    // find answers an unknown name with null, so the pointer has to be checked before the fields
    // of the route are read.
    ASSERT_NE(found, nullptr) << r.area << "/" << r.verb;
    EXPECT_EQ(found->area + "/" + found->verb, std::string(r.area) + "/" + r.verb);
    // The guests flag of a row reappears in the built route as read_only, so the two must agree
    // for each row.
    EXPECT_EQ(found->read_only, r.guests);
  }
  // The cases pin down how names compare: the first letter must match exactly, the remaining
  // letters may be in any case. So "aLeRtS/lIST" is found, while "ALERTS/list" fails on its area
  // and "alerts/List" on its verb. The last case is spelled correctly but belongs to the other
  // table.
  struct {
    const char *area, *verb;
    bool found;
  } cases[] = {{"ALERTS", "list", false}, {"aLeRtS", "lIST", true}, {"alerts", "List", false},
               {"self", "YARVEL", false}, {"sELF", "yARVEL", true}, {"stats", "noc", false}};
  for (const auto& c : cases) EXPECT_EQ(cfg.find(c.area, c.verb) != nullptr, c.found) << c.area << "/" << c.verb;
  // The same pair that the configuration table refused is present here, which shows that the
  // refusal came from the separation of the tables and not from the spelling.
  EXPECT_NE(stats.find("stats", "noc"), nullptr);
}

// Posted names are normalised first and then filtered: "\object//nv\member" and "object/nv/member"
// count as one name, so their two values stand side by side. The deny check ignores case, as
// "OBJECT/TYPEID" shows, whereas the log file extension applies to the exact name "object/nv/file"
// under typeid 1000006 only. There even "a.KX_LOG" becomes "a.KX_LOG.kx_log", since the extension
// itself is compared with its case.
TEST(CgiFieldsToTree, WritesAllowedPathsOnly) {
  // Paths matching this pattern gain values instead of having them replaced. With "old" stored and
  // "a", "b" posted the result is old, a, b; without the pattern a posted "a" leaves just a.
  const std::vector<const char*> multi{"object/listing/*"};
  struct Case {
    const char* name;
    const char* tree;   // before
    cgi_fields fields;
    // Selects whether the append pattern is passed or null, so that the same tree and field can be
    // tried with and without it.
    bool with_append;
    const char* path;   // the values looked at
    // All values expected at the path, in document order. An empty list means that nothing may be
    // found there, which is how the refused fields are tested.
    std::vector<std::string> values;
  } cases[] = {
      {"backslashes and doubled slashes fold", "<vs/>", {{"\\object\\\\nv//name", "x"}}, false, "object/nv/name", {"x"}},
      {"leading slashes drop", "<vs/>", {{"//object/nv/a", "y"}}, false, "object/nv/a", {"y"}},
      {"a name without a slash is ignored", "<vs/>", {{"name", "x"}}, false, "name", {}},
      {"object id cannot change", "<vs><object><id>5</id></object></vs>", {{"object/id", "9"}}, false, "object/id", {"5"}},
      {"object typeid cannot change", "<vs><object><typeid>7</typeid></object></vs>", {{"object/typeid", "9"}}, false,
       "object/typeid", {"7"}},
      {"typeid in any case is denied", "<vs><object><typeid>7</typeid></object></vs>", {{"OBJECT/TYPEID", "9"}}, false,
       "OBJECT/TYPEID", {}},
      {"event is denied", "<vs/>", {{"event/id", "1"}}, false, "event/id", {}},
      {"event results are allowed", "<vs/>", {{"event/results/x", "1"}}, false, "event/results/x", {"1"}},
      {"markup characters are refused", "<vs/>", {{"object/nv/<b>", "1"}, {"object/nv/a b", "1"}, {"a/b@c", "1"}},
       false, "object/nv/a b", {}},
      {"repeated names leave each value, replacing the old", "<vs><object><nv><member>old</member></nv></object></vs>",
       {{"object/nv/member", "a"}, {"object/nv/member", "b"}}, false, "object/nv/member", {"a", "b"}},
      {"spellings of one path count as one name",
       "<vs><object><nv><member>old</member></nv></object></vs>",
       {{"object/nv/member", "a"}, {"\\object//nv\\member", "b"}}, false, "object/nv/member", {"a", "b"}},
      {"an append pattern keeps the old values", "<vs><object><listing><i>old</i></listing></object></vs>",
       {{"object/listing/i", "a"}, {"object/listing/i", "b"}}, true, "object/listing/i", {"old", "a", "b"}},
      {"without the pattern the old values go", "<vs><object><listing><i>old</i></listing></object></vs>",
       {{"object/listing/i", "a"}}, false, "object/listing/i", {"a"}},
      {"log file without a dot gets the extension", "<vs><object><typeid>1000006</typeid></object></vs>",
       {{"object/nv/file", "alerts"}}, false, "object/nv/file", {"alerts.kx_log"}},
      {"another extension gets it too", "<vs><object><typeid>1000006</typeid></object></vs>",
       {{"object/nv/file", "a.txt"}}, false, "object/nv/file", {"a.txt.kx_log"}},
      {"the extension in capitals gets it too", "<vs><object><typeid>1000006</typeid></object></vs>",
       {{"object/nv/file", "a.KX_LOG"}}, false, "object/nv/file", {"a.KX_LOG.kx_log"}},
      {"the extension is kept", "<vs><object><typeid>1000006</typeid></object></vs>",
       {{"object/nv/file", "a.kx_log"}}, false, "object/nv/file", {"a.kx_log"}},
      {"other kinds keep the file as posted", "<vs><object><typeid>1000000</typeid></object></vs>",
       {{"object/nv/file", "a"}}, false, "object/nv/file", {"a"}},
      {"only the exact name gets the extension", "<vs><object><typeid>1000006</typeid></object></vs>",
       {{"object/nv/FILE", "a"}}, false, "object/nv/FILE", {"a"}},
  };
  for (const Case& c : cases) {
    // Each case parses its own tree, so values written by one case cannot be seen by the next.
    xml_ptr tree(xml_parse(c.tree));
    ASSERT_TRUE(tree) << c.name;
    // The allow list makes exceptions to the deny list: with these standard lists "event/id" is
    // refused, while "event/results/x" below the same denied branch is written.
    cgi_fields_to_tree(c.fields, tree.get(), &cgi_standard_deny(), &cgi_standard_allow(),
                       c.with_append ? &multi : nullptr);
    std::vector<std::string> got;
    xml_obj* parent = nullptr;
    // The parent is what matters here, not the value returned: a single lookup yields one value,
    // and repeated names have to be collected from their common parent. While parent is null the
    // loop below does not run and the result stays empty.
    xml_lookup(tree.get(), c.path, &parent);
    const std::string p = c.path;
    // For "object/nv/member" this is "member". For a path without a slash rfind returns npos, npos
    // + 1 wraps to 0, and the whole path is taken, as the case with the plain "name" needs.
    const std::string last = p.substr(p.rfind('/') + 1);
    for (unsigned i = 0; parent; ++i) {
      // The index counts values of the same name under the parent. With two members stored, 0 and
      // 1 give "a" and "b", and 2 gives null, which ends the loop.
      const xml_value* v = xml_find_value(parent, last.c_str(), i);
      if (!v) break;
      got.push_back(v->text);
    }
    // Comparing whole vectors checks the number and the order of the values at once, so a leftover
    // old value or a swapped pair fails too.
    EXPECT_EQ(got, c.values) << c.name;
  }
  // Null or empty input changes nothing.
  xml_ptr tree(xml_parse("<vs><a><b>1</b></a></vs>"));
  cgi_fields_to_tree({}, tree.get(), nullptr, nullptr, nullptr);
  // Here the field is valid but the tree is null, so the call has nothing to write to and must
  // simply return.
  cgi_fields_to_tree({{"a/b", "2"}}, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(xml_get_text(tree.get(), "a/b", ""), "1");
}

// The changed flag says that a layout request was made, not that the tree differs: undock with "x"
// leaves the page docked and still sets it. The width is stored without setting it. Field names
// and the value "true" are accepted in any case, as "UNDOCK" and "TRUE" show.
TEST(CgiLayoutFields, DockUndockAndWidth) {
  struct Case {
    const char* name;
    const char* tree;
    cgi_fields query;
    bool changed;
    const char* docked;  // null: absent
    const char* width;   // null: absent
  } cases[] = {
      {"dock true docks", "<vs/>", {{"dock", "TRUE"}}, true, "true", nullptr},
      {"dock other undocks", "<vs><ui2><docked>true</docked></ui2></vs>", {{"dock", "no"}}, true, nullptr, nullptr},
      {"undock true undocks", "<vs><ui2><docked>true</docked></ui2></vs>", {{"UNDOCK", "true"}}, true, nullptr, nullptr},
      {"undock other keeps", "<vs><ui2><docked>true</docked></ui2></vs>", {{"undock", "x"}}, true, "true", nullptr},
      {"width alone is no change", "<vs/>", {{"uiwidth", "1280"}}, false, nullptr, "1280"},
      {"other fields are ignored", "<vs/>", {{"docked", "true"}, {"width", "3"}}, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    xml_ptr tree(xml_parse(c.tree));
    // The flag is passed by reference, and a case that expects false relies on this starting value
    // being left untouched. It is therefore reset for each case.
    bool changed = false;
    cgi_apply_layout_fields(c.query, tree.get(), changed);
    EXPECT_EQ(changed, c.changed) << c.name;
    const xml_value* d = xml_lookup(tree.get(), "ui2/docked");
    const xml_value* w = xml_lookup(tree.get(), "ui2/width");
    // An absent node is given the text "(none)" on both sides. That keeps absent distinct from
    // present but empty, and avoids building a std::string from a null pointer.
    EXPECT_EQ(d ? std::string(d->text) : "(none)", c.docked ? c.docked : "(none)") << c.name;
    EXPECT_EQ(w ? std::string(w->text) : "(none)", c.width ? c.width : "(none)") << c.name;
  }
}

// Follows one message through the cycle of post, redirect and render: the POST stores it under
// "pending", the next GET moves it to "once" for display, and the GET after that removes it. A
// true result from cgi_viewstate_update means that the caller has to redirect instead of
// rendering.
TEST(CgiViewState, PendingShowsOnceAndPostIsAChange) {
  xml_ptr request(xml_parse("<r><verb>POST</verb></r>"));
  xml_ptr get(xml_parse("<r><verb>GET</verb></r>"));
  xml_ptr vs(xml_parse("<vs/>"));
  // The POST leaves its value in "pending" and asks for the redirect.
  EXPECT_TRUE(cgi_viewstate_update(request.get(), {}, {{"pending/msg", "hello"}}, vs.get(), true));
  EXPECT_STREQ(xml_get_text(vs.get(), "pending/msg", ""), "hello");
  // The GET that follows shows it as "once"; the one after does not.
  EXPECT_FALSE(cgi_viewstate_update(get.get(), {}, {}, vs.get(), true));
  // The move is a separate step, to be called only after the update returned false. Doing it on a
  // request that ends in a redirect would use up the message before a page could show it.
  cgi_pending_to_once(vs.get());
  EXPECT_STREQ(xml_get_text(vs.get(), "once/msg", ""), "hello");
  // The node itself must be gone, not just its content.
  EXPECT_EQ(xml_find_child(vs.get(), "pending"), nullptr);
  EXPECT_FALSE(cgi_viewstate_update(get.get(), {}, {}, vs.get(), true));
  // With nothing pending, the same call still drops the previous "once", which is what limits a
  // message to a single rendering.
  cgi_pending_to_once(vs.get());
  EXPECT_EQ(xml_find_child(vs.get(), "once"), nullptr);
  // clearvs removes a path and counts as a change; "object" stays.
  xml_set_value_at_path(vs.get(), "wiz/a/b", "1");
  xml_set_value_at_path(vs.get(), "object/id", "1");
  // Two fields of the same name are both handled: "wiz/a" is removed with everything below it,
  // while "object" is refused. The first alone is enough for the true result, although this is a
  // GET with no posted fields.
  EXPECT_TRUE(cgi_viewstate_update(get.get(), {{"clearvs", "wiz/a"}, {"clearvs", "object"}}, {}, vs.get(), true));
  EXPECT_EQ(xml_lookup(vs.get(), "wiz/a/b"), nullptr);
  EXPECT_STREQ(xml_get_text(vs.get(), "object/id", ""), "1");
}

// A list page has three ways on: render now, redirect to itself, or leave through cancel. Only
// rendering moves "pending" to "once"; the other two leave the message for the page that comes
// next.
TEST(CgiViewState, ListPageCycle) {
  struct row {
    const char* name;
    const char* verb;
    cgi_fields query, body;
    // Whether the page offers a cancel at all. When false, a cancel field in the query is ignored
    // and the page renders as usual.
    bool cancellable;
    cgi_list_next next;
    const char* sort;  // "ui/lists/l/sort" afterwards
    bool shown_once;   // "pending" became "once"
  };
  // Cancel takes precedence over reload but does not undo the storing: with cancel and sort=id in
  // one query the outcome is cancel, and "id" is still kept as the sort.
  const std::vector<row> rows = {
      {"plain GET renders and shows pending once", "GET", {}, {}, true, cgi_list_next::render, "", true},
      {"a POST reloads", "POST", {}, {}, true, cgi_list_next::reload, "", false},
      {"a sort in the query is stored and reloads", "GET", {{"sort", "name"}}, {}, true, cgi_list_next::reload,
       "name", false},
      {"a sort in the post is stored too", "POST", {}, {{"sort", "state"}}, true, cgi_list_next::reload, "state",
       false},
      {"a field outside the list is not stored", "GET", {{"filter", "x"}}, {}, true, cgi_list_next::render, "", true},
      {"cancel wins and keeps pending", "GET", {{"cancel", "true"}, {"sort", "id"}}, {}, true, cgi_list_next::cancel,
       "id", false},
      {"cancel where there is none", "GET", {{"cancel", "true"}}, {}, false, cgi_list_next::render, "", true},
      {"layout fields are a change", "GET", {{"dock", "true"}}, {}, true, cgi_list_next::reload, "", false},
  };
  for (const row& r : rows) {
    xml_ptr request(xml_parse(("<r><verb>" + std::string(r.verb) + "</verb></r>").c_str()));
    // Each case starts with a waiting message and a leftover from an earlier rendering, so the
    // checks below can tell moving the first apart from dropping the second.
    xml_ptr vs(xml_parse("<vs><pending><msg>m</msg></pending><once><old>o</old></once></vs>"));
    // Only the names in the braces are stored for the list, which is why "filter" leaves no trace
    // and causes no reload. The "l" passed here is also the path element under "ui/lists".
    EXPECT_EQ(cgi_list_page_cycle(request.get(), r.query, r.body, vs.get(), "l", {"sort", "page"}, r.cancellable),
              r.next)
        << r.name;
    EXPECT_STREQ(xml_get_text(vs.get(), "ui/lists/l/sort", ""), r.sort) << r.name;
    // This check and the next one are a pair: the message must be in exactly one of the two
    // places, so neither a lost nor a doubled message passes.
    EXPECT_STREQ(xml_get_text(vs.get(), "once/msg", ""), r.shown_once ? "m" : "") << r.name;
    EXPECT_STREQ(xml_get_text(vs.get(), "pending/msg", ""), r.shown_once ? "" : "m") << r.name;
    EXPECT_EQ(xml_lookup(vs.get(), "once/old"), nullptr) << r.name;  // the last "once" always goes
  }
  // After view-state steps of a page's own: their change counts; empty post fields read the query alone.
  xml_ptr vs(xml_parse("<vs/>"));
  // The first argument is the caller's own result of updating the view state. True alone leads to
  // a reload, even with no fields to store.
  EXPECT_EQ(cgi_list_page_cycle_after(true, {}, {}, vs.get(), "l", {"sort"}, true), cgi_list_next::reload);
  // Here the caller reports no change, yet storing the page number from the query is a change in
  // itself and leads to the reload.
  EXPECT_EQ(cgi_list_page_cycle_after(false, {{"page", "2"}}, {}, vs.get(), "l", {"page"}, true),
            cgi_list_next::reload);
  EXPECT_STREQ(xml_get_text(vs.get(), "ui/lists/l/page", ""), "2");
}

// The choice goes by precedence: a pending upgrade, then the start wizard, then the configured
// start page if the rights allow it, then a fallback. A custom start page is written
// "custom;area;action;id" with the first three in any case; "noc" and "status" pass the id on,
// "groups" drops it.
TEST(FirstPage, ChoosesByStartPageAndRights) {
  firstpage_facts all;
  all.list_stats = all.list_monitors = all.list_notes = all.list_recent = true;
  firstpage_facts none;
  // The facts are taken by value, so a case changes its own copy and the shared sets of rights
  // stay as they are for the cases after it.
  auto with = [](firstpage_facts f, const char* start) {
    f.startpage = start;
    return f;
  };
  // The next sets build on each other: admin adds the users right to all, fresh adds the start
  // wizard to admin, and upgrade adds the pending upgrade to fresh. In the first case both the
  // wizard and the upgrade apply, which is what shows that the upgrade wins.
  firstpage_facts admin = all;
  admin.list_users = true;
  firstpage_facts fresh = admin;
  fresh.startwizard = true;
  firstpage_facts upgrade = fresh;
  upgrade.upgrade_pending = true;
  // With this single right, a start page that needs another one cannot be reached, so these cases
  // show the fallback to "recent/manage".
  firstpage_facts recent_only;
  recent_only.list_recent = true;
  struct Case {
    const char* name;
    firstpage_facts facts;
    const char* want;  // "[stats:]area/action?extra"
  } cases[] = {
      {"upgrade first", upgrade, "device/v9upgrade?"},
      {"then the start wizard", with(fresh, "config"), "device/device?type=initialPage"},
      {"the wizard is not asked without the users right", with(all, "config"), "self/config?"},
      {"notes", with(all, "Whiteboard"), "notes/list?"},
      {"notes without the right fall back", with(recent_only, "notes"), "recent/manage?"},
      {"dashboard", with(all, "HOME"), "dashboard/view?"},
      {"devices", with(all, "monitorlist"), "devices/manage?"},
      {"reports", with(all, "reports"), "recent/manage?"},
      {"custom noc with id", with(all, "custom;stats;noc;77"), "stats:stats/noc?id=77"},
      {"custom detail without id", with(all, "CUSTOM;Stats;DETAIL"), "stats:stats/detail?"},
      {"custom groups", with(all, "custom;stats;groups;9"), "stats:stats/groups?"},
      {"custom self status", with(all, "custom;self;status;5"), "self/status?id=5"},
      {"custom self reports without stats", with(recent_only, "custom;self;reports"), "recent/manage?"},
      {"custom stats without the right falls through", with(recent_only, "custom;stats;noc;1"), "recent/manage?"},
      {"custom id is encoded", with(all, "custom;stats;noc;7\r\nX: y"), "stats:stats/noc?id=7%0d%0aX%3a+y"},
      {"unknown falls back to the dashboard", with(all, "elsewhere"), "dashboard/view?"},
      {"no rights at all", with(none, ""), "self/edit?"},
  };
  for (const Case& c : cases) {
    const firstpage_target t = firstpage_choose(c.facts);
    // The target is flattened into one string so that a failure shows all of it. The question mark
    // is added even when there is no extra query, hence "notes/list?". In the encoded case the
    // line break becomes %0d%0a, the colon %3a and the space a plus sign.
    EXPECT_EQ((t.stats_path ? "stats:" : "") + t.area + "/" + t.action + "?" + t.extra, c.want) << c.name;
  }
}

// The frame page is driven through a real socket pair, so both the bytes of the reply and the
// state left in the session can be checked after one call.
TEST(SelfFrame, PostOnlyRedirectsAndDocksTheLayout) {
  kx6_viewstate_obj session(77);
  session.attach_tree(xml_parse("<vs><pending><m>1</m></pending></vs>"), true);
  // The verb is in lower case here, while the view-state tests send "POST"; both must count as a
  // post. The ampersands are escaped because the request is XML, and the parsed address has plain
  // ones again, as the Location below shows.
  xml_ptr request(xml_parse("<r><verb>post</verb><uri>/cfg/cgi?sid=77&amp;area=self&amp;action=frame</uri>"
                            "<sid>77</sid><fields><field><name>Host</name><value>h.example</value></field></fields></r>"));
  webtest::socket_pair sp;
  // The query asks to undock and the post carries one view-state field. The user is null, so this
  // path of the page has to work without one.
  cgi_self_frame(*sp.c, request.get(), true, {{"dock", "false"}}, {{"ui/x", "1"}}, &session, nullptr);
  const std::string reply = sp.read(1000);
  EXPECT_EQ(webtest::status_line(reply), "HTTP/1.1 303 Data elsewhere");
  // The target is put together from the Host field and the request's own address, with an
  // ampersand at the end, so the browser comes back to the same page by GET.
  EXPECT_EQ(webtest::head_field(reply, "Location"), "http://h.example/cfg/cgi?sid=77&area=self&action=frame&");
  EXPECT_EQ(webtest::body_of(reply), "");
  // Docked whatever the layout field said; the posted field is kept; "pending" waits for a render.
  EXPECT_STREQ(xml_get_text(session.tree(), "ui2/docked", ""), "true");
  EXPECT_STREQ(xml_get_text(session.tree(), "ui/x", ""), "1");
  // The answer was a redirect and nothing was shown, so the message must still be waiting, and no
  // "once" may exist yet.
  EXPECT_STREQ(xml_get_text(session.tree(), "pending/m", ""), "1");
  EXPECT_EQ(xml_find_child(session.tree(), "once"), nullptr);
}
