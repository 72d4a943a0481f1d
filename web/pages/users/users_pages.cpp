#include "web/pages/users/users_pages.h"

#include <strings.h>

#include <string>
#include <vector>

#include "base/cred_store.h"
#include "base/http_digest.h"
#include "base/impersonation.h"
#include "base/logger.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/config_lock.h"
#include "config/credential_obj.h"
#include "config/credentials_db.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/store_load.h"
#include "config/store_lookup.h"
#include "config/tpl_list_store.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/errors.h"
#include "web/pages/users/account_forms.h"
#include "web/pages/cgi_page_frame.h"
#include "web/pages/form_rules.h"
#include "web/server/cgi_tools.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/tpl_tables.h"
#include "web/server/web_session.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* users_pages_templates_names[] = {
    "v8_user.list.main",
    "v8_user.list.sub",
    "v8_user.edit",
};
}  // namespace
const tpl_name_table users_pages_templates{users_pages_templates_names};

namespace {

constexpr const char* rejected_page = "/editrejected.htm";
constexpr int64_t report_template_typeids[] = {3899977, 3899959};

const std::vector<const char*> form_deny{"id", "typeid", "object/*", "event/*"};
const std::vector<const char*> add_allow{"object/accessmap/*", "object/nv/ui/name"};
const std::vector<const char*> edit_allow{"object/accessmap/*"};
const std::vector<const char*> list_deny{"id", "typeid", "object/id", "object/typeid", "event/*"};
const std::vector<const char*> list_allow{"event/results/*"};

// The access map of a new account.
constexpr std::pair<const char*, const char*> new_account_rights[] = {
    {"stats", "8"},   {"recent", "9"},  {"historic", "8"}, {"monitors", "63"}, {"filters", "63"},
    {"groups", "63"}, {"alerts", "63"}, {"logs", "27"},    {"tools", "43"},    {"reports", "0"},
    {"maints", "0"},  {"site", "0"},    {"notes", "25"},
};

// The copy's values that only the account may supply.
constexpr const char* account_secrets[] = {"digest", "digest2", "salt"};

bool is_post(const xml_obj* request) {
  const char* v = http_value(request, "verb");
  return v && ::strcasecmp(v, "post") == 0;
}

void drop_children(xml_obj* node, const char* name) {
  xml_free_children(node, name);
}

std::string id_query(int64_t id) { return "id=" + std::to_string(id) + "&"; }

bool rejected(wsTcp& c, const xml_obj* request, bool keep_alive) {
  return http_redirect(c, request, keep_alive, true, rejected_page, nullptr, nullptr);
}

// An account as its file has it before an edit: its tree and its role, so an edit the file does not
// take (or the record refuses) leaves the record as the file still has it.
struct account_before {
  xml_ptr tree;
  bool admin = false;
};

account_before remember_account(const kx6_user_obj* account) {
  return {account->copy_for_save(), account->is_administrator()};
}

void restore_account(kx6_user_obj* account, account_before& before) {
  // The role first: the record takes only a tree of its own type.
  while (account->is_administrator() != before.admin) before.admin ? account->promote() : account->demote();
  if (before.tree) account->attach_tree(before.tree.release(), true);
}

// The words of the page for an account whose file did not take a change (`why`: the system's text).
std::string account_not_written(const std::string& why) {
  return "The account's file could not be written (" + why + "), so the account was left as it was";
}

kx6_user_obj* as_user(const config_ref& r) {
  return r && (r->type_id() == KX6_USER_TYPEID || r->type_id() == KX6_ADMIN_TYPEID)
             ? static_cast<kx6_user_obj*>(r.get())
             : nullptr;
}

// Common steps (b) to (e): a POST is a change, "clearvs", the posted paths, "once" dropped.
bool view_state_steps(const xml_obj* request, const cgi_fields& query, const cgi_fields& body, xml_obj* vs,
                      bool changed, const std::vector<const char*>& deny, const std::vector<const char*>& allow) {
  changed = changed || is_post(request);
  cgi_apply_clearvs(query, vs, changed);
  cgi_fields_to_tree(body, vs, &deny, &allow, nullptr);
  drop_children(vs, "once");
  return changed;
}

// The no-password option of a save: the posted value is stored; "true" makes the copy's digest
// one that no password matches.
void apply_no_password(const cgi_fields& body, xml_obj* copy) {
  const std::string* first = account_posted(body, "object/nv/ui/no_password");
  if (!first) return;
  xml_set_value_at_path(copy, "nv/ui/no_password", first->c_str());
  const std::string* last = account_posted_last(body, "object/nv/ui/no_password");
  if (last && *last == "true") {
    const std::string digits = account_no_password_digest();
    if (!digits.empty()) xml_set_value(copy, "digest", digits.c_str());
  }
}

// The values of the copy the view state must not hold.
void strip_secrets(xml_obj* copy) {
  for (const char* s : account_secrets) xml_remove_values_at_path(copy, s);
}

// Those the copy lacks, from the account.
void fill_secrets(xml_obj* copy, const config_obj* account) {
  for (const char* s : account_secrets)
    if (!xml_find_value(copy, s))
      if (const char* v = account->tree() ? xml_value_text(account->tree(), s) : nullptr) xml_set_value(copy, s, v);
}

void fill_all_users(tpl_list_store& lists, void*) {
  if (tpl_object_list* l = lists.current_list()) l->load_kind("users");
}

// Sessions of the account opened by a Digest request (not by a login) must authenticate again.
void drop_digest_sessions(int64_t account_id) {
  std::vector<int64_t> ids;
  for (config_obj* s : cfg_sessions().get_all()) {
    auto* vs = static_cast<kx6_viewstate_obj*>(s);
    if (vs && vs->user_id == account_id && vs->auth_kind == web_login_digest) ids.push_back(vs->id());
  }
  for (int64_t id : ids) cfg_sessions().remove(id);
}

bool list_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
               kx6_viewstate_obj* session, kx6_user_obj* user, bool sub) {
  bool changed = false;
  bool report_object = false;
  {
    config_lock_guard guard(sub ? "users sublist" : "users list");
    guard.lock_write();
    xml_obj* vs = session->tree();
    cgi_apply_layout_fields(query, vs, changed);
    const cgi_list_next next =
        cgi_list_page_cycle_after(view_state_steps(request, query, body, vs, changed, list_deny, list_allow), query,
                                  body, vs, "users", {"sort", "page", "pagesize"}, !sub);
    if (next == cgi_list_next::cancel) {
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "self", "config");
    }
    changed = next == cgi_list_next::reload;
    if (const xml_obj* object = sub ? xml_find_child(vs, "object") : nullptr)
      for (int64_t t : report_template_typeids)
        if (xml_get_int64(object, "typeid", 0) == t) report_object = true;
    guard.unlock();
  }
  if (changed) return cgi_redirect_action(c, request, keep_alive, "users", sub ? "sublist" : "list");
  cgi_page_vars vars{{"hhint", "user0"}};
  if (!sub) vars.emplace_back("is.config", "true");
  // Accounts that cannot sign in are named, never just missing.
  if (const std::string unusable = cgi_unusable_files_text(config_unusable_accounts()); !sub && !unusable.empty())
    vars.emplace_back("unusable", unusable);
  cgi_render_options options;
  options.no_xml = !sub;
  options.fill_lists = fill_all_users;
  if (report_object) {
    options.named_record = session;
    options.named_child = "object";
    options.named_prefix = ".rtobj.";
  }
  const std::string text =
      cgi_render_text_with(session, user, sub ? "Users List" : "Users List", "users", sub ? "sublist" : "list", vars,
                           sub ? "v8_user.list.sub" : "v8_user.list.main", !sub, {}, options);
  MemQ out(4080);
  out.append(text);
  return http_send_html(c, out, keep_alive, "text/html", false, true, nullptr);
}

