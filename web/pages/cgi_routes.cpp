#include "web/pages/cgi_routes.h"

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
#include "web/pages/alerts/token_list_pages.h"
#include "web/pages/devices/container_pages.h"
#include "web/pages/devices/hierarchy_actions.h"
#include "web/pages/devices/map_files.h"
#include "web/pages/devices/map_pages.h"
#include "web/pages/devices/subnet_pages.h"
#include "web/pages/credentials/cred_picker.h"
#include "web/pages/credentials/cred_wizard.h"
#include "web/pages/credentials/creds_pages.h"
#include "web/pages/credentials/creds_test.h"
#include "web/pages/dashboard/webr_edit.h"
#include "web/pages/dashboard/dashboard_data.h"
#include "web/pages/dashboard/dashboard_view.h"
#include "web/pages/smartgroups/list_search.h"
#include "web/pages/smartgroups/smartgroup_pages.h"
#include "web/pages/devices/group_tree.h"
#include "web/pages/json/json_actions.h"
#include "web/pages/json/json_view_request.h"
#include "web/pages/monitors/list_page_data.h"
#include "web/pages/logs/log_pages.h"
#include "web/pages/maintenance/maint_pages.h"
#include "web/pages/massedit/massedit_pages.h"
#include "web/pages/monitors/monitor_actions.h"
#include "web/pages/monitors/monitor_debug.h"
#include "web/pages/monitors/monitor_simulator.h"
#include "web/pages/monitors/monitor_choice.h"
#include "web/pages/monitors/monitor_edit.h"
#include "web/pages/monitors/monitor_add.h"
#include "web/pages/monitors/mtemplate_pages.h"
#include "web/pages/notes/notes_pages.h"
#include "web/pages/reports/report_browser.h"
#include "web/pages/reports/report_hub.h"
#include "web/pages/reports/report_publishers.h"
#include "web/pages/reports/rtemplate_icons.h"
#include "web/pages/reports/rtemplate_pages.h"
#include "web/pages/devices/selection_summary.h"
#include "web/pages/site/site_backup.h"
#include "web/pages/site/site_export.h"
#include "web/pages/site/site_import.h"
#include "web/pages/site/site_settings.h"
#include "web/pages/self/self_pages.h"
#include "web/pages/self/self_sessions.h"
#include "web/pages/self/self_settings.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_pages.h"
#include "web/pages/tags/mass_tags.h"
#include "web/pages/tags/tag_pages.h"
#include "web/pages/tools/tools_control.h"
#include "web/pages/tools/listing_pages.h"
#include "web/pages/tools/mib_pages.h"
#include "web/pages/tools/regex_page.h"
#include "web/pages/devices/tree_js.h"
#include "web/pages/updates/update_pages.h"
#include "web/pages/self/relations_pages.h"
#include "web/pages/users/users_pages.h"
#include "web/pages/self/wait_pages.h"
#include "web/server/http_reply.h"

bool cgi_route_not_built(wsTcp& c, xml_obj*, bool keep_alive, const cgi_fields&, const cgi_fields&,
                         kx6_viewstate_obj*, kx6_user_obj*) {
  return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
}

namespace {

constexpr bool G = true;   // guests may use the row
constexpr bool N = false;  // guests may not
constexpr cgi_handler later = cgi_route_not_built;

}  // namespace

