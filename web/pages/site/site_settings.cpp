/*
 * Serves four settings pages through one request cycle, each described by a settings_page
 * constant. The cycle keeps a copy of the record below "object" in the session's view state,
 * merges posted fields into that copy, and gives it to the live record on save or apply. Before
 * that the copy passes the form rules, and the system settings also have their device types and
 * credential references cleaned. All of this runs under the configuration write lock, which is
 * released before a reply is sent.
 */
#include "web/pages/site/site_settings.h"

#include <strings.h>

#include <string>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/record_save.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/alerts/alert_page_tools.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/form_rules.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/tpl_tables.h"

namespace {
constexpr const char* site_settings_templates_names[] = {"v8_site.edit", "v8_site.logs", "v8_site.quirks",
                                                         "si_discovrecs.edit", "si_discovrecs.sub",
                                                         "si_discovrecs.sub.done"};
}  // namespace
const tpl_name_table site_settings_templates{site_settings_templates_names};

// The table is built on the first call, so other code can fill it during static initialisation
// whatever the order of the files.
site_pages_hooks_table& site_pages_hooks() {
  static site_pages_hooks_table table;
  return table;
}

namespace {

namespace T = config_typeid;

// Where a redirect leads, in the form cgi_redirect_action takes it.
struct target {
  const char* area;
  const char* action;
};

// What tells the four pages apart.
struct settings_page {
  uint32_t type;
  const char* action;
  const char* title;
  const char* hhint;
  const char* flag;  // the page's menu flag variable
  // The template part rendered for the form; it is also one of the names in the table above.
  const char* part;
  target cancel, save, apply;
  const char* what;  // the record, as a change not stored names it
};

// Save leaves for self/config while apply comes back to site/edit, which is the visible difference
// between the two buttons.
constexpr settings_page edit_page{T::server_settings, "edit", "System Settings", "site0", "is.config",
                                  "v8_site.edit", {"self", "config"}, {"self", "config"}, {"site", "edit"},
                                  "system settings"};
constexpr settings_page logs_page{T::log_settings, "logs", "Edit Log Settings", "site1", "is.config",
                                  "v8_site.logs", {"site", "edit"}, {"site", "edit"}, {"site", "logs"},
                                  "log settings"};
constexpr settings_page quirks_page{T::quirks, "quirks", "Site Settings: Quirks", "site5", "is.config",
                                    "v8_site.quirks", {"site", "edit"}, {"site", "edit"}, {"site", "quirks"},
                                    "quirks settings"};
// All three targets are the same, so save and apply end alike here unless the popup or wantrefresh
// field chooses another answer.
constexpr settings_page discovrecs_page{T::discovery_recs, "discovrecs", "Discovery Recommendations Edit", "site0",
                                        "is.devices", "si_discovrecs.edit", {"self", "config"}, {"self", "config"},
                                        {"self", "config"}, "discovery recommendations"};

// Paths in the system settings whose value is the id of a credential. site_keep_credential_refs
// checks these and no others, so a new reference has to be listed here to be covered.
constexpr const char* credential_refs[] = {"httpproxy/credid", "mail/smtp/credid"};

// The edit object stays while it is this record's; a fresh copy of the recommendations has its
// services sorted by description.
void keep_edit_object(xml_obj* vs, const config_obj& record, bool sort_services) {
  // The id decides whether unsaved edits survive from one request to the next. When the copy left
  // in the session belongs to a record with another id, it is replaced by a copy of this one.
  xml_obj* object = xml_find_child(vs, "object");
  if (object && xml_get_int64(object, "id", 0) == record.id()) return;
  alert_keep_edit_copy(vs, record, record.id());
  // Sorting is done on a fresh copy alone, so the rows do not change places between requests while
  // they are being edited.
  if (!sort_services) return;
  xml_sort_spec by_desc;
  xml_sort_key_add(&by_desc, "desc", 0);
  if (xml_obj* services = xml_find_child(xml_find_child(xml_find_child(vs, "object"), "nv"), "services"))
    xml_sort_children(&by_desc, services, nullptr);
}

// Gives `tree` to the record and writes its file; a record whose file is not written keeps its
// previous tree. Answers why not, for the page, when there was no form, the record refused the tree
// or its file was not written; empty when stored.
std::string save_record(config_obj& record, xml_ptr tree, const char* what) {
  if (!tree) return cgi_form_closed(what);
  return cgi_save_reason(config_save_tree(record, std::move(tree)), what);
}

// A missing value, an element in its place and a value without text all read as "", so the
// comparison of references treats them alike.
std::string ref_text(const xml_obj* tree, const char* path) {
  const xml_value* v = tree ? xml_lookup(tree, path) : nullptr;
  return v && !v->is_element() && v->text ? v->text : "";
}

// The order matters: the edit copy is made sure of, the post is merged into it, and then cancel,
// save or apply, a plain change and the display are tried in turn.
bool settings_cycle(const settings_page& page, wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                    const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool discovrecs = page.type == T::discovery_recs;
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  const bool popup = discovrecs && cgi_field_bool("popup", query, false);
  const bool wantrefresh = discovrecs && cgi_field_bool("wantrefresh", query, false);

  config_lock_guard guard("site settings");
  guard.lock_write();
  // The reference is held for the whole call, so the record outlives any step taken after the lock
  // is released.
  config_ref record = cfg_singleton_get(page.type);
  xml_obj* vs = session ? session->tree() : nullptr;
  if (!record || !vs || !user) {
    guard.unlock();
    return alert_send_not_found(c, keep_alive);
  }
  // Must come before the update, or the posted fields would land in another record's copy or in
  // none.
  keep_edit_object(vs, *record, discovrecs);
  const bool changed = cgi_viewstate_update(request, query, body, vs, true);

  if (cancel) {
    // The posted fields were merged just above, so dropping the object discards them with the
    // earlier edits; the next visit copies the stored record afresh.
    xml_free_children(vs, "object");
    if (!discovrecs) session->end_event();
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, page.cancel.area, page.cancel.action);
  }
  if (save || apply) {
    // The rules the browser checks before it posts hold for a post made without the page's script.
    if (form_refusal refused; !form_refusal_check(refused, vs, page.type, page.what, record->id())) {
      // The edit object has not been taken out yet, so the form shown again still has the values
      // that were posted.
      guard.unlock();
      return cgi_render_page(c, keep_alive, session, user, page.title, "site", page.action,
                             {{"hhint", page.hhint}, {page.flag, "true"}}, page.part, true,
                             {{".formerror", refused.message}, {".formfield", refused.field}});
    }
    if (!discovrecs) session->end_event();
    xml_ptr tree;
    // The recommendations are saved from a clone and their edit object stays in the view state. On
    // the other pages the object itself is taken out, so the next request starts from the stored
    // record.
    if (discovrecs) {
      if (const xml_obj* object = xml_find_child(vs, "object")) tree.reset(xml_clone(object));
    } else {
      tree = alert_take_child(vs, "object");
    }
    if (tree) {
      // This call and the credential check below compare with the record's present tree, so they
      // have to run before save_record puts the new one in its place.
      alert_restore_tags(tree.get(), record->tree());
      if (page.type == T::server_settings) {
        site_clean_device_types(tree.get());
        site_keep_credential_refs(tree.get(), record->tree(), user->id());
      }
      // The edit object names the record by its own id and type whatever was posted.
      xml_set_value(tree.get(), "id", std::to_string(record->id()).c_str());
      xml_set_value(tree.get(), "typeid", std::to_string(record->type_id()).c_str());
    }
    // A missing edit object arrives here as a null tree and is answered with the closed form text
    // instead of being stored.
    const std::string why = save_record(*record, std::move(tree), page.what);
    // The hook may be unset, hence the test; it runs with the write lock still held.
    if (discovrecs && site_pages_hooks().recycle_globalrecs) site_pages_hooks().recycle_globalrecs();
    if (why.empty() && !wantrefresh) cgi_note_saved(vs);
    guard.unlock();
    // The fragment tells the opener that the change is stored: a change that is not says why instead.
    if (!why.empty()) return alert_send_rejected(c, request, keep_alive, why);
    if (wantrefresh)
      return cgi_render_page(c, keep_alive, session, user, page.title, "site", page.action, {{"hhint", page.hhint}},
                             "si_discovrecs.sub.done", false);
    if (popup) return cgi_redirect_action(c, request, keep_alive, "monitors", "addserver", "cmd=list&");
    // Save wins when a request carries both flags.
    const target& to = save ? page.save : page.apply;
    return cgi_redirect_action(c, request, keep_alive, to.area, to.action);
  }
  // Answering a change with a redirect means the page is then fetched without the posted fields.
  // The popup flag is read from the query each time, so it has to be handed on.
  if (changed) {
    guard.unlock();
    return cgi_redirect_action(c, request, keep_alive, "site", page.action, popup ? "popup=true&" : nullptr);
  }
  cgi_pending_to_once(vs);
  guard.unlock();
  if (popup)
    return cgi_render_page(c, keep_alive, session, user, page.title, "site", page.action,
                           {{"hhint", page.hhint}, {page.flag, "true"}}, "si_discovrecs.sub", false);
  return cgi_render_page(c, keep_alive, session, user, page.title, "site", page.action,
                         {{"hhint", page.hhint}, {page.flag, "true"}}, page.part);
}

}  // namespace