cgi_page_vars form_vars(const kx6_user_obj* user, const char* hhint) {
  return {{"hhint", hhint}, {"is.config", "true"}, {"signedin", account_name(user)}, {"realm", http_digest_realm}};
}

}  // namespace

bool cgi_users_list(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  return list_page(c, request, keep_alive, query, body, session, user, false);
}

bool cgi_users_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user) {
  return list_page(c, request, keep_alive, query, body, session, user, true);
}

bool cgi_users_del(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields&,
                   kx6_viewstate_obj* session, kx6_user_obj*) {
  {
    config_lock_guard guard("users del");
    guard.lock_write();
    std::string kept;
    for (const auto& [raw, value] : query) {
      const char* name = raw.c_str();
      while (*name == '/' || *name == '\\') ++name;
      int64_t id = 0;
      if (::strcasecmp(name, "id") != 0 || !config_read_id_digits(value.c_str(), id) || id == 0) continue;
      config_ref r = cfg_users().find(id);
      if (!r || r->type_id() != KX6_USER_TYPEID) continue;
      // An account whose file stays would sign in again after the next start: it stays here too.
      if (!config_delete_object_file(KX6_USER_TYPEID, id)) {
        const uint32_t err = platform::last_error();
        if (err != platform::ERROR_FILE_NOT_FOUND && err != platform::ERROR_PATH_NOT_FOUND) {
          const std::string why = cgi_last_error_reason();
          service_logger()->error("the account {} was not deleted: its file {} could not be removed - {}",
                                  account_name(r.get()), config_record_path(KX6_USER_TYPEID, id), why);
          kept += (kept.empty() ? "" : " ") + users_not_deleted(account_name(r.get()), why);
          continue;
        }
      }
      cfg_users().remove(id);
    }
    if (!kept.empty() && session) xml_set_value_at_path(session->tree(), "pending/notsaved", kept.c_str());
    guard.unlock();
  }
  return cgi_redirect_action(c, request, keep_alive, "users", "list");
}

