#include "web/pages/json/add_actions.h"

#include <cctype>
#include <string>

#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/credentials/cred_form.h"
#include "web/pages/discovery/discovery_results.h"
#include "web/pages/discovery/discovery_wizard.h"
#include "web/pages/json/json_replies.h"
#include "web/pages/monitors/monitor_add.h"
#include "web/pages/monitors/program_monitors.h"
#include "web/pages/record_listings.h"
#include "web/server/access_refusal.h"
#include "web/server/cgi_tools.h"

namespace {

constexpr uint32_t vsphere_type = 217;
constexpr uint32_t first_non_monitor_type = 1000000;


std::string fill(const char* pattern, const std::string& value) {
  std::string out = pattern;
  out.replace(out.find("{}"), 2, value);
  return out;
}

nlohmann::json refuse(int32_t& status, const char*& reason, int32_t code, const char* why, const std::string& text) {
  status = code;
  reason = why;
  return json_error(text);
}

}  // namespace

bool is_device_id(const std::string& text) {
  int64_t id = 0;
  if (!monitor_add_decimal_id(text.c_str(), id)) return false;
  config_ref r = cfg_containers().find(id);
  return r && r->type_id() == config_typeid::device;
}

xml_obj* new_object_form(uint32_t type_id, xml_obj* vs, const std::string& parent, const std::string& address,
                         int64_t id) {
  xml_free_children(vs, "object");
  xml_obj* object = xml_add_new_child(vs, "object");
  xml_add_value(object, "id", std::to_string(id).c_str());
  xml_add_value(object, "typeid", std::to_string(type_id).c_str());
  int64_t parent_id = 0;
  if (monitor_add_decimal_id(parent.c_str(), parent_id)) xml_add_value(object, "parentid", parent.c_str());
  if (!address.empty()) {
    xml_set_value_at_path(object, "nv/addr", address.c_str());
    xml_set_value_at_path(object, "nv/target", address.c_str());
  }
  config_apply_defaults(type_id, object);
  // The defaults leave the switch to the form; a monitor record refuses a tree without it.
  if (!xml_get_text(object, "enabled", nullptr)) xml_set_value(object, "enabled", "true");
  return object;
}

bool assign_monitor_credential(const cgi_fields& query, kx6_viewstate_obj* session, kx6_user_obj* user,
                               int64_t credential_id, int64_t monitor_id, std::string* why) {
  const auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs || !user) return fail("no account is signed in");
  if (credential_id == 0) return fail("no credential was named");
  const std::string named = "the credential " + std::to_string(credential_id);
  {
    // The form would skip the assignment silently; the caller must hear of it.
    config_ref found = cfg_credentials().find(credential_id);
    auto* cred = dynamic_cast<kx6_credential_obj*>(found.get());
    if (!cred) return fail(named + " does not exist");
    if (!cred->usable_by(user->id())) return fail("the account " + access_account_name(user) + " may not use " + named);
  }
  cred_form_free_copy(vs);
  xml_obj* copy = nullptr;
  kx6_credential_obj* raw = nullptr;
  const int ready = cred_form_init(vs, credential_id, copy, raw, user);
  config_ref record(raw);
  if (ready != 2 || !copy || !record) {
    cred_form_free_copy(vs);
    return fail(named + " cannot be opened for a change");
  }
  xml_add_value(xml_make_path(copy, "init/monitoring"), "item", std::to_string(monitor_id).c_str());
  bool changed = false;
  cred_form_action(session, query, copy, credential_id, changed, user);
  std::string not_stored;
  if (!copy || !cred_form_apply(copy, user, credential_id, &not_stored)) {
    cred_form_free_copy(vs);
    return fail(not_stored.empty() ? named + " refused the change" : not_stored);
  }
  if (cred_form_store_copy(vs, copy, record.get(), true, &not_stored)) return true;
  return fail(not_stored.empty() ? named + " refused the change" : not_stored);
}

