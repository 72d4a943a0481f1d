// The template names each handler file evaluates: one table per file, defined next to its handlers,
// so that the check of the shipped template set finds a misspelt or missing part in a test rather
// than on a page. A name is "<file stem>.<part>" (tpl_registry.h); a handler that builds names
// lists every name it can build.
//
// The tables are constant data; any thread.
#pragma once

#include <span>

using tpl_name_table = std::span<const char* const>;

// Owns nothing: both members only point at data, so copies are cheap, and whatever they refer to
// must live as long as the program.
struct tpl_handler_table {
  const char* source;  // the handler file, from the source root
  // The length travels with the span, so the arrays need no null entry at the end and must not
  // have one, as it would be read as a name.
  tpl_name_table names;
};

// Every handler file's table.
std::span<const tpl_handler_table> tpl_handler_tables();

// The tables, each defined in its handler file.
extern const tpl_name_table tpl_startup_templates;
// A const object at namespace scope is private to its file unless declared extern first. A handler
// file therefore has to see this declaration before its definition, or the linker does not find
// the table. The array behind the span needs static storage, because the span keeps only a pointer
// and a length.
extern const tpl_name_table report_files_templates;
extern const tpl_name_table soap_endpoint_templates;
extern const tpl_name_table cgi_page_frame_templates;
extern const tpl_name_table alert_action_pages_templates;
extern const tpl_name_table alert_profile_pages_templates;
extern const tpl_name_table alert_test_pages_templates;
extern const tpl_name_table alert_wizard_templates;
extern const tpl_name_table contentgen_pages_templates;
extern const tpl_name_table token_list_pages_templates;
extern const tpl_name_table container_pages_templates;
// A declaration that nothing refers to links without a definition. A row in tpl_handler_tables is
// such a reference, so from then on the file that defines the table must be linked in.
extern const tpl_name_table groups_list_text_templates;
extern const tpl_name_table smartgroup_pages_templates;
extern const tpl_name_table map_pages_templates;
extern const tpl_name_table creds_pages_templates;
// Files of one folder keep separate tables, because a row carries a single source path and a wrong
// name should lead to the file that uses it.
extern const tpl_name_table cred_picker_templates;
extern const tpl_name_table cred_wizard_templates;
extern const tpl_name_table creds_test_templates;
extern const tpl_name_table dashboard_view_templates;
extern const tpl_name_table login_form_templates;
extern const tpl_name_table login_session_templates;
extern const tpl_name_table monitor_choice_templates;
extern const tpl_name_table monitor_forms_templates;
extern const tpl_name_table self_pages_templates;
extern const tpl_name_table self_sessions_templates;
extern const tpl_name_table self_settings_templates;
extern const tpl_name_table users_pages_templates;
extern const tpl_name_table status_pages_templates;
extern const tpl_name_table tools_control_templates;
extern const tpl_name_table update_pages_templates;
extern const tpl_name_table relations_pages_templates;
extern const tpl_name_table system_part_templates;
extern const tpl_name_table tools_regex_templates;
extern const tpl_name_table tools_mib_templates;
extern const tpl_name_table tools_listing_templates;
extern const tpl_name_table wait_pages_templates;
extern const tpl_name_table monitor_simulator_templates;
extern const tpl_name_table maint_pages_templates;
extern const tpl_name_table mtemplate_pages_templates;
extern const tpl_name_table notes_pages_templates;
extern const tpl_name_table rtemplate_pages_templates;
extern const tpl_name_table report_publishers_templates;
extern const tpl_name_table rtemplate_icons_templates;
extern const tpl_name_table site_settings_templates;
extern const tpl_name_table site_backup_templates;
extern const tpl_name_table site_export_templates;
extern const tpl_name_table site_import_templates;
extern const tpl_name_table log_pages_templates;
extern const tpl_name_table report_hub_templates;
extern const tpl_name_table report_browser_templates;
extern const tpl_name_table report_browser_forms_templates;
extern const tpl_name_table report_target_picker_templates;
extern const tpl_name_table massedit_pages_templates;
extern const tpl_name_table form_rules_templates;
extern const tpl_name_table tag_pages_templates;
extern const tpl_name_table mass_tags_templates;
extern const tpl_name_table subnet_pages_templates;
extern const tpl_name_table device_manager_templates;
extern const tpl_name_table webr_edit_templates;
extern const tpl_name_table ajax_grouplist_templates;
extern const tpl_name_table dashboard_content_items_templates;
extern const tpl_name_table json_actions_templates;
// Handler files of later folders, which kx_web does not link: their names stand here, for the
// handler and the table alike.
inline constexpr const char* snmpassist_templates_names[] = {"v8_snmp.main", "v8_snmp.event", "v8_snmp.analysis",
                                                             "v8_snmp.done"};