bool cgi_users_add(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  int64_t id = 0;
  {
    config_lock_guard guard("users add");
    guard.lock_write();
    xml_obj* vs = session->tree();
    xml_obj* copy = xml_find_child(vs, "object");
    const int64_t sid = cgi_field_int64("sid", query, 0);
    id = cgi_field_int64("id", query, 0);
    bool changed = false;
    cgi_apply_layout_fields(query, vs, changed);
    if (id != 0) {
      const bool pending = !cfg_users().contains(id) && copy &&
                           xml_get_int64(copy, "typeid", 0) == KX6_USER_TYPEID && xml_get_int64(copy, "id", 0) == id;
      if (!pending) {
        drop_children(vs, "object");
        session->end_event();
        guard.unlock();
        return cgi_redirect_action(c, request, keep_alive, "users", "list");
      }
    } else {
      session->end_event();
      drop_children(vs, "object");
      id = config_new_object_id();
      copy = xml_add_new_child(vs, "object");
      xml_set_value(copy, "id", std::to_string(id).c_str());
      xml_set_value(copy, "typeid", std::to_string(KX6_USER_TYPEID).c_str());
      xml_obj* map = xml_add_new_child(copy, "accessmap");
      for (const auto& [area, mask] : new_account_rights) xml_set_value(map, area, mask);
      changed = true;
    }
    changed = view_state_steps(request, query, body, vs, changed, form_deny, add_allow);
    if (const std::string* masked = account_posted(body, "object/digest")) {
      bool stopped = false;
      const std::string d = account_digest_unmask(*masked, account_form_key(user, sid), stopped);
      if (!stopped) xml_set_value(copy, "digest", d.c_str());
    }
    if (save || apply) apply_no_password(body, copy);
    if (cancel) {
      drop_children(vs, "object");
      drop_children(vs, "event");
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "users", "list");
    }
    if (save || apply) {
      // The rules the browser checks before it posts hold for a post made without the page's script.
      if (form_refusal refused; !form_refusal_check(refused, vs, KX6_USER_TYPEID, "account", id)) {
        guard.unlock();
        return cgi_render_page(c, keep_alive, session, user, "Add Account", "users", "add", form_vars(user, "user1"),
                               "v8_user.edit", true, {{".formerror", refused.message}, {".formfield", refused.field}});
      }
      session->end_event();
      config_ref record(config_create_object(KX6_USER_TYPEID, id));
      if (!record) {
        drop_children(vs, "object");
        guard.unlock();
        return rejected(c, request, keep_alive);
      }
      // The copy stays in the view state until the account is stored: a refused save goes back to
      // the form as it was filled in.
      const char* name = xml_get_text(copy, "nv/ui/name", nullptr);
      auto* account = static_cast<kx6_user_obj*>(record.get());
      std::string refused;
      if (!name) refused = "The account has no name, so it was not added";
      else if (config_user_name_taken(name))
        refused = std::string("An account named ") + name + " exists already, so it was not added";
      else if (!*xml_get_text(copy, "digest", ""))
        refused = "The account has no password (type it in both password fields, or set No password to Yes), so "
                  "it was not added";
      xml_ptr owned(refused.empty() ? xml_clone(copy) : nullptr);
      if (owned) {
        drop_children(owned.get(), "tags");
        config_apply_defaults(KX6_USER_TYPEID, owned.get());
        if (!record->attach_tree(owned.release(), true)) refused = "The account's settings were refused, so it was not added";
      }
      if (!refused.empty()) {
        guard.unlock();
        return cgi_redirect_rejected(c, request, keep_alive, refused);
      }
      // The role goes into the one write, so the file never holds the account without it.
      if (const std::string* role = cgi_field_find("user_role", body)) {
        if (::strcasecmp(role->c_str(), "admin") == 0) account->promote();
        else if (::strcasecmp(role->c_str(), "guest") == 0) account->demote();
      }
      if (!account_write_file(account)) {
        const std::string why = cgi_last_error_reason();
        guard.unlock();
        return cgi_redirect_rejected(c, request, keep_alive,
                                     "The new account's file could not be written (" + why + "), so it was not added");
      }
      cfg_users().insert(record.get());
      drop_children(vs, "object");
      cgi_note_saved(vs);
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "users", "list");
    }
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
    if (changed) return cgi_redirect_action(c, request, keep_alive, "users", "add", id_query(id).c_str());
  }
  return cgi_render_page(c, keep_alive, session, user, "Add Account", "users", "add", form_vars(user, "user1"),
                         "v8_user.edit");
}