// Entries are named by number, "type0", "type1" and so on, and of several with the same caption
// and value the one with the lowest number stays.
void site_clean_device_types(xml_obj* settings) {
  xml_obj* list = xml_find_child(settings, "devicetypes");
  if (!list) return;
  xml_free_children(list, "type");
  size_t n = 0;
  // Counted once before any numbered entry is removed and used as the bound for the numbers.
  // Removal leaves gaps and does not renumber, so entry() can answer null and both loops skip
  // that.
  for (xml_item* it = list->first; it; it = it->next) ++n;
  auto entry = [&](size_t i) { return xml_find_child(list, ("type" + std::to_string(i)).c_str()); };
  for (size_t i = 0; i < n; ++i) {
    const xml_obj* first = entry(i);
    if (!first) continue;
    const std::string caption = xml_get_text(first, "caption", ""), value = xml_get_text(first, "value", "");
    // With type0 {Router, 1}, type1 {Router, 1} and type2 {Switch, no value}, the pass for type0
    // removes type1 as a duplicate and type2 for its empty value.
    for (size_t k = i + 1; k < n; ++k) {
      xml_obj* later = entry(k);
      if (!later) continue;
      const std::string later_value = xml_get_text(later, "value", "");
      if ((caption == xml_get_text(later, "caption", "") && value == later_value) || later_value.empty())
        xml_free(xml_remove_child(list, later));
    }
  }
}

