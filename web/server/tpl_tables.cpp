/*
 * Collects the name tables of the handler files into one list, pairing each with the path of its
 * source, so that a caller can walk them all without knowing the single tables. The rows copy only
 * spans; the names stay in the arrays that the handler files, or the header for some, define.
 */
#include "web/server/tpl_tables.h"

#include <iterator>

// A table declared in the header joins the list only through a row here. The path is a plain
// string that no compiler compares with the real file, so moving a handler file means changing its
// row by hand.
std::span<const tpl_handler_table> tpl_handler_tables() {
  // Built at the first call, which C++ guards against concurrent callers, and kept until the
  // program ends. The returned span points into it, so a table on the stack would leave callers
  // with a dangling view.
  static const tpl_handler_table tables[] = {
      {"web/server/tpl_startup.cpp", tpl_startup_templates},
      {"web/server/report_files.cpp", report_files_templates},
      {"web/soap/soap_endpoint.cpp", soap_endpoint_templates},
      {"web/pages/cgi_page_frame.cpp", cgi_page_frame_templates},
      {"web/pages/alert_action_pages.cpp", alert_action_pages_templates},
      {"web/pages/alert_profile_pages.cpp", alert_profile_pages_templates},
      {"web/pages/alert_test_pages.cpp", alert_test_pages_templates},
      {"web/pages/alert_wizard.cpp", alert_wizard_templates},
      {"web/pages/contentgen_pages.cpp", contentgen_pages_templates},
      {"web/pages/token_list_pages.cpp", token_list_pages_templates},
      {"web/pages/containers/container_pages.cpp", container_pages_templates},
      {"web/pages/containers/map_pages.cpp", map_pages_templates},
      {"web/pages/filters/smartgroup_pages.cpp", smartgroup_pages_templates},
      {"web/pages/creds/creds_pages.cpp", creds_pages_templates},
      {"web/pages/creds/cred_picker.cpp", cred_picker_templates},
      {"web/pages/creds/cred_wizard.cpp", cred_wizard_templates},
      {"web/pages/creds/creds_test.cpp", creds_test_templates},
      {"web/pages/dashboard_view.cpp", dashboard_view_templates},
      {"web/pages/login_form.cpp", login_form_templates},
      {"web/pages/login_session.cpp", login_session_templates},
      {"web/pages/monitor_choice.cpp", monitor_choice_templates},
      {"web/pages/monitor_forms.cpp", monitor_forms_templates},
      {"web/pages/self_pages.cpp", self_pages_templates},
      {"web/pages/status_pages.cpp", status_pages_templates},
      {"web/pages/tools_control.cpp", tools_control_templates},
      {"web/pages/wait_pages.cpp", wait_pages_templates},
      {"web/pages/monitor_actions/monitor_simulator.cpp", monitor_simulator_templates},
      {"web/pages/maints/maint_pages.cpp", maint_pages_templates},
      {"web/pages/mtemplate_pages.cpp", mtemplate_pages_templates},
      {"web/pages/notes_pages.cpp", notes_pages_templates},
      {"web/pages/reports/rtemplate_pages.cpp", rtemplate_pages_templates},
      {"web/pages/reports/rtemplate_icons.cpp", rtemplate_icons_templates},
      {"web/pages/reports/report_hub.cpp", report_hub_templates},
      {"web/pages/massedit/massedit_pages.cpp", massedit_pages_templates},
      {"web/pages/massedit/massedit_rules.cpp", massedit_rules_templates},
      {"discovery/wizards/snmpassist.cpp", snmpassist_templates},
      {"discovery/wizards/mailwiz.cpp", mailwiz_templates},
      {"discovery/wizards/sqlwiz_page.cpp", sqlwiz_page_templates},
      {"discovery/wizards/gwmiwiz_page.cpp", gwmiwiz_page_templates},
      {"discovery/wizards/wmirc_page.cpp", wmirc_page_templates},
  };
  // The span takes its length from the array, so a new row needs no count changed.
  return tables;
}
