#include "web/pages/alerts/alert_profile_pages.h"

#include <strings.h>

#include <string>
#include <unordered_set>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/profile_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/record_save.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_action_pages.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/record_listings.h"
#include "web/server/cgi_tools.h"
#include "web/server/tpl_tables.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* alert_profile_pages_templates_names[] = {
    "v8_alerts.list.profiles",
    "v8_alerts.list.sub",
    "v8_alerts.edit.profile",
};
}  // namespace
const tpl_name_table alert_profile_pages_templates{alert_profile_pages_templates_names};

namespace {

// The listing's entries of one post all count: each posted entry is added.
const std::vector<const char*>& listing_append() {
  static const std::vector<const char*> list{"object/listing/*"};
  return list;
}

bool alerts_list_common(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                        kx6_viewstate_obj* session, kx6_user_obj* user, bool sublist) {
  const bool credlist = cgi_field_find_either("credlist", query, body) != nullptr;
  config_lock_guard guard("alerts list");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  const cgi_list_next next =
      cgi_list_page_cycle(request, query, body, vs, "alerts", {"sort", "page", "pagesize"}, !sublist);
  guard.unlock();
  if (next == cgi_list_next::cancel) return cgi_redirect_action(c, request, keep_alive, "self", "config");
  if (next == cgi_list_next::reload)
    return sublist ? cgi_redirect_action(c, request, keep_alive, "alerts", "sublist", credlist ? "credlist=true&" : nullptr)
                   : cgi_redirect_action(c, request, keep_alive, "alerts", "list");
  if (sublist) {
    cgi_page_vars vars{{"hhint", "alert0"}};
    if (credlist) vars.push_back({"credlist", "true"});
    return cgi_render_page(c, keep_alive, session, user, "Alert List", "alerts", "sublist", vars, "v8_alerts.list.sub",
                           false);
  }
  return cgi_render_page(c, keep_alive, session, user, "Alert List", "alerts", "list",
                         {{"hhint", "alert0"}, {"is.config", "true"}}, "v8_alerts.list.profiles");
}

// The posted "del" fields (leading slashes of the name ignored) that are whole numbers.
std::vector<int64_t> posted_deletions(const cgi_fields& body) {
  std::vector<int64_t> ids;
  for (const auto& [name, value] : body) {
    size_t at = 0;
    while (at < name.size() && name[at] == '/') ++at;
    int64_t id = 0;
    if (::strcasecmp(name.c_str() + at, "del") == 0 && alert_whole_number(value, id)) ids.push_back(id);
  }
  return ids;
}

// Save or apply of a profile: its lists become its collections and its file is written; one whose
// file is not written keeps its previous tree and lists. Answers why not, for the page, when refused
// or not written; empty when stored.
std::string store_profile(kx6_profile_obj* profile, xml_ptr tree) {
  record_lists_kept lists(profile);
  const config_save_result result =
      config_save_tree(*profile, std::move(tree), [profile] { alert_reload_listing(profile, profile->tree()); });
  if (result == config_save_result::not_written) lists.put_back();
  return cgi_save_reason(result, "alert profile");
}

// The redirect after a stored profile, by the first query field that asks for one.
bool after_profile_saved(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, int64_t id, bool apply) {
  int64_t n = 0;
  if (const std::string* t = cgi_field_find("test", query); t && alert_whole_number(*t, n))
    return cgi_redirect_action(c, request, keep_alive, "alerts", "test", alert_query_part("id", n).c_str());
  if (const std::string* a = cgi_field_find("add", query);
      a && a->find_first_not_of("0123456789") == std::string::npos)
    return cgi_redirect_action(c, request, keep_alive, "alerts", "add", alert_query_part("parent", id).c_str(),
                               ("typeid=" + *a + "&").c_str());
  if (const std::string* t = cgi_field_find("child", query); t && alert_whole_number(*t, n))
    return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", n).c_str());
  if (const std::string* t = cgi_field_find("childtag", query); t && alert_whole_number(*t, n))
    return cgi_redirect_action(c, request, keep_alive, "alerts", "tags", alert_query_part("id", n).c_str());
  if (apply) return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", id).c_str());
  return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
}

}  // namespace

bool alerts_list_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  return alerts_list_common(c, request, keep_alive, query, body, session, user, false);
}

bool alerts_sublist_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user) {
  return alerts_list_common(c, request, keep_alive, query, body, session, user, true);
}

void alert_profile_dedupe_lists(xml_obj* tree) {
  for (const char* list : {"col", "listing"}) {
    xml_obj* node = tree ? xml_find_child(tree, list) : nullptr;
    if (!node) continue;
    std::unordered_set<int64_t> seen;
    for (xml_item* it = node->first; it;) {
      xml_item* next = it->next;
      int64_t id = 0;
      if (!it->is_element() && config_read_id_digits(it->text, id) && !seen.insert(id).second)
        xml_remove_value(node, static_cast<xml_value*>(it));
      it = next;
    }
  }
}

void alert_profile_delete_actions(config_obj* record, const std::vector<int64_t>& ids, std::string& kept) {
  auto* profile = dynamic_cast<kx6_profile_obj*>(record);
  if (!profile) return;
  bool removed = false;
  for (int64_t id : ids) {
    config_ref action = profile->alerts.find(id);
    if (!action) continue;
    // An action whose file stays would be back at the next start: it stays here too.
    if (!cgi_remove_record_file(action->type_id(), id, "alert action",
                                xml_get_text(action->tree(), "nv/ui/name", std::to_string(id).c_str()), kept))
      continue;
    profile->alerts.remove(id);
    cfg_alerts().remove(id);
    removed = true;
  }
  // A profile file that still names a deleted action loses the name at the next start, whose load
  // finds no file for it (the write logged why).
  if (removed) config_write_object_file(profile->copy_for_save(), profile->id());
}