// Keeps a user from pointing the settings at a credential they may not use. If "12" is stored and
// "15" is posted but not usable by this user, "12" is put back and the rest of the form is saved
// as posted.
void site_keep_credential_refs(xml_obj* edited, const xml_obj* stored, int64_t user_id) {
  for (const char* path : credential_refs) {
    const std::string before = ref_text(stored, path), after = ref_text(edited, path);
    // An unchanged reference is not checked, so a user without a right to the stored credential
    // can still save other fields.
    if (after == before) continue;
    // An empty value or "0" is accepted without a lookup, so a reference can be cleared by a user
    // who has no right to the old credential.
    bool usable = after.empty() || after == "0";
    if (!usable && after.find_first_not_of("0123456789") == std::string::npos && after.size() < 20) {
      const config_ref record = cfg_credentials().find(std::stoll(after));
      // The cast gives null both for an id that was not found and for a record of another class,
      // and either makes the reference unusable.
      const auto* credential = dynamic_cast<const kx6_credential_obj*>(record.get());
      usable = credential && credential->usable_by(user_id);
    }
    if (usable) continue;
    // Without an earlier plain value to return to, the rejected one is removed altogether.
    if (const xml_value* old = stored ? xml_lookup(stored, path) : nullptr; old && !old->is_element())
      xml_set_value_at_path(edited, path, old->text);
    else
      xml_remove_values_at_path(edited, path);
  }
}

bool cgi_site_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  return settings_cycle(edit_page, c, request, keep_alive, query, body, session, user);
}

bool cgi_site_logs(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  return settings_cycle(logs_page, c, request, keep_alive, query, body, session, user);
}

bool cgi_site_quirks(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user) {
  return settings_cycle(quirks_page, c, request, keep_alive, query, body, session, user);
}

// The one handler for which settings_cycle reads the popup and wantrefresh fields; for the others
// they count as false.
bool cgi_site_discovrecs(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                         const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user) {
  return settings_cycle(discovrecs_page, c, request, keep_alive, query, body, session, user);
}
