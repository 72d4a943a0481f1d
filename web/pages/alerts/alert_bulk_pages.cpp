#include "web/pages/alerts/alert_bulk_pages.h"

#include <strings.h>

#include <string>
#include <vector>

#include "base/strutil.h"
#include "config/alert_obj.h"
#include "config/change_set.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/record_listings.h"
#include "web/server/access_refusal.h"
#include "web/server/cgi_tools.h"

namespace {

constexpr uint32_t attrib_and_modify = 34;
constexpr uint32_t external_process = 1000010;

// The posted "id" fields (name without case, leading slashes or backslashes ignored) that are whole
// numbers, in their order.
std::vector<int64_t> posted_ids(const cgi_fields& body) {
  std::vector<int64_t> ids;
  for (const auto& [name, value] : body) {
    size_t at = 0;
    while (at < name.size() && (name[at] == '/' || name[at] == '\\')) ++at;
    int64_t id = 0;
    if (::strcasecmp(name.c_str() + at, "id") == 0 && alert_whole_number(value, id)) ids.push_back(id);
  }
  return ids;
}

kx6_profile_obj* as_profile(const config_ref& r) { return dynamic_cast<kx6_profile_obj*>(r.get()); }

// Whether a clone request would copy an external-process action: the profiles named (mode 0) with
// all their actions, or the actions of the target profile named. Under the configuration lock.
bool clone_copies_program(int64_t target_id, const std::vector<int64_t>& ids) {
  const auto runs_program = [](const config_obj* a) { return a && a->type_id() == external_process; };
  config_ref target_ref = target_id ? cfg_profiles().find(target_id) : config_ref();
  for (int64_t id : ids) {
    if (target_id == 0) {
      config_ref source_ref = cfg_profiles().find(id);
      if (kx6_profile_obj* source = as_profile(source_ref))
        for (config_obj* member : source->alerts.get_all())
          if (runs_program(member)) return true;
    } else if (kx6_profile_obj* target = as_profile(target_ref)) {
      if (runs_program(target->alerts.find(id).get())) return true;
    }
  }
  return false;
}

// The copy's id, name and tags: "<name> [cloned]"; without the rights the tags stay behind.
void make_copy(xml_obj* copy, int64_t new_id, const kx6_user_obj* user) {
  xml_obj* ui = xml_make_path(copy, "nv/ui");
  if (!user || !user->has_access("alerts", attrib_and_modify)) xml_free_children(copy, "tags");
  if (!xml_find_child(copy, "tags")) xml_add_new_child(copy, "tags");
  xml_set_value(copy, "id", std::to_string(new_id).c_str());
  std::string name = xml_get_text(ui, "name", "");
  const size_t first = name.find_first_not_of(" \t");
  name = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(" \t") - first + 1);
  xml_set_value(ui, "name", (name.empty() ? "[cloned]" : name + " [cloned]").c_str());
}

// Drops copied actions whose profile's file could not be written: without it they would be strays
// at the next start.
void drop_copies(kx6_profile_obj* profile, const std::vector<int64_t>& copies) {
  for (int64_t id : copies) {
    if (config_ref copied = profile->alerts.find(id)) config_delete_object_file(copied->type_id(), id);
    profile->alerts.remove(id);
    cfg_alerts().remove(id);
  }
}

}  // namespace

bool alert_action_clone(kx6_profile_obj* target, kx6_profile_obj* source, int64_t action_id, int64_t& new_id,
                        const kx6_user_obj* user, std::string* why) {
  new_id = 0;
  const auto fail = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  config_ref original = source ? source->alerts.find(action_id) : nullptr;
  if (!original || !target) return fail(cgi_record_gone("alert action"));
  xml_ptr copy = original->copy_for_save();
  if (!copy) return fail(cgi_record_gone("alert action"));
  const int64_t id = config_new_object_id();
  make_copy(copy.get(), id, user);
  // The copy may not carry a credential its maker may not use, as a cloned monitor may not.
  config_clone_credentials(xml_find_path(copy.get(), "nv/cred", nullptr, nullptr, false), xml_find_child(copy.get(), "tags"), user);
  xml_set_value(copy.get(), "parentid", std::to_string(target->id()).c_str());
  config_ref record(config_create_object(original->type_id(), id));
  auto* action = dynamic_cast<kx6_alert_obj*>(record.get());
  if (!action || !action->attach_tree(copy.release(), true))
    return fail("The copy of the alert action refused its settings, so it was not made");
  action->profile_id = target->id();
  if (!config_write_object_file(action->copy_for_save(), id))
    return fail("The copy of the alert action could not be written (" + cgi_last_error_reason() +
                "), so it was not made");
  target->alerts.insert(action);
  cfg_alerts().insert(action);
  new_id = id;
  return true;
}

bool alert_set_enabled(config_obj* record, bool enabled, int64_t id) {
  xml_ptr copy = record ? record->copy_for_save() : nullptr;
  if (!copy) return false;
  xml_set_value(xml_make_path(copy.get(), "nv/ui"), "enabled", enabled ? "true" : "false");
  // The file first: a record whose switch its file does not hold would lose it at the next start.
  xml_ptr image(xml_clone(copy.get()));
  if (!config_write_object_file(std::move(image), id)) return false;
  return record->attach_tree(copy.release(), true);
}

