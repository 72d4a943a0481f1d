/*
 * Serves the configuration SOAP actions, from sign-in to reply. The position of an action in the
 * table of names is the key for everything after the match: it selects the parameters to read, the
 * right to check and the function to run. Adds, edits, deletes and membership changes answer with
 * a number or a boolean, listings with ids or a tree, and views with one record as a tree.
 * Failures after the sign-in are thrown as kx7Soap_Fault and sent from one place.
 */
#include "web/soap/soap_config.h"

#include <string>
#include <string_view>

#include "base/crash_record.h"
#include "base/logger.h"
#include "config/config_lock.h"
#include "config/user_obj.h"
#include "platform/errors.h"
#include "web/pages/cgi_routes.h"
#include "web/server/access_refusal.h"
#include "web/server/http_request.h"
#include "web/soap/soap_appliers.h"
#include "web/soap/soap_auth.h"
#include "web/soap/soap_endpoint.h"
#include "web/soap/soap_envelope.h"
#include "web/soap/soap_listings.h"
#include "web/soap/soap_members.h"
#include "web/soap/soap_names.h"
#include "web/soap/soap_records.h"

namespace {

// Compares the text, not the pointers. Neither side may be null, since a string_view cannot be
// made from a null pointer.
bool verb_is(const char* a, const char* b) { return std::string_view(a) == b; }

// What an action reads and the right it needs.
struct action_row {
  const char* id_param;    // a soap_read_long parameter, or null
  const char* list_param;  // a soap_read_long_list parameter, or null
  // The action carries a whole definition, read with soap_read_settings.
  bool settings;
  // The rights area given to has_access. Null marks an action without a row, which the dispatcher
  // refuses before it uses the other fields.
  const char* area;
  // One of "add", "edit", "delete" and "view"; needed_mask translates it into the verb of a page.
  const char* verb;
};

// Declared ahead of its table because needed_mask must tell a listing from the view of one record:
// both have the verb "view".
bool listing_of(int a, soap_listing& which, bool& items);

// The rights mask an action needs: that of the area's page doing the same (the route table's
// "list", "add", "edit" or "del"), so a right the account editor withholds is withheld here too;
// viewing one record needs the view right.
uint32_t needed_mask(int a, const action_row& row) {
  // Needs a row with a verb: the empty row of an unknown action holds a null here, so the caller
  // has to reject that row first.
  const std::string_view verb = row.verb;
  soap_listing which;
  bool items = false;
  // For example, soap_GroupDel has the verb "delete" and looks for the "del" page of "groups";
  // soap_GroupList has "view" but is in the listing table, so it looks for "list"; soap_GroupView
  // matches nothing and needs just the view right. The outputs of listing_of are not used here,
  // only its answer.
  const char* page = verb == "add" ? "add" : verb == "edit" ? "edit" : verb == "delete" ? "del"
                   : listing_of(a, which, items)           ? "list"
                                                           : nullptr;
  if (!page) return USER_RIGHT_VIEW;
  // The first route row with this area and page verb gives the mask.
  for (const cgi_route_row& r : cgi_cfg_route_rows())
    if (row.area == std::string_view(r.area) && verb_is(r.verb, page)) return r.right;
  return USER_RIGHT_EXTRA;  // no page does it: no account but an administrator's holds it
}

// Maps an action to its parameters and its right. A membership change reads the id of the holding
// record as id_param and the ids to join or remove as list_param. A new action needs a row here
// and also a place in run_scalar, listing_of or view_of, or it ends as an unknown name.
action_row row_of(int a) {
  switch (a) {
    case soap_GroupAdd: return {nullptr, nullptr, true, "groups", "add"};
    case soap_GroupEdit: return {nullptr, nullptr, true, "groups", "edit"};
    case soap_GroupDel: return {nullptr, "group_ids", false, "groups", "delete"};
    case soap_GroupView:
    case soap_GroupListMembers:
    case soap_GroupListMembersDesc:
    case soap_GroupListDepends:
    case soap_GroupListDependsDesc: return {"group_id", nullptr, false, "groups", "view"};
    case soap_GroupList:
    case soap_GroupListDesc: return {nullptr, nullptr, false, "groups", "view"};
    // Changing a member list asks for the "add" or "delete" right of the holder's area, not for
    // "edit".
    case soap_GroupAddMembers: return {"group_id", "monitor_ids", false, "groups", "add"};
    case soap_GroupDelMembers: return {"group_id", "monitor_ids", false, "groups", "delete"};
    case soap_GroupAddDepends: return {"group_id", "ids", false, "groups", "add"};
    case soap_GroupDelDepends: return {"group_id", "ids", false, "groups", "delete"};
    case soap_MonitorAdd: return {nullptr, nullptr, true, "monitors", "add"};
    case soap_MonitorEdit: return {nullptr, nullptr, true, "monitors", "edit"};
    case soap_MonitorDel: return {nullptr, "mon_ids", false, "monitors", "delete"};
    case soap_MonitorView: return {"mon_id", nullptr, false, "monitors", "view"};
    case soap_MonitorList:
    case soap_MonitorListDesc: return {nullptr, nullptr, false, "monitors", "view"};
    // The one action that reads both an id and a definition: the id names the profile that is
    // handed to the applier along with the new alert.
    case soap_AlertAdd: return {"profile_id", nullptr, true, "alerts", "add"};
    case soap_AlertEdit: return {nullptr, nullptr, true, "alerts", "edit"};
    case soap_AlertDel: return {nullptr, "alert_ids", false, "alerts", "delete"};
    case soap_AlertView: return {"alert_id", nullptr, false, "alerts", "view"};
    // Profiles have no area of their own here; their actions are checked against "alerts".
    case soap_ProfileAdd: return {nullptr, nullptr, true, "alerts", "add"};
    case soap_ProfileEdit: return {nullptr, nullptr, true, "alerts", "edit"};
    case soap_ProfileDel: return {nullptr, "profile_ids", false, "alerts", "delete"};
    case soap_ProfileView:
    case soap_ProfileListMembers:
    case soap_ProfileListMembersDesc:
    case soap_ProfileListBehalfof:
    case soap_ProfileListBehalfofDesc: return {"profile_id", nullptr, false, "alerts", "view"};
    case soap_ProfileList:
    case soap_ProfileListDesc: return {nullptr, nullptr, false, "alerts", "view"};
    case soap_ProfileAddMembers: return {"profile_id", "alert_ids", false, "alerts", "add"};
    case soap_ProfileDelMembers: return {"profile_id", "alert_ids", false, "alerts", "delete"};
    case soap_ProfileAddBehalfof: return {"profile_id", "ids", false, "alerts", "add"};
    case soap_ProfileDelBehalfof: return {"profile_id", "ids", false, "alerts", "delete"};
    case soap_MaintenanceAdd: return {nullptr, nullptr, true, "maints", "add"};
    case soap_MaintenanceEdit: return {nullptr, nullptr, true, "maints", "edit"};
    case soap_MaintenanceDel: return {nullptr, "maint_ids", false, "maints", "delete"};
    case soap_MaintenanceView:
    case soap_MaintenanceListMembers:
    case soap_MaintenanceListMembersDesc: return {"maint_id", nullptr, false, "maints", "view"};
    case soap_MaintenanceList:
    case soap_MaintenanceListDesc: return {nullptr, nullptr, false, "maints", "view"};
    case soap_MaintenanceAddMembers: return {"maint_id", "ids", false, "maints", "add"};
    case soap_MaintenanceDelMembers: return {"maint_id", "ids", false, "maints", "delete"};
    case soap_ReportAdd: return {nullptr, nullptr, true, "reports", "add"};
    case soap_ReportEdit: return {nullptr, nullptr, true, "reports", "edit"};
    case soap_ReportDel: return {nullptr, "report_ids", false, "reports", "delete"};
    case soap_ReportView:
    case soap_ReportListMonitors:
    case soap_ReportListMonitorsDesc:
    case soap_ReportListGroups:
    case soap_ReportListGroupsDesc: return {"report_id", nullptr, false, "reports", "view"};
    case soap_ReportList:
    case soap_ReportListDesc: return {nullptr, nullptr, false, "reports", "view"};
    case soap_ReportAddGroups: return {"report_id", "group_ids", false, "reports", "add"};
    case soap_ReportDelGroups: return {"report_id", "group_ids", false, "reports", "delete"};
    case soap_ReportAddMonitors: return {"report_id", "monitor_ids", false, "reports", "add"};
    case soap_ReportDelMonitors: return {"report_id", "monitor_ids", false, "reports", "delete"};
    // The null area is what the dispatcher tests to answer "unknown rpc name".
    default: return {nullptr, nullptr, false, nullptr, nullptr};
  }
}

// The arguments of one call. A field whose parameter the action's row does not name keeps its
// default, so a listing without an id parameter passes 0 on as the id.
struct call_args {
  int64_t id = 0;
  soap_ids ids;
  // Not const, because an applier writes the id of a new record into the definition.
  xml_obj* settings = nullptr;
  // Borrowed from the login, whose counted reference must outlive this struct.
  const kx6_user_obj* caller = nullptr;
};

// The id listings (list replies) and item listings (tree replies) of the table.
bool listing_of(int a, soap_listing& which, bool& items) {
  // Most listings come as a pair that differs in `items` alone: false answers with ids, true with
  // the items themselves. soap_GroupListDepends and soap_GroupListDependsDesc both give
  // soap_listing::depends, the first with false and the second with true.
  static const struct {
    int action;
    soap_listing which;
    bool items;
  } table[] = {
      {soap_GroupList, soap_listing::containers, false},           {soap_GroupListDesc, soap_listing::containers, true},
      {soap_GroupListMembers, soap_listing::children, false},      {soap_GroupListMembersDesc, soap_listing::children, true},
      {soap_GroupListDepends, soap_listing::depends, false},       {soap_GroupListDependsDesc, soap_listing::depends, true},
      {soap_MonitorList, soap_listing::monitors, false},           {soap_MonitorListDesc, soap_listing::monitors, true},
      {soap_ProfileList, soap_listing::profiles, false},           {soap_ProfileListDesc, soap_listing::profiles, true},
      {soap_ProfileListMembers, soap_listing::profile_members, false},
      {soap_ProfileListMembersDesc, soap_listing::profile_members, true},
      {soap_ProfileListBehalfof, soap_listing::profile_behalfof, false},
      {soap_ProfileListBehalfofDesc, soap_listing::profile_behalfof, true},
      {soap_MaintenanceList, soap_listing::maints, false},         {soap_MaintenanceListDesc, soap_listing::maints, true},
      {soap_MaintenanceListMembers, soap_listing::maint_members, false},
      {soap_MaintenanceListMembersDesc, soap_listing::maint_members, true},
      {soap_ReportList, soap_listing::reports, false},             {soap_ReportListDesc, soap_listing::reports, true},
      {soap_ReportListMonitors, soap_listing::report_monitors, false},
      {soap_ReportListMonitorsDesc, soap_listing::report_monitors, true},
      {soap_ReportListGroups, soap_listing::report_groups, false}, {soap_ReportListGroupsDesc, soap_listing::report_groups, true},
  };
  for (const auto& t : table)
    if (t.action == a) {
      which = t.which;
      items = t.items;
      return true;
    }
  // Both outputs are left as they were, so `which` must not be read after a false answer.
  return false;
}

// Picks the record kind and the wrapper name given to soap_reply_tree; soap_GroupView, for
// instance, gives soap_view::container and "groups". On false neither output is set.
bool view_of(int a, soap_view& which, const char*& wrapper) {
  switch (a) {
    case soap_GroupView: which = soap_view::container, wrapper = "groups"; return true;
    case soap_MonitorView: which = soap_view::monitor, wrapper = "monitors"; return true;
    case soap_AlertView: which = soap_view::alert, wrapper = "alerts"; return true;
    case soap_ProfileView: which = soap_view::profile, wrapper = "profiles"; return true;
    case soap_MaintenanceView: which = soap_view::maint, wrapper = "maints"; return true;
    case soap_ReportView: which = soap_view::report, wrapper = "reports"; return true;
    default: return false;
  }
}

// Runs an action whose reply is a number or a boolean; false when the action is none of them.
bool run_scalar(int a, call_args& p, int64_t& number, bool& flag, bool& is_number) {
  // Says which output holds the result: `number` for the adds in the first switch, `flag` for the
  // changes in the second. The output that does not apply keeps the value the caller gave it.
  is_number = true;
  switch (a) {
    // Overwrite is false for every add here, so this service never asks an applier to replace a
    // record. Where an applier takes an import flag, that is false too, which keeps the definition
    // subject to the caller's rights.
    case soap_MonitorAdd: number = soap_apply_monitor(p.settings, p.caller, false); return true;
    case soap_GroupAdd: number = soap_apply_group(p.settings, false, false, p.caller); return true;
    case soap_AlertAdd: number = soap_apply_alert(p.settings, p.caller, p.id, false); return true;
    case soap_ProfileAdd: number = soap_apply_profile(p.settings, false, false, p.caller); return true;
    case soap_MaintenanceAdd: number = soap_apply_maintenance(p.settings, p.caller, false, false); return true;
    case soap_ReportAdd: number = soap_apply_report(p.settings, p.caller, false, false); return true;
    default: break;
  }
  is_number = false;
  switch (a) {
    case soap_MonitorEdit: flag = soap_edit_monitor(p.settings, p.caller); return true;
    case soap_GroupEdit: flag = soap_edit_group(p.settings, p.caller); return true;
    case soap_AlertEdit: flag = soap_edit_alert(p.settings, p.caller); return true;
    case soap_ProfileEdit: flag = soap_edit_profile(p.settings, p.caller); return true;
    case soap_MaintenanceEdit: flag = soap_edit_maintenance(p.settings, p.caller); return true;
    case soap_ReportEdit: flag = soap_edit_report(p.settings, p.caller); return true;
    case soap_MonitorDel: flag = soap_delete_monitors(p.ids); return true;
    case soap_GroupDel: flag = soap_delete_groups(p.ids); return true;
    case soap_AlertDel: flag = soap_delete_alerts(p.ids); return true;
    case soap_ProfileDel: flag = soap_delete_profiles(p.ids); return true;
    case soap_MaintenanceDel: flag = soap_delete_maintenances(p.ids); return true;
    case soap_ReportDel: flag = soap_delete_reports(p.ids); return true;
    // The membership functions take the list of ids first and the holding record's id second.
    case soap_GroupAddMembers: flag = soap_group_add_members(p.ids, p.id); return true;
    case soap_GroupDelMembers: flag = soap_group_del_members(p.ids, p.id); return true;
    case soap_GroupAddDepends: flag = soap_group_add_depends(p.ids, p.id); return true;
    case soap_GroupDelDepends: flag = soap_group_del_depends(p.ids, p.id); return true;
    case soap_ProfileAddMembers: flag = soap_add_members(p.ids, p.id); return true;
    case soap_ProfileDelMembers: flag = soap_profile_del_members(p.ids, p.id); return true;
    case soap_ProfileAddBehalfof: flag = soap_profile_add_behalfof(p.ids, p.id); return true;
    case soap_ProfileDelBehalfof: flag = soap_profile_del_behalfof(p.ids, p.id); return true;
    case soap_MaintenanceAddMembers: flag = soap_maint_add_members(p.ids, p.id); return true;
    case soap_MaintenanceDelMembers: flag = soap_maint_del_members(p.ids, p.id); return true;
    case soap_ReportAddGroups: flag = soap_report_add_groups(p.ids, p.id); return true;
    case soap_ReportDelGroups: flag = soap_report_del_groups(p.ids, p.id); return true;
    case soap_ReportAddMonitors: flag = soap_report_add_monitors(p.ids, p.id); return true;
    case soap_ReportDelMonitors: flag = soap_report_del_monitors(p.ids, p.id); return true;
    // Listings and views end here without anything having been run; the dispatcher then tries them
    // as such.
    default: return false;
  }
}

}  // namespace