// The array comes before the span, which takes its address and its count, here 4. Being inline,
// array and span are one object across all files that include this header; being constexpr, they
// are ready before any code runs.
inline constexpr tpl_name_table snmpassist_templates{snmpassist_templates_names};
inline constexpr const char* mailwiz_templates_names[] = {"v8_emailtrip.page1", "v8_emailtrip.page2",
                                                          "v8_emailtrip.page3", "v8_emailtrip.page4",
                                                          "v8_emailtrip.event"};
// Names are written out in full, with no pattern or range: a fifth page would need its own entry
// in the array above, and the span would then grow from 5 to 6 by itself.
inline constexpr tpl_name_table mailwiz_templates{mailwiz_templates_names};
inline constexpr const char* sqlwiz_page_templates_names[] = {
    "v8_sqlwiz.page1", "v8_sqlwiz.page2", "v8_sqlwiz.page3", "v8_sqlwiz.page4", "v8_sqlwiz.page5",
    "v8_sqlwiz.page6", "v8_sqlwiz.page7", "v8_sqlwiz.page8", "v8_sqlwiz.event", "v8_sqlwiz.preview.event", "tools.close"};
// "tools.close" stands in the wmirc_page list as well. One name may belong to several tables, so
// code that merges them has to accept repeats. A name may also hold more than one dot, as
// "v8_sqlwiz.preview.event" does.
inline constexpr tpl_name_table sqlwiz_page_templates{sqlwiz_page_templates_names};
inline constexpr const char* gwmiwiz_page_templates_names[] = {
    "v8_gwmiwiz.page1", "v8_gwmiwiz.page2", "v8_gwmiwiz.page3", "v8_gwmiwiz.page4",
    "v8_gwmiwiz.page5", "v8_gwmiwiz.page6", "v8_gwmiwiz.page7", "v8_gwmiwiz.event"};
inline constexpr tpl_name_table gwmiwiz_page_templates{gwmiwiz_page_templates_names};
inline constexpr const char* wmirc_page_templates_names[] = {"v8_tools.gwmi.list", "v8_tools.event.gwmi.completed",
                                                             "tools.close"};
// The order of names has no meaning to the span; code that needs a certain template should look
// for its text and not rely on a position.
inline constexpr tpl_name_table wmirc_page_templates{wmirc_page_templates_names};
inline constexpr const char* device_pages_templates_names[] = {
    "v8_grp.devices.sub", "v8_grp.devices.subchecks", "v8_grp.devices.subchecks_radio", "v8_device.list.unmanaged"};
// One name can be the start of another: "v8_grp.devices.subchecks" also begins
// "v8_grp.devices.subchecks_radio". Comparisons must cover the whole name, or a missing template
// could pass as found.
inline constexpr tpl_name_table device_pages_templates{device_pages_templates_names};
inline constexpr const char* v9upgrade_page_templates_names[] = {"si_discover.v9upgrade",
                                                                 "si_discover.v9upgrade.event"};
// The same holds here, where the first name is the start of the second.
inline constexpr tpl_name_table v9upgrade_page_templates{v9upgrade_page_templates_names};
inline constexpr const char* addwiz_page_templates_names[] = {"v8_addwiz.page1", "v8_addwiz.page2", "v8_addwiz.event"};
// As with the spans above, the handler reads the same array as the table, so a name changed there
// changes for both.
inline constexpr tpl_name_table addwiz_page_templates{addwiz_page_templates_names};