nlohmann::json add_device_action(const cgi_fields& query, const cgi_fields& body, xml_obj* vs) {
  config_lock_guard guard("add device");
  guard.lock_write();
  xml_free_children(vs, "addserver");
  bool changed = false;
  cgi_apply_clearvs(query, vs, changed);
  xml_set_value_at_path(vs, "addserver/parentid", "0");
  cgi_apply_layout_fields(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  // A switch its file did not take stays on, and the next page says why (the write logged it).
  if (std::string why = discovery_startwizard_off(); !why.empty()) cgi_note_not_saved(vs, why);
  int64_t scanned = 0;
  if (!monitor_add_decimal_id(xml_get_text(vs, "addserver/file", ""), scanned)) scanned = 0;
  const discovery_result_hooks& hooks = discovery_result_hooks_table();
  const int64_t id = hooks.create_monitors ? hooks.create_monitors(vs, scanned) : 0;
  guard.unlock();
  return {{"ID", id}};
}

namespace {

nlohmann::json add_monitor_locked(const cgi_fields& query, const cgi_fields& body, xml_obj* vs,
                                  kx6_viewstate_obj* session, kx6_user_obj* user, int32_t& status,
                                  const char*& reason, access_refusal& refused) {
  const std::string& parent_text = cgi_field_text("parentid", query);
  const std::string& address = cgi_field_text("deviceip", query);
  const int64_t credential = cgi_field_int64("credId", query, 0);
  if (!is_device_id(parent_text))
    return refuse(status, reason, 400, "Invalid request", fill("Invalid parent device ID '{}'", parent_text));
  const uint32_t type = cgi_field_uint_capped("typeid", query, UINT32_MAX, UINT32_MAX);
  if (!kx6_user_obj::may_set_up_monitor(user, type)) {
    refused = monitor_program_refusal(user, "add_monitor", "add");
    return refuse(status, reason, 403, "Access Forbidden", "Current user has insufficient access rights");
  }
  const int64_t id = config_new_object_id();
  // Ids from 1000000 on are groups, alert actions and the like, never a monitor.
  if (type >= first_non_monitor_type)
    return refuse(status, reason, 400, "Invalid request", fill("Unknown monitor ID '{}'", std::to_string(type)));

  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  new_object_form(type, vs, parent_text, address, id);
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), nullptr);
  // The default threshold follows the posted metric.
  if (type == vsphere_type) config_apply_defaults(type, vs);

  int64_t parent = 0;
  monitor_add_decimal_id(parent_text.c_str(), parent);
  const std::string not_created = fill("Monitor '{}' cannot be created ", std::to_string(id));

  config_ref record(config_create_object(type, id));
  auto* monitor = dynamic_cast<kx6_monitor_obj*>(record.get());
  xml_obj* object = xml_find_child(vs, "object");
  xml_ptr tree(object ? xml_remove_child(vs, object) : nullptr);
  if (!monitor || !tree) return refuse(status, reason, 304, "Not Modified", not_created);
  xml_free_children(tree.get(), "tags");
  if (xml_obj* cred = xml_find_path(tree.get(), "nv/cred", nullptr, nullptr, false))
    set_monitor_credentials_from_fields(cred, nullptr, user ? user->id() : 0);
  xml_remove_values_at_path(tree.get(), "parentid");
  if (!monitor->attach_tree(tree.release(), true)) return refuse(status, reason, 304, "Not Modified", not_created);
  monitor->parentid = parent;
  if (!config_write_object_file(monitor->copy_for_save(), xml_get_int64(monitor->tree(), "id", id)))
    return refuse(status, reason, 304, "Not Modified", not_created);
  cfg_monitors().insert(monitor);
  if (parent != 0 && parent != cfg_root_group_id().load() && user && user->has_access("groups", 2)) {
    config_ref device = cfg_containers().find(parent);
    // Not shown where its files do not place it: the monitor is taken out again.
    if (!config_place_new(cfg_monitors(), monitor, device.get()))
      return refuse(status, reason, 304, "Not Modified", not_created);
  }
  if (std::string why; !assign_monitor_credential(query, session, user, credential, id, &why)) {
    if (!why.empty()) why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
    return refuse(status, reason, 400, "Invalid request", "Cannot add credentials: " + why);
  }
  return {{"ID", id}};
}

}  // namespace

nlohmann::json add_monitor_action(const cgi_fields& query, const cgi_fields& body, xml_obj* vs,
                                  kx6_viewstate_obj* session, kx6_user_obj* user, int32_t& status,
                                  const char*& reason, access_refusal& refused) {
  config_lock_guard guard("add monitor");
  guard.lock_write();
  nlohmann::json reply = add_monitor_locked(query, body, vs, session, user, status, reason, refused);
  guard.unlock();
  return reply;
}
