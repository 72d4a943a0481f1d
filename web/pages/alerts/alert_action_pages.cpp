#include "web/pages/alerts/alert_action_pages.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "clients/comm_ports.h"
#include "config/alert_obj.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/record_save.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/form_rules.h"
#include "web/pages/record_listings.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h): one form per action kind.
namespace {
constexpr const char* alert_action_pages_templates_names[] = {
    "v8_alerts.map.1000000", "v8_alerts.map.1000001", "v8_alerts.map.1000002", "v8_alerts.map.1000003",
    "v8_alerts.map.1000004", "v8_alerts.map.1000005", "v8_alerts.map.1000006", "v8_alerts.map.1000007",
    "v8_alerts.map.1000008", "v8_alerts.map.1000009", "v8_alerts.map.1000010", "v8_alerts.map.1000011",
    "v8_alerts.map.1000012", "v8_alerts.map.1000013", "v8_alerts.map.1999998", "v8_alerts.map.1999999",
};
}  // namespace
const tpl_name_table alert_action_pages_templates{alert_action_pages_templates_names};

namespace {

constexpr uint32_t external_process = 1000010;
constexpr const char* no_form = "This kind of alert action has no form in the web interface";
constexpr uint32_t no_type = 4294967295u;
constexpr const char* modem_event = "enumerate the modem communications options";

bool is_modem_kind(uint32_t t) {
  return t == 1000002 || t == 1000003 || t == 1000004 || t == 1000008 || t == 1000009 || t == 1000013;
}

// The kind's display name; "" outside the action range or for a kind without one.
const char* kind_name(uint32_t t) { return config_is_alert_type(t) ? config_type_name(t) : ""; }

// While a modem kind's form is open the session's event holds the serial ports and modems; they are
// listed once per opening.
void list_modem_ports(kx6_viewstate_obj* session, int64_t action_id, uint32_t type_id) {
  if (!is_modem_kind(type_id) || session->event_desc_is(modem_event)) return;
  session->end_event();
  xml_ptr ports(xml_new());
  comm_enumerate_ports(ports.get());
  xml_make_path(ports.get(), "modems");
  xml_make_path(ports.get(), "ports");
  const int64_t event = session->begin_event(action_id, modem_event);
  session->set_event_results(event, std::move(ports));
}

// Puts back the protected "parentid" after the posted fields were merged.
void keep_parent(xml_obj* vs, const std::string& parent) {
  if (xml_obj* object = xml_find_child(vs, "object")) xml_set_value(object, "parentid", parent.c_str());
}

// The tree's "nv/cred", or null.
xml_obj* cred_node(xml_obj* tree) { return xml_find_child(xml_find_child(tree, "nv"), "cred"); }

// The form's page: the kind's template between the page's head and foot; `refused` (when given)
// says why the save was refused, beside the form field it names.
bool render_form(wsTcp& c, bool keep_alive, kx6_viewstate_obj* session, kx6_user_obj* user, uint32_t type_id,
                 bool adding, config_obj* record, const form_refusal* refused = nullptr) {
  const char* form = alert_action_form(type_id);
  cgi_page_vars values;
  if (adding) values.push_back({".alert.type", kind_name(type_id)});
  if (refused) {
    values.push_back({".formerror", refused->message});
    values.push_back({".formfield", refused->field});
  }
  return cgi_render_page(c, keep_alive, session, user, adding ? "Action Add" : "Action Edit", "alerts",
                         adding ? "add" : "edit", {{"hhint", adding ? "alert3" : "alert4"}, {"is.config", "true"}},
                         form, true, values, record);
}

}  // namespace

const char* alert_action_form(uint32_t type_id) {
  // Each name ends in its typeid.
  const std::string tail = "." + std::to_string(type_id);
  for (const char* n : alert_action_pages_templates_names) {
    const size_t length = std::strlen(n);
    if (length > tail.size() && tail.compare(0, std::string::npos, n + length - tail.size()) == 0) return n;
  }
  return nullptr;
}