bool alerts_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user) {
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("alerts edit");
  guard.lock_read();
  const bool is_profile = cfg_profiles().contains(id);
  guard.unlock();
  return is_profile ? alert_profile_edit_page(c, request, keep_alive, query, body, session, user)
                    : alert_action_edit_page(c, request, keep_alive, query, body, session, user);
}

bool alert_profile_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                             const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  const int64_t id = cgi_field_int64("id", query, 0);
  config_lock_guard guard("alerts edit");
  guard.lock_write();
  config_ref record = cfg_profiles().find(id);
  auto* profile = dynamic_cast<kx6_profile_obj*>(record.get());
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!profile || !vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  alert_keep_edit_copy(vs, *profile, id);
  bool changed = ::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0;
  cgi_apply_layout_fields(query, vs, changed);
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), &listing_append());
  const std::vector<int64_t> deletions = posted_deletions(body);
  xml_free_children(vs, "once");
  if (cancel) {
    xml_free_children(vs, "object");
    session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
  }
  if (!deletions.empty() && user && user->has_access("alerts", 16)) {
    std::string kept;
    alert_profile_delete_actions(profile, deletions, kept);
    if (!kept.empty()) cgi_note_not_saved(vs, kept);
    cgi_note_copy(vs, profile);  // the page's own change
  }
  alert_profile_dedupe_lists(xml_find_child(vs, "object"));
  if (save || apply) {
    session->end_event();
    xml_ptr tree = alert_take_child(vs, "object");
    if (tree && cgi_copy_outdated(vs, profile, "alert profile")) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", id).c_str());
    }
    std::string why = cgi_form_closed("alert profile");
    if (tree) {
      alert_restore_tags(tree.get(), profile->tree());
      why = store_profile(profile, std::move(tree));
    }
    if (why.empty()) cgi_note_saved(vs, "alert profile");
    guard.unlock();
    if (!why.empty()) return alert_send_rejected(c, request, keep_alive, why);
    return after_profile_saved(c, request, keep_alive, query, id, apply);
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "alerts", "edit", alert_query_part("id", id).c_str());
  return cgi_render_page(c, keep_alive, session, user, "Alert Edit", "alerts", "edit",
                         {{"hhint", "alert2"}, {"is.config", "true"}}, "v8_alerts.edit.profile", true, {}, profile);
}

bool alerts_new_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false),
             cancel = cgi_field_bool("cancel", query, false);
  const int64_t asked = cgi_field_int64("id", query, 0);
  config_lock_guard guard("alerts new");
  guard.lock_write();
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!vs) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  bool changed = false;
  cgi_apply_layout_fields(query, vs, changed);
  int64_t id = asked;
  if (asked != 0) {
    // A pending profile is taken up only while it is unsaved and still the session's copy.
    const xml_obj* object = xml_find_child(vs, "object");
    if (cfg_profiles().contains(asked) || !object || xml_get_int64(object, "id", 0) != asked ||
        xml_get_int64(object, "typeid", 0) != config_typeid::alert_profile) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "alerts", "new");
    }
  } else {
    xml_free_children(vs, "object");
    xml_obj* object = xml_add_new_child(vs, "object");
    id = config_new_object_id();
    xml_set_value(object, "id", std::to_string(id).c_str());
    xml_set_value(object, "typeid", std::to_string(config_typeid::alert_profile).c_str());
    xml_add_new_child(object, "col");
    xml_add_new_child(object, "listing");
  }
  if (::strcasecmp(xml_get_text(request, "verb", ""), "post") == 0) changed = true;
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &cgi_standard_deny(), &cgi_standard_allow(), &listing_append());
  xml_free_children(vs, "once");
  if (cancel) {
    xml_free_children(vs, "object");
    session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
  }
  alert_profile_dedupe_lists(xml_find_child(vs, "object"));
  if (save || apply) {
    session->end_event();
    config_ref record(config_create_object(config_typeid::alert_profile, id));
    auto* profile = dynamic_cast<kx6_profile_obj*>(record.get());
    xml_ptr tree = alert_take_child(vs, "object");
    std::string why = tree ? cgi_settings_refused("alert profile") : cgi_form_closed("alert profile");
    if (profile && tree) {
      xml_free_children(tree.get(), "tags");
      why = store_profile(profile, std::move(tree));
      if (why.empty()) cfg_profiles().insert(profile);
    }
    if (why.empty()) cgi_note_saved(vs, "alert profile");
    guard.unlock();
    if (!why.empty()) return alert_send_rejected(c, request, keep_alive, why);
    if (const std::string* a = cgi_field_find("add", query);
        a && a->find_first_not_of("0123456789") == std::string::npos)
      return cgi_redirect_action(c, request, keep_alive, "alerts", "add", alert_query_part("parent", id).c_str(),
                                 ("typeid=" + *a + "&").c_str());
    return cgi_redirect_action(c, request, keep_alive, "alerts", "list");
  }
  if (!changed) cgi_pending_to_once(vs);
  guard.unlock();
  if (changed) return cgi_redirect_action(c, request, keep_alive, "alerts", "new", alert_query_part("id", id).c_str());
  return cgi_render_page(c, keep_alive, session, user, "Alert Add", "alerts", "new",
                         {{"hhint", "alert1"}, {"is.config", "true"}}, "v8_alerts.edit.profile");
}