const std::vector<cgi_route_row>& cgi_cfg_route_rows() {
  static const std::vector<cgi_route_row> rows{
      // Data requests of the pages.
      {"ajax", "get", 0, G, ajax_get_request},
      {"ajax", "json", 0, G, ajax_json_view_request},
      {"ajax", "vs", 0, G, ajax_vs_request},
      {"ajax", "proto", 0, G, ajax_proto_request},
      {"ajax", "atom", 0, G, ajax_atom_request},
      {"ajax", "dashboard", 0, G, ajax_dashboard_request},
      {"ajax", "gauge", 0, G, ajax_gauge_request},
      {"ajax", "getmap", 0, G, ajax_getmap_request},
      {"ajax", "setmap", 0, G, ajax_setmap_request},
      {"ajax", "export", 0, G, ajax_export_request},
      {"ajax", "gettree", 0, G, ajax_gettree_request},
      {"ajax", "grouplist", 0, G, ajax_grouplist_request},
      {"ajax", "treeinfo", 0, G, ajax_treeinfo_request},
      {"maps", "assign", 10, N, cgi_maps_assign},
      {"maps", "getmap", 0, G, ajax_getmap_request},
      {"maps", "setmap", 0, N, ajax_setmap_request},
      {"maps", "getbg", 8, G, cgi_maps_getbg},
      {"maps", "setbg", 10, N, cgi_maps_setbg},
      {"maps", "clearbg", 10, N, cgi_maps_clearbg},
      {"maps", "edit", 10, N, cgi_maps_edit},
      {"maps", "view", 8, G, cgi_maps_view},
      {"devices", "manage", 8, N, later},
      {"devices", "unmanaged", 12, N, later},
      {"devices", "sublist", 8, G, later},
      {"devices", "scanlist", 12, N, later},
      {"devices", "scancontinue", 8, N, later},
      {"devices", "msgs", 8, N, later},
      {"device", "discover", 12, N, later},
      {"device", "v9upgrade", 12, N, later},
      {"device", "vsphere", 8, N, json_action_dispatch},
      {"device", "device", 12, N, json_action_dispatch},
      // The user's own pages and the shell of the interface.
      {"self", "logout", 0, G, cgi_self_logout},
      {"self", "wait", 0, G, cgi_self_wait},
      {"self", "wait2", 0, G, cgi_self_wait2},
      {"self", "wait3", 0, G, cgi_self_wait3},
      {"self", "wait4", 0, G, cgi_self_wait4},
      {"self", "waitjs", 0, G, cgi_self_waitjs},
      {"self", "waitdiscover", 0, N, cgi_self_waitdiscover},
      {"self", "viewobject", 0, N, cgi_self_viewobject},
      {"self", "extend", 0, N, later},
      {"self", "tour", 0, N, cgi_self_to_config},
      {"self", "status", 0, G, cgi_self_to_config},
      {"self", "about", 0, G, cgi_self_about},
      {"self", "performance_warning", 0, G, cgi_self_performance_warning},
      {"self", "contact", 0, G, cgi_self_contact},
      {"self", "edit", 0, G, cgi_self_edit},
      {"self", "updateinfo", 0, N, cgi_self_updateinfo},
      {"self", "updatetips", 0, N, cgi_self_updatetips},
      {"self", "firstpage", 0, G, cgi_self_firstpage},
      {"self", "uichange", 0, G, cgi_self_uichange},
      {"self", "tasklist", 0, N, cgi_self_to_config},
      {"self", "sidemenu", 0, N, cgi_self_sidemenu},
      {"self", "frame", 0, N, cgi_self_frame},
      {"self", "subpage", 0, N, cgi_self_subpage},
      {"self", "tips", 0, N, cgi_self_tips},
      {"self", "updates", 0, N, cgi_self_updates},
      {"self", "system", 0, N, cgi_self_to_config},
      {"self", "sessions", 0, N, cgi_self_sessions},
      {"self", "reports", 0, G, cgi_rtemplates_list},
      {"self", "relations", 0, N, cgi_self_relations},
      {"self", "scanstatus", 0, N, cgi_self_scanstatus},
      {"self", "config", 0, G, cgi_self_config},
      {"self", "upgrade", 0, G, later},
      {"self", "yarvel", 0, G, cgi_self_yarvel},
      // Configuration pages.
      {"monitors", "list", 8, N, cgi_list_redirect},
      {"monitors", "sublist", 8, G, cgi_monitors_sublist},
      {"monitors", "edit", 3, N, cgi_monitors_edit},
      {"monitors", "add", 6, N, cgi_monitors_add},
      {"monitors", "new", 6, N, cgi_monitors_new},
      {"monitors", "del", 18, N, cgi_monitors_del},
      {"monitors", "suspend", 32, N, cgi_monitors_suspend},
      {"monitors", "disable", 2, N, cgi_monitors_disable},
      {"monitors", "tags", 33, N, cgi_tags},
      {"monitors", "scan2", 6, N, cgi_monitors_scan2},
      {"monitors", "scanfwd", 8, N, cgi_monitors_scanfwd},
      {"monitors", "simulator", 3, N, cgi_monitors_simulator},
      {"monitors", "debug", 3, N, cgi_monitors_debug},
      {"monitors", "clone", 7, N, cgi_monitors_clone},
      {"monitors", "credsublist", 3, N, credsublist_page},
      {"monitors", "dbginfo", 3, N, cgi_monitors_dbginfo},
      {"monitors", "sqlwiz", 4, N, later},
      {"monitors", "sqlpreview", 1, N, later},
      {"monitors", "addwiz", 6, N, later},
      {"monitors", "addserver", 6, N, later},
      {"monitors", "emailtrip", 6, N, later},
      {"monitors", "snmpassist", 6, N, later},
      {"monitors", "massedit", 3, N, cgi_monitors_massedit},
      {"monitors", "orphan", 3, N, cgi_monitors_orphan},
      {"monitors", "masstags", 35, N, cgi_monitors_masstags},
      {"monitors", "gwmiwiz", 4, N, later},
      {"monitors", "wmirc", 7, N, later},
      {"monitors", "cred_list", 3, N, json_action_dispatch},
      {"monitors", "monitor", 6, N, json_action_dispatch},
      {"groups", "list", 8, N, cgi_list_redirect},
      {"groups", "sublist", 8, N, cgi_groups_sublist},
      {"groups", "edit", 3, N, cgi_groups_edit},
      {"groups", "add", 6, N, cgi_groups_add},
      {"groups", "del", 18, N, cgi_groups_del},
      {"groups", "link", 2, N, cgi_groups_link},
      {"groups", "tags", 35, N, cgi_tags},
      {"groups", "clone", 7, N, cgi_groups_clone},
      {"filters", "list", 8, N, cgi_list_redirect},
      {"filters", "add", 6, N, cgi_filters_add},
      {"filters", "clone", 7, N, cgi_filters_clone},
      {"filters", "tags", 33, N, cgi_tags},
      {"filters", "edit", 3, N, cgi_filters_edit},
      {"filters", "del", 16, N, cgi_filters_del},
      {"filters", "load", 1, N, cgi_filters_load},
      {"filters", "quickload", 0, N, cgi_filters_quickload},
      {"filters", "sublist", 8, N, cgi_filters_sublist},
      {"alerts", "list", 8, N, alerts_list_page},
      {"alerts", "sublist", 8, N, alerts_sublist_page},
      {"alerts", "new", 6, N, alerts_new_page},
      {"alerts", "edit", 3, N, alerts_edit_page},
      {"alerts", "del", 18, N, alerts_del_page},
      {"alerts", "enable", 3, N, alerts_enable_page},
      {"alerts", "disable", 3, N, alerts_disable_page},
      {"alerts", "add", 6, N, alerts_add_page},
      {"alerts", "test", 3, N, alerts_test_page},
      {"alerts", "tags", 33, N, cgi_tags},
      {"alerts", "cgen", 1, N, alerts_cgen_page},
      {"alerts", "credsublist", 3, N, credsublist_page},
      {"alerts", "tokenlist", 3, N, alerts_tokenlist_page},
      {"alerts", "clone", 7, N, alerts_clone_page},
      {"alerts", "newwiz", 6, N, alerts_newwiz_page},
      // Administration.
      {"site", "logs", 3, N, cgi_site_logs},
      {"site", "edit", 3, N, cgi_site_edit},
      {"site", "tags", 33, N, cgi_tags},
      {"site", "export", 3, N, cgi_site_export},
      {"site", "import", 3, N, cgi_site_import},
      {"site", "credsublist", 3, N, credsublist_page},
      {"site", "quirks", 3, N, cgi_site_quirks},
      {"site", "backup", 3, N, cgi_site_backup},
      {"site", "discovrecs", 3, N, cgi_site_discovrecs},
      {"site", "site", 3, N, json_action_dispatch},
      {"users", "list", 8, N, cgi_users_list},
      {"users", "edit", 3, N, cgi_users_edit},
      {"users", "add", 6, N, cgi_users_add},
      {"users", "del", 18, N, cgi_users_del},
      {"users", "sublist", 8, N, cgi_users_sublist},
      {"users", "tags", 33, N, cgi_tags},
      {"creds", "list", 8, N, creds_list_page},
      {"creds", "add", 6, N, creds_add_page},
      {"creds", "edit", 3, N, creds_edit_page},
      {"creds", "del", 16, N, creds_del_page},
      {"creds", "tags", 33, N, cgi_tags},
      {"creds", "wizard", 6, N, creds_wizard_page},
      {"creds", "test", 6, N, creds_test_page},
      {"creds", "credentials", 6, N, json_action_dispatch},
      {"tools", "snmptree", 8, N, cgi_tools_snmptree},
      {"tools", "snmpinfo", 8, N, cgi_tools_snmpinfo},
      {"tools", "snmplist", 8, N, cgi_tools_snmplist},
      {"tools", "snmpjson", 8, N, cgi_tools_snmpjson},
      {"tools", "regex", 8, N, cgi_tools_regex},
      {"tools", "control", 8, N, cgi_tools_control},
      {"tools", "servers", 8, N, cgi_tools_servers},
      {"tools", "services", 8, N, cgi_tools_services},
      {"tools", "credsublist", 8, N, credsublist_page},
      {"tools", "vs_xml", 8, N, json_action_dispatch},
      {"tools", "tools", 8, N, json_action_dispatch},
      {"logs", "list", 8, N, cgi_logs_list},
      {"logs", "view", 1, N, cgi_logs_view},
      {"logs", "del", 16, N, cgi_logs_del},
      {"logs", "roll", 2, N, cgi_logs_roll},
      {"maints", "list", 8, N, cgi_maints_list},
      {"maints", "edit", 3, N, cgi_maints_edit},
      {"maints", "add", 6, N, cgi_maints_add},
      {"maints", "del", 16, N, cgi_maints_del},
      {"maints", "tags", 33, N, cgi_tags},
      {"maints", "credsublist", 3, N, credsublist_page},
      {"maints", "internal", 3, N, cgi_maints_internal},
      {"maints", "clone", 7, N, cgi_maints_clone},
      {"maints", "tokenlist", 3, N, alerts_tokenlist_page},
      // Reports, templates, notes and the statistics hub.
      {"reports", "list", 8, N, cgi_reports_list},
      {"reports", "tags", 33, N, cgi_tags},
      {"reports", "edit", 3, N, cgi_reports_edit},
      {"reports", "add", 6, N, cgi_reports_add},
      {"reports", "del", 18, N, cgi_reports_del},
      {"reports", "clone", 7, N, cgi_reports_clone},
      {"mtemplates", "list", 0, N, cgi_mtemplates_list},
      {"mtemplates", "clone", 0, N, cgi_mtemplates_clone},
      {"mtemplates", "del", 0, N, cgi_mtemplates_del},
      {"mtemplates", "edit", 0, N, cgi_mtemplates_edit},
      {"rtemplates", "list", 8, N, cgi_rtemplates_list},
      {"rtemplates", "sublist", 8, N, cgi_rtemplates_sublist},
      {"rtemplates", "tags", 33, N, cgi_tags},
      {"rtemplates", "edit", 3, N, cgi_rtemplates_edit},
      {"rtemplates", "add", 6, N, cgi_rtemplates_add},
      {"rtemplates", "del", 16, N, cgi_rtemplates_del},
      {"rtemplates", "addwiz", 6, N, cgi_rtemplates_addwiz},
      {"rtemplates", "tnpicker", 6, N, cgi_rtemplates_tnpicker},
      {"rtemplates", "clone", 7, N, cgi_rtemplates_clone},
      {"notes", "list", 8, N, cgi_notes_list},
      {"notes", "add", 12, N, cgi_notes_add},
      {"notes", "edit", 3, N, cgi_notes_edit},
      {"notes", "del", 4, N, cgi_notes_del},
      {"recent", "pals", 8, G, cgi_recent_pals},
      {"recent", "manage", 8, G, cgi_recent_manage},
      {"hierarchy", "del", 18, N, cgi_hierarchy_del},
      {"webr", "edit", 2, N, cgi_webr_edit},
      {"dashboard", "view", 8, G, dashboard_view_page},
      {"dashboard", "dashboard", 8, G, json_action_dispatch},
      {"subnets", "add", 6, N, cgi_subnets_add},
      {"subnets", "edit", 3, N, cgi_subnets_edit},
  };
  return rows;
}