bool alerts_clone_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  const int64_t target_id = cgi_field_int64("id", query, 0);
  const std::vector<int64_t> ids = posted_ids(body);
  config_lock_guard guard("alerts clone");
  guard.lock_write();
  // A copy of an external-process action sets up a program to run, as its form does.
  if (!alert_may_run_programs(user) && clone_copies_program(target_id, ids)) {
    const access_refusal refusal = alert_programs_refusal(user, "clone");
    guard.unlock();
    return access_refuse(c, request, keep_alive, refusal);
  }
  // A copy whose file could not be written is refused, not shown as made; the page says the first
  // failure's reason (the write logged each).
  std::string why;
  const auto failed = [&why](std::string text) {
    if (why.empty()) why = std::move(text);
  };
  if (target_id == 0) {
    for (int64_t id : ids) {
      config_ref source_ref = cfg_profiles().find(id);
      kx6_profile_obj* source = as_profile(source_ref);
      if (!source) continue;
      xml_ptr copy = source->copy_for_save();
      if (!copy) continue;
      const int64_t new_id = config_new_object_id();
      make_copy(copy.get(), new_id, user);
      config_ref record(config_create_object(config_typeid::alert_profile, new_id));
      kx6_profile_obj* profile = as_profile(record);
      if (!profile) continue;
      // The actions are copied below; the listing is the source's.
      xml_free_children(copy.get(), "col");
      xml_add_new_child(copy.get(), "col");
      alert_reload_listing(profile, copy.get());
      if (!profile->attach_tree(copy.release(), true)) {
        failed("The copy of the alert profile refused its settings, so it was not made");
        continue;
      }
      const config_obj_array members = source->alerts.get_all();
      std::vector<int64_t> copies;
      for (config_obj* member : members) {
        int64_t copied = 0;
        if (!member) continue;
        std::string not_copied;
        if (alert_action_clone(profile, source, member->id(), copied, user, &not_copied))
          copies.push_back(copied);
        else
          failed(not_copied);
      }
      if (config_write_object_file(profile->copy_for_save(), new_id)) {
        cfg_profiles().insert(profile);
        continue;
      }
      failed("The copy of the alert profile could not be written (" + cgi_last_error_reason() +
             "), so it was not made");
      drop_copies(profile, copies);
    }
    guard.unlock();
    if (!why.empty()) return alert_send_rejected(c, request, keep_alive, why);
    return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
  }
  config_ref target_ref = cfg_profiles().find(target_id);
  kx6_profile_obj* target = as_profile(target_ref);
  if (!target) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
  }
  // The profile's form, when open, shows the copies at once.
  xml_obj* vs = session ? session->tree() : nullptr;
  xml_obj* object = vs ? xml_find_child(vs, "object") : nullptr;
  xml_obj* col = object && xml_get_int64(object, "id", 0) == target_id ? xml_find_child(object, "col") : nullptr;
  std::vector<int64_t> copies;
  for (int64_t id : ids) {
    int64_t copied = 0;
    std::string not_copied;
    if (alert_action_clone(target, target, id, copied, user, &not_copied))
      copies.push_back(copied);
    else if (target->alerts.contains(id))
      failed(not_copied);  // not one deleted meanwhile
  }
  if (!copies.empty() && !config_write_object_file(target->copy_for_save(), target_id)) {
    failed(cgi_not_written("alert profile", "the copies were not made"));
    drop_copies(target, copies);
    copies.clear();
  }
  for (int64_t copied : copies)
    if (col) xml_add_value(col, ("u" + std::to_string(col->count)).c_str(), std::to_string(copied).c_str());
  guard.unlock();
  if (!why.empty()) return alert_send_rejected(c, request, keep_alive, why);
  return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", target_id).c_str());
}

bool alerts_del_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj*) {
  const std::vector<int64_t> ids = posted_ids(body);
  config_lock_guard guard("alerts del");
  guard.lock_write();
  std::string kept;
  for (int64_t id : ids) {
    config_ref profile_ref = cfg_profiles().find(id);
    kx6_profile_obj* profile = as_profile(profile_ref);
    if (!profile) continue;
    // The profile's file first: one that stays would bring the profile back at the next start, and
    // it names its actions, so they stay with it.
    if (!cgi_remove_record_file(config_typeid::alert_profile, id, "alert profile",
                                xml_get_text(profile->tree(), "nv/ui/name", std::to_string(id).c_str()), kept))
      continue;
    const config_obj_array members = profile->alerts.get_all();
    for (config_obj* member : members) {
      if (!member) continue;
      // An action whose file stays is a stray at the next start, which the load drops.
      cgi_remove_record_file(member->type_id(), member->id(), "alert action",
                             xml_get_text(member->tree(), "nv/ui/name", std::to_string(member->id()).c_str()), kept);
      cfg_alerts().remove(member->id());
    }
    profile->alerts.clear();
    cfg_profiles().remove(id);
  }
  if (!kept.empty()) cgi_note_not_saved(session ? session->tree() : nullptr, kept);
  guard.unlock();
  return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
}

namespace {

bool switch_profiles(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& body, bool enabled) {
  const std::vector<int64_t> ids = posted_ids(body);
  config_lock_guard guard(enabled ? "alerts enable" : "alerts disable");
  guard.lock_write();
  bool named = false;
  std::string why;
  for (int64_t id : ids) {
    config_ref profile = cfg_profiles().find(id);
    if (!profile) continue;
    named = true;
    if (!alert_set_enabled(profile.get(), enabled, id) && why.empty())
      why = cgi_not_written("alert profile", enabled ? "it was not enabled" : "it was not disabled");
  }
  if (!named) why = cgi_record_gone("alert profile");
  guard.unlock();
  // Any profile left unwritten is reported, not only the last one named.
  if (!why.empty()) return alert_send_rejected(c, request, keep_alive, why);
  return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
}

}  // namespace

bool alerts_enable_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                        kx6_viewstate_obj*, kx6_user_obj*) {
  return switch_profiles(c, request, keep_alive, body, true);
}

bool alerts_disable_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields&, const cgi_fields& body,
                         kx6_viewstate_obj*, kx6_user_obj*) {
  return switch_profiles(c, request, keep_alive, body, false);
}