const char* const* soap_config_actions() {
  // Built once, on the first call, in the order of soap_config_action_names, so that an index
  // found in this table also fits that one. The quotes are part of each entry: with a namespace of
  // "urn:x#", the name Foo becomes "urn:x#Foo" including both quote characters.
  static const std::vector<std::string> quoted = [] {
    std::vector<std::string> v;
    for (const char* name : soap_config_action_names) v.push_back(std::string("\"") + kx_soap_namespace + name + "\"");
    return v;
  }();
  // Holds pointers into the strings of `quoted`, so it has to be built after that vector, and
  // `quoted` must not change afterwards. As both are static, the returned pointer stays usable
  // after the call.
  static const std::vector<const char*> table = [] {
    std::vector<const char*> t;
    for (const std::string& s : quoted) t.push_back(s.c_str());
    return t;
  }();
  return table.data();
}

bool soap_config_match(const xml_obj* request, void*) {
  // Index 0 is a valid action; only a negative answer means no match.
  return soap_match_action(kx_soap_config_path, soap_config_actions(), soap_config_action_count, request) >= 0;
}

bool soap_config_dispatch(xml_obj* request, wsTcp& c, bool keep_alive, MemQ& body) {
  // Sign-in comes before anything else, so a caller without a login gets the challenge even for an
  // unknown action or a broken body. The login stays in scope to the end of the function because
  // p.caller points at its user.
  const soap_login login = soap_authenticate(request, kx_soap_config_path, true);
  if (!login.user) return soap_challenge(c, keep_alive, login.stale, soap_stale_style::config);
  const int a = soap_match_action(kx_soap_config_path, soap_config_actions(), soap_config_action_count, request);
  const char* raw = http_field(request, "soapaction");
  soap_request reader;
  try {
    // From here on a failure is thrown, and the single catch below turns it into the reply. The
    // raw header value names the action in these early faults, since no table name is known yet;
    // it may be absent, hence the empty string.
    if (a < 0) throw kx7Soap_Fault{raw ? raw : "", "unknown rpc name", ""};
    if (!reader.load(body))
      throw kx7Soap_Fault{raw ? raw : "", "xml parse error at byte: " + std::to_string(reader.error_position()), ""};
    const action_row row = row_of(a);
    // Must come before needed_mask, which builds a string_view from the row's verb and would get a
    // null pointer from an empty row.
    if (!row.area) throw kx7Soap_Fault{raw ? raw : "", "unknown rpc name", ""};
    const char* name = soap_config_action_names[a];
    const xml_obj* fn = reader.function_node(name);
    call_args p;
    // Null if the record is not a user; the access check below then denies the call.
    p.caller = dynamic_cast<const kx6_user_obj*>(login.user.get());
    if (row.settings) p.settings = soap_read_settings(name, fn);
    if (row.id_param) p.id = soap_read_long(name, fn, row.id_param);
    if (row.list_param) p.ids = soap_read_long_list(name, fn, row.list_param);
    // A missing right is named as the pages name it, in the account editor's words.
    bool allowed;
    access_refusal refusal;
    {
      // The hold covers only the look at the caller's rights. It ends with this block, so the log
      // entry, the fault and the change itself run without it; the appliers take the store's write
      // lock on their own.
      config_store_hold hold("soapconfig", false);
      const uint32_t mask = needed_mask(a, row);
      allowed = p.caller && p.caller->has_access(row.area, mask);
      if (!allowed) refusal = access_refusal_of(p.caller, row.area, name, mask);
    }
    if (!allowed) {
      access_refusal_log(request, refusal);
      throw kx7Soap_Fault{name, soap_forbidden_reason(refusal.sentence), "", soap_fault_form::refused};
    }
    int64_t number = 0;
    bool flag = false, is_number = false;
    // Both results are dropped on purpose: this clears what an earlier call may have left, so that
    // what is taken after run_scalar belongs to this action.
    soap_take_write_error();
    soap_take_refusal();
    const bool scalar = run_scalar(a, p, number, flag, is_number);
    // A change that could not be saved, or that was refused, is a fault naming why, as the pages
    // show it.
    if (const uint32_t err = soap_take_write_error()) {
      // This does not depend on the action's result: a write error is a fault even where the
      // number or flag looks like success. It is also taken before the refusal, so it wins when
      // both are present.
      const std::string reason = "the change could not be saved - " + platform::win32_error_message(err);
      service_logger()->error("SOAP {}: {}", name, reason);
      throw kx7Soap_Fault{name, reason, "", soap_fault_form::not_saved};
    }
    const char* right_area = nullptr;
    // A refusal counts only if the result failed as well: below zero for an add, false for the
    // others. An add that gives -6 with a reason becomes a fault, an edit that gives true ignores
    // a reason, and an add that gives -1 without one is answered with the plain number -1.
    // right_area is filled by the call in the same statement, before the block reads it.
    if (const std::string why = soap_take_refusal(&right_area); scalar && !why.empty() && (is_number ? number < 0 : !flag)) {
      const std::string reason = "the change was refused - " + why;
      // A right the caller lacks is logged as every refused right is.
      if (right_area) {
        {
          // A second, separate hold, as the first ended before the action ran. It again covers
          // just the making of the refusal and not its logging.
          config_store_hold hold("soapconfig", false);
          refusal = access_refusal_said(p.caller, right_area, name, reason);
        }
        access_refusal_log(request, refusal);
      } else {
        service_logger()->warn("SOAP {}: {}", name, reason);
      }
      throw kx7Soap_Fault{name, reason, "", soap_fault_form::refused};
    }
    if (scalar)
      return is_number ? soap_reply_long(c, keep_alive, name, number) : soap_reply_bool(c, keep_alive, name, flag);
    // Has no value until listing_of answers true, and is read only in that case.
    soap_listing which;
    bool items = false;
    if (listing_of(a, which, items))
      return items ? soap_reply_tree(c, keep_alive, name, nullptr, soap_list_items(which, p.id, p.caller))
                   : soap_reply_longs(c, keep_alive, name, soap_list_ids(which, p.id));
    soap_view view;
    const char* wrapper = nullptr;
    if (view_of(a, view, wrapper)) return soap_reply_tree(c, keep_alive, name, wrapper, soap_view_record(view, p.id, p.caller));
    // Reached only by an action that has a row but is neither scalar, listing nor view.
    throw kx7Soap_Fault{raw ? raw : "", "unknown rpc name", ""};
  } catch (const kx7Soap_Fault& f) {
    // The fault's send result is returned just as a normal reply's is. Only kx7Soap_Fault is
    // caught; any other exception passes on to the caller.
    return soap_send_fault(c, keep_alive, f);
  }
}

bool soap_config_guarded(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void*) {
  // Opened before the dispatch and kept until the return, so it spans the whole request. The
  // action is added to it first, when the header is present, so that it is already set while the
  // request runs.
  fatal_guard guard("soapconfig");
  if (const char* action = http_field(request, "soapaction")) guard.set_field("action", action);
  // The result is kept in a variable because the body may be released only after the dispatch has
  // finished with it.
  const bool again = soap_config_dispatch(request, c, keep_alive, body);
  soap_release_large_request(body);
  return again;
}