bool cgi_users_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user) {
  const bool save = cgi_field_bool("save", query, false);
  const bool apply = cgi_field_bool("apply", query, false);
  const bool cancel = cgi_field_bool("cancel", query, false);
  const bool promote = cgi_field_bool("promote", query, false);
  const bool demote = cgi_field_bool("demote", query, false);
  const int64_t id = cgi_field_int64("id", query, 0);
  config_ref record;
  {
    config_lock_guard guard("users edit");
    guard.lock_write();
    xml_obj* vs = session->tree();
    const int64_t sid = cgi_field_int64("sid", query, 0);
    bool changed = false;
    cgi_apply_layout_fields(query, vs, changed);
    record = cfg_users().find(id);
    kx6_user_obj* account = as_user(record);
    if (!account) {
      guard.unlock();
      return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
    }
    xml_obj* copy = xml_find_child(vs, "object");
    if (!copy || xml_get_int64(copy, "id", 0) != id) {
      drop_children(vs, "object");
      xml_ptr fresh = account->copy_for_save();
      if (!fresh) {
        guard.unlock();
        return rejected(c, request, keep_alive);
      }
      strip_secrets(fresh.get());
      copy = fresh.get();
      xml_add_child(vs, "object", fresh.release());
    }
    changed = view_state_steps(request, query, body, vs, changed, form_deny, edit_allow);
    account_before before = remember_account(account);
    if (save || apply) {
      if (const std::string* masked = account_posted(body, "object/digest")) {
        const std::string d = account_digest_unmask_strict(*masked, account_form_key(user, sid));
        // The account's credential key stays, so its private credentials stay readable (a guest
        // has none).
        if (!d.empty() && account->set_password_digest(d.c_str(), !account->is_guest())) {
          strip_secrets(copy);
          fill_secrets(copy, account);
        }
      }
      apply_no_password(body, copy);
    }
    if (cancel) {
      session->end_event();
      drop_children(vs, "object");
      guard.unlock();
      return cgi_redirect_action(c, request, keep_alive, "users", "list");
    }
    if (save || apply || promote || demote) {
      session->end_event();
      xml_remove_child(vs, copy);
      xml_ptr owned(copy);
      drop_children(copy, "tags");
      if (const xml_obj* tags = xml_find_child(account->tree(), "tags")) xml_add_child(copy, "tags", xml_clone(tags));
      fill_secrets(copy, account);
      if (!account->attach_tree(owned.release(), true)) {
        restore_account(account, before);
        guard.unlock();
        return rejected(c, request, keep_alive);
      }
      if (promote) account->promote();
      else if (demote) account->demote();
      // One write with the posted role, so the file never holds the edit without it.
      if (!users_apply_role(body, id)) {
        const std::string why = cgi_last_error_reason();
        restore_account(account, before);
        guard.unlock();
        return cgi_redirect_rejected(c, request, keep_alive, account_not_written(why));
      }
      // Only a demotion on the disk takes the account's private credentials with it.
      std::string kept;
      const bool demoted = demote || (before.admin && !account->is_administrator());
      if (demoted && !users_drop_private_credentials(id, kept))
        xml_set_value_at_path(vs, "pending/notsaved", users_credentials_kept(kept).c_str());
      drop_digest_sessions(id);
      cgi_note_saved(vs);
      guard.unlock();
      if (user && user->id() == id) return http_redirect(c, request, keep_alive, true, "/", nullptr, nullptr);
      if (apply) return cgi_redirect_action(c, request, keep_alive, "users", "edit", id_query(id).c_str());
      return cgi_redirect_action(c, request, keep_alive, "users", "list");
    }
    if (!changed) cgi_pending_to_once(vs);
    guard.unlock();
    if (changed) return cgi_redirect_action(c, request, keep_alive, "users", "edit", id_query(id).c_str());
  }
  return cgi_render_page(c, keep_alive, session, user, "Edit Account", "users", "edit", form_vars(user, "user2"),
                         "v8_user.edit", true, {}, record.get());
}