const std::vector<cgi_route_row>& cgi_stats_route_rows() {
  static const std::vector<cgi_route_row> rows{
      {"self", "logout", 0, G, cgi_self_logout},
      {"self", "edit", 0, G, self_edit_page},
      {"self", "status", 0, G, cgi_self_status},
      {"self", "welcome", 0, G, self_welcome_page},
      {"stats", "detail", 8, G, stats_status_page},
      {"stats", "noc", 8, G, stats_status_page},
      {"stats", "groups", 8, G, stats_status_page},
      {"recent", "view", 8, G, recent_view_page},  {"recent", "frame", 8, G, recent_frame_page},
      {"recent", "nav", 8, G, recent_nav_page},    {"recent", "edit", 8, G, recent_edit_page},
      {"recent", "email", 8, N, recent_email_page},
  };
  return rows;
}

cgi_route_table& build_cgi_route_table(cgi_route_table& table) {
  for (const cgi_route_row& r : cgi_cfg_route_rows()) table.add(r.area, r.verb, r.handler, r.right, r.guests);
  table.before = tags_form_request;
  return table;
}

cgi_route_table& build_stats_route_table(cgi_route_table& table) {
  for (const cgi_route_row& r : cgi_stats_route_rows()) table.add(r.area, r.verb, r.handler, r.right, r.guests);
  return table;
}

bool cgi_route_set_handler(cgi_route_table& table, const char* area, const char* verb, cgi_handler handler) {
  for (cgi_route& r : table.rows)
    if (r.area == area && r.verb == verb) {
      r.handler = handler;
      return true;
    }
  return false;
}