bool alerts_add_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  const bool event_asked = cgi_field_find("event", query) != nullptr;
  config_lock_guard guard("alerts add");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  int64_t id = cgi_field_int64("id", query, 0);
  if (id != 0 && cfg_alerts().contains(id)) id = 0;
  uint32_t type_id = no_type;
  std::string parent;
  if (id != 0) {
    // A pending action is taken up only while it is unsaved and still the session's copy.
    const xml_obj* object = xml_find_child(vs, "object");
    int64_t parent_id = 0;
    if (object) {
      parent = xml_get_text(object, "parentid", "");
      if (!alert_whole_number(parent, parent_id)) parent_id = 0;
      type_id = xml_get_uint(object, "typeid", 0, no_type, no_type);
    }
    if (type_id == external_process && !alert_may_run_programs(user)) {
      const access_refusal refusal = alert_programs_refusal(user, "add");
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal, access_reply::head);
    }
    if (!object || xml_get_int64(object, "id", 0) != id || parent_id == 0 || !*kind_name(type_id)) {
      xml_free_children(vs, "object");
      session->end_event();
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
    }
  } else {
    type_id = static_cast<uint32_t>(cgi_field_uint_capped("typeid", query, no_type, 0));
    int64_t parent_id = 0;
    if (const std::string* p = cgi_field_find("parent", query); p && alert_whole_number(*p, parent_id)) parent = *p;
    if (type_id == external_process && !alert_may_run_programs(user)) {
      const access_refusal refusal = alert_programs_refusal(user, "add");
      guard.unlock();
      return access_refuse(c, request, keep_alive, refusal, access_reply::head);
    }
    xml_free_children(vs, "object");
    session->end_event();
    if (!*kind_name(type_id) || parent.empty()) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
    }
    id = config_new_object_id();
    xml_obj* object = xml_add_new_child(vs, "object");
    xml_set_value(object, "id", std::to_string(id).c_str());
    xml_set_value(object, "typeid", std::to_string(type_id).c_str());
    xml_set_value(object, "parentid", parent.c_str());
    config_apply_defaults(type_id, object);
    changed = true;
  }
  changed = cgi_viewstate_update(request, query, body, vs, false) || changed;
  keep_parent(vs, parent);
  if (cancel) {
    xml_free_children(vs, "object");
    session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", ("id=" + parent + "&").c_str());
  }
  list_modem_ports(session, id, type_id);
  if (session->event_status() != 3 && session->get_event_sponsor() != id) session->end_event();
  if (event_asked) {
    session->end_event();
    if (!save && !apply) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "alerts", "add", alert_query_part("id", id).c_str());
    }
  }
  if (save || apply) {
    // The rules the browser checks before it posts hold for a post made without the page's script.
    if (form_refusal refused; !form_refusal_check(refused, vs, type_id, "alert action", id)) {
      guard.unlock();
      return render_form(c, keep_alive, session, user, type_id, true, nullptr, &refused);
    }
    session->end_event();
    config_ref record(config_create_object(type_id, id));
    auto* action = dynamic_cast<kx6_alert_obj*>(record.get());
    int64_t parent_id = 0;
    alert_whole_number(parent, parent_id);
    config_ref owner = cfg_profiles().find(parent_id);
    auto* profile = dynamic_cast<kx6_profile_obj*>(owner.get());
    bool written = false;
    std::string why = !profile  ? cgi_record_gone("alert profile")
                      : !action ? std::string("No alert action of this kind can be made, so it was not added")
                                : std::string();
    if (action && profile) {
      xml_ptr tree = alert_take_child(vs, "object");
      if (tree) {
        xml_free_children(tree.get(), "tags");
        set_monitor_credentials_from_fields(cred_node(tree.get()), nullptr,
                                            user ? user->id() : 0);
      }
      if (!tree) {
        why = cgi_form_closed("alert action");
      } else if (!action->attach_tree(tree.release(), true)) {
        why = cgi_settings_refused("alert action");
      } else {
        action->profile_id = parent_id;
        // Registered only with its file: an action without one would vanish at the next start.
        written = config_write_object_file(action->copy_for_save(), id);
        if (!written) why = cgi_not_written("alert action");
        if (written) {
          cfg_alerts().insert(action);
          profile->alerts.insert(action);
          // The profile's file lists its actions: without it the new one is a stray at the next start.
          written = config_write_object_file(profile->copy_for_save(), parent_id);
          if (!written) {
            why = cgi_not_written("alert profile", "the action was not added");
            profile->alerts.remove(id);
            cfg_alerts().remove(id);
            config_delete_object_file(action->type_id(), id);
          }
        }
      }
    }
    xml_free_children(vs, "object");
    if (written) cgi_note_saved(vs);
    guard.unlock();
    if (!written) return alert_send_rejected(c, request, keep_alive, why);
    return cgi_redirect_action(c, request, keep_alive, "alerts", "edit",
                               alert_query_part("id", apply ? id : parent_id).c_str());
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "alerts", "add", alert_query_part("id", id).c_str());
  if (!alert_action_form(type_id)) return alert_send_rejected(c, request, keep_alive, no_form);
  return render_form(c, keep_alive, session, user, type_id, true, nullptr);
}