bool users_apply_role(const cgi_fields& body, int64_t account_id) {
  const std::string* role = nullptr;
  for (const auto& [n, v] : body)
    if (::strcasecmp(n.c_str(), "user_role") == 0) {
      role = &v;
      break;
    }
  config_ref r = cfg_users().find(account_id);
  kx6_user_obj* account = as_user(r);
  if (!account) return false;
  if (!role) return account_write_file(account);
  const bool admin = account->is_administrator();
  const bool guest = account->is_guest();
  if (::strcasecmp(role->c_str(), "admin") == 0) {
    if (!admin) account->promote();
    if (!admin && guest) account->promote();
  } else if (::strcasecmp(role->c_str(), "guest") == 0) {
    if (!guest) account->demote();
    if (admin) account->demote();
  } else if (admin) {
    account->demote();
  } else if (guest) {
    account->promote();
  }
  return account_write_file(account);
}

bool users_drop_private_credentials(int64_t account_id, std::string& why) {
  std::vector<uint64_t> owned;
  if (credstore* store = credstore_current())
    for (const auto& e : store->entries)
      if (e && e->owner == static_cast<uint64_t>(account_id)) owned.push_back(e->id);
  unsigned removed = 0;
  const bool written = credentials_db_remove(owned, removed, why);
  for (uint64_t cred : owned) impersonation_cache_forget(cred);
  for (config_obj* r : cfg_credentials().get_all())
    if (r && r->type_id() == KX6_CREDENTIAL_TYPEID) {
      auto* cred = static_cast<kx6_credential_obj*>(r);
      if (cred->owner_id() == account_id) cred->set_orphaned();
    }
  return written;
}