bool alert_action_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  const bool event_asked = cgi_field_find("event", query) != nullptr;
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("alerts edit");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  bool changed = false;
  if (vs) cgi_apply_layout_fields(query, vs, changed);
  config_ref record = cfg_alerts().find(id);
  auto* action = dynamic_cast<kx6_alert_obj*>(record.get());
  if (!action || !vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  if (action->type_id() == external_process && !alert_may_run_programs(user)) {
    const access_refusal refusal = alert_programs_refusal(user, "edit");
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal, access_reply::head);
  }
  alert_keep_edit_copy(vs, *action, id);
  const int64_t parent_id = action->profile_id;
  changed = cgi_viewstate_update(request, query, body, vs, false) || changed;
  keep_parent(vs, std::to_string(parent_id));
  if (cancel) {
    xml_free_children(vs, "object");
    session->end_event();
    guard.unlock();
    if (parent_id == 0) return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
    return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", parent_id).c_str());
  }
  list_modem_ports(session, id, action->type_id());
  if (session->event_status() != 3 && session->get_event_sponsor() != id) session->end_event();
  if (event_asked) {
    session->end_event();
    if (!save && !apply) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", id).c_str());
    }
  }
  if (save || apply) {
    if (form_refusal refused; !form_refusal_check(refused, vs, action->type_id(), "alert action", id)) {
      guard.unlock();
      return render_form(c, keep_alive, session, user, action->type_id(), false, action, &refused);
    }
    session->end_event();
    xml_ptr tree = alert_take_child(vs, "object");
    if (tree && cgi_copy_outdated(vs, action, "alert")) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", id).c_str());
    }
    bool written = false;
    std::string why = cgi_form_closed("alert action");
    if (tree) {
      alert_restore_tags(tree.get(), action->tree());
      set_monitor_credentials_from_fields(cred_node(tree.get()), action,
                                          user ? user->id() : 0);
      why = cgi_save_reason(config_save_tree(*action, std::move(tree)), "alert action");
      written = why.empty();
    }
    if (written) cgi_note_saved(vs);
    guard.unlock();
    if (!written) return alert_send_rejected(c, request, keep_alive, why);
    const int64_t next = apply ? id : parent_id;
    if (next == 0) return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
    return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", next).c_str());
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", id).c_str());
  if (!alert_action_form(action->type_id())) return alert_send_rejected(c, request, keep_alive, no_form);
  return render_form(c, keep_alive, session, user, action->type_id(), false, action);
}
