#include "web/pages/credentials/cred_form.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/cred_store.h"
#include "base/dc_restricted.h"
#include "base/impersonation.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_defaults.h"
#include "config/credential_obj.h"
#include "config/credential_users.h"
#include "config/credentials_db.h"
#include "config/monitor_obj.h"
#include "config/record_file.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/pages/cgi_page_frame.h"

namespace {

constexpr const char* secret_names[] = {"secret0", "secret1", "secret2", "snmpv3username", "snmpv3authsecret",
                                        "snmpv3privsecret"};
constexpr const char* exists_names[] = {"secret0exist", "secret1exist", "secret2exist", "snmpv3usernameexist",
                                        "snmpv3authsecretexist", "snmpv3privsecretexist"};
constexpr unsigned slot_count = 6;
constexpr uint64_t dc_kinds = 4 | 8;
constexpr uint32_t snmp_trap_type = 34;
// Only these alert actions log on with a credential of their own.
constexpr uint32_t alert_types[] = {1000001, 1000006, 1000010};
// An id text this long names no record.
constexpr size_t longest_id_text = 62;

bool flag_true(const char* text) {
  return text && (::strcasecmp(text, "true") == 0 || text[0] == '1');
}


void remove_values(xml_obj* node, const char* name) {
  while (xml_value* v = xml_find_value(node, name)) xml_remove_value(node, v);
}

void drop_init(xml_obj* editor_copy) {
  cred_form_wipe_secrets(editor_copy);
  xml_free_children(editor_copy, "init");
}

credstore_entry* store_entry(int64_t id) {
  credstore_entry* e = nullptr;
  if (credstore* store = credstore_current()) credstore_find(store, &e, static_cast<uint64_t>(id));
  return e;
}

// A store entry as the database file has it before a form changes it, so a file that does not
// take the change leaves memory as the file still is (none: the form made the entry).
struct entry_before {
  bool existed = false;
  uint64_t owner = 0, kinds = 0;
  std::vector<credstore_slot> slots;

  explicit entry_before(const credstore_entry* e) {
    if (!e) return;
    existed = true;
    owner = e->owner;
    kinds = e->kinds;
    for (const auto& s : e->slots) slots.push_back(*s);
  }
  ~entry_before() {
    for (auto& s : slots)
      if (!s.scrambled.empty()) OPENSSL_cleanse(s.scrambled.data(), s.scrambled.size());
  }
  entry_before(const entry_before&) = delete;
  entry_before& operator=(const entry_before&) = delete;

  void restore(credstore* store, int64_t id) const {
    if (!existed) {
      credstore_remove(store, static_cast<uint64_t>(id));
      return;
    }
    credstore_entry* e = store_entry(id);
    if (!e) return;
    e->owner = owner;
    e->kinds = kinds;
    for (auto& s : e->slots)
      if (!s->scrambled.empty()) OPENSSL_cleanse(s->scrambled.data(), s->scrambled.size());
    e->slots.clear();
    for (const credstore_slot& s : slots) {
      e->slots.push_back(std::make_unique<credstore_slot>(s));
      e->slots.back()->entry = e;
    }
  }
};

std::string property_text(config_obj* record, const char* key) {
  MemQ q(256);
  if (!record->write_property(key, q)) return {};
  return q.to_string();
}

// Writes a changed copy of a using record to its file, then gives it to the record.
void store_reference(config_obj* record, const char* path, const char* value) {
  xml_ptr copy = record->copy_for_save();
  if (!copy) return;
  xml_set_value_at_path(copy.get(), path, value);
  if (!config_write_object_file(copy.get(), false, record->id())) return;
  record->attach_tree(copy.release(), true);
}

std::unordered_set<int64_t> chosen_ids(const xml_obj* list) {
  std::unordered_set<int64_t> ids;
  if (!list) return ids;
  for (const xml_item* it = list->first; it; it = it->next) {
    int64_t id = 0;
    if (!it->is_element() && config_read_id_digits(it->text, id)) ids.insert(id);
  }
  return ids;
}

// Sets the use's path of the records of `records` chosen in `list` to the credential and of those
// that use it but are not chosen to "0". Only the records that use it now or are chosen can change,
// so only they are visited, in registry order.
void assign(const config_obj_collection& records, const xml_obj* list, credential_use use, const std::string& id_text,
            bool may_assign, bool monitors, bool recovery) {
  if (id_text.size() > longest_id_text) return;
  const std::unordered_set<int64_t> chosen = chosen_ids(list);
  std::vector<int64_t> ids = credential_users_of(records, use, id_text);
  ids.insert(ids.end(), chosen.begin(), chosen.end());
  const char* key = credential_use_key(use);
  const char* path = credential_use_path(use);
  for (int64_t id : credential_users_in_order(records, std::move(ids))) {
    config_ref held = records.find(id);
    config_obj* r = held.get();
    if (!r) continue;
    if (monitors) {
      auto* m = dynamic_cast<kx6_monitor_obj*>(r);
      if (!m) continue;
      if (recovery ? m->type_id() == snmp_trap_type : !m->needs_credential()) continue;
    } else {
      bool handled = false;
      for (uint32_t t : alert_types) handled = handled || r->type_id() == t;
      if (!handled) continue;
    }
    const bool uses = property_text(r, key) == id_text;
    const bool is_chosen = chosen.count(r->id()) != 0;
    if (uses && !is_chosen) store_reference(r, path, "0");
    else if (!uses && is_chosen && may_assign) store_reference(r, path, id_text.c_str());
  }
}

// The records of `records` whose text of `use` is `id_text`, as "item" values.
xml_ptr users_list(const config_obj_collection& records, credential_use use, const std::string& id_text) {
  xml_ptr list(xml_new());
  if (id_text.size() > longest_id_text) return list;
  for (int64_t id : credential_users_of(records, use, id_text))
    xml_add_value(list.get(), "item", std::to_string(id).c_str());
  return list;
}

}  // namespace

const char* cred_form_secret_name(unsigned slot) { return slot < slot_count ? secret_names[slot] : nullptr; }
const char* cred_form_exists_name(unsigned slot) { return slot < slot_count ? exists_names[slot] : nullptr; }

uint64_t cred_form_visible_kinds(uint64_t kinds) { return dc_restricted.load() ? kinds & ~dc_kinds : kinds; }

void cred_form_wipe_value(xml_obj* tree, const char* name) {
  if (!tree || !name) return;
  for (xml_item* it = tree->first; it; it = it->next)
    if (!it->is_element() && (it->flags & XML_OWN_TEXT) && std::strcmp(it->name, name) == 0 && it->text)
      OPENSSL_cleanse(const_cast<char*>(it->text), std::strlen(it->text));
}

void cred_form_wipe_secrets(xml_obj* editor_copy) {
  if (!editor_copy) return;
  for (unsigned n = 0; xml_obj* init = xml_find_child(editor_copy, "init", n); ++n)
    for (const char* name : secret_names) cred_form_wipe_value(init, name);
}

void cred_form_free_copy(xml_obj* viewstate) {
  if (!viewstate) return;
  while (xml_obj* copy = xml_find_child(viewstate, "object")) {
    cred_form_wipe_secrets(copy);
    xml_free(xml_remove_child(viewstate, copy));
  }
}

xml_ptr cred_form_find_users(const config_obj_collection& records, const char* key, const char* id_text) {
  xml_ptr list(xml_new());
  if (!key || !id_text || std::strlen(id_text) > longest_id_text) return list;
  config_obj_array all = records.get_all();
  for (config_obj* r : all)
    if (r && property_text(r, key) == id_text) xml_add_value(list.get(), "item", std::to_string(r->id()).c_str());
  return list;
}

void cred_form_secret_flags(xml_obj* editor_copy, kx6_user_obj* user, int64_t id) {
  if (!editor_copy) return;
  drop_init(editor_copy);
  xml_obj* init = xml_add_new_child(editor_copy, "init");
  const credstore_entry* e = store_entry(id);
  const uint64_t owner = e ? e->owner : user ? static_cast<uint64_t>(user->id()) : 0;
  const uint64_t kinds = e ? cred_form_visible_kinds(e->kinds) : 0;
  for (unsigned s = 0; s < slot_count; ++s)
    xml_set_value(init, exists_names[s], e && e->find_slot(s) ? "true" : "false");
  xml_set_value(init, "parentid", std::to_string(static_cast<int64_t>(owner)).c_str());
  for (unsigned bit = 0; bit <= 14; ++bit)
    xml_set_value(init, ("opt" + std::to_string(bit)).c_str(), (kinds >> bit) & 1 ? "true" : "false");
  const std::string id_text = std::to_string(id);
  xml_add_child(init, "monitoring", users_list(cfg_monitors(), credential_use_monitor_logon, id_text).release());
  xml_add_child(init, "recovery", users_list(cfg_monitors(), credential_use_monitor_recovery, id_text).release());
  xml_add_child(init, "alerting", users_list(cfg_alerts(), credential_use_alert_action, id_text).release());
}

int cred_form_init(xml_obj* viewstate, int64_t id, xml_obj*& editor_copy, kx6_credential_obj*& record,
                   kx6_user_obj* user) {
  record = nullptr;
  config_ref found = cfg_credentials().find(id);
  auto* cred = dynamic_cast<kx6_credential_obj*>(found.get());
  if (!cred) return 0;
  editor_copy = viewstate ? xml_find_child(viewstate, "object") : nullptr;
  if (editor_copy) {
    const int64_t copy_id = xml_get_int64(editor_copy, "id", 0);
    if (copy_id == 0) return 1;
    if (copy_id == id && xml_get_int64(editor_copy, "typeid", 0) == KX6_CREDENTIAL_TYPEID) {
      record = static_cast<kx6_credential_obj*>(found.release());
      return 2;
    }
    cred_form_free_copy(viewstate);
    editor_copy = nullptr;
  }
  if (!viewstate) return 0;
  xml_ptr copy = cred->copy_for_save();
  if (!copy) return 0;
  remove_values(copy.get(), "dirty");
  editor_copy = copy.get();
  xml_add_child(viewstate, "object", copy.release());
  cred_form_secret_flags(editor_copy, user, id);
  record = static_cast<kx6_credential_obj*>(found.release());
  return 2;
}

int cred_form_begin_new(int64_t& id, kx6_viewstate_obj* session, xml_obj*& editor_copy, bool& changed,
                        kx6_user_obj* user) {
  xml_obj* vs = session ? session->tree() : nullptr;
  editor_copy = vs ? xml_find_child(vs, "object") : nullptr;
  if (id != 0) {
    if (cfg_credentials().contains(id)) id = 0;
    const bool ready = editor_copy && xml_get_int64(editor_copy, "typeid", 0) == KX6_CREDENTIAL_TYPEID &&
                       id != 0 && xml_get_int64(editor_copy, "id", 0) == id;
    return ready ? 2 : 1;
  }
  if (!vs) return 1;
  session->end_event();
  cred_form_free_copy(vs);
  editor_copy = xml_add_new_child(vs, "object");
  id = config_new_object_id();
  xml_set_value(editor_copy, "id", std::to_string(id).c_str());
  xml_set_value(editor_copy, "typeid", std::to_string(KX6_CREDENTIAL_TYPEID).c_str());
  xml_set_value(editor_copy, "parentid", std::to_string(user ? user->id() : 0).c_str());
  config_apply_defaults(KX6_CREDENTIAL_TYPEID, editor_copy);
  cred_form_secret_flags(editor_copy, user, id);
  changed = true;
  return 2;
}

int cred_form_action(kx6_viewstate_obj* session, const cgi_fields& query, xml_obj*& editor_copy, int64_t id,
                     bool& changed, kx6_user_obj* user, std::string* why) {
  const bool save = cgi_field_bool("save", query, false), apply = cgi_field_bool("apply", query, false);
  if (cgi_field_bool("cancel", query, false)) {
    if (session) session->end_event();
    changed = true;
    return 1;
  }
  if (cgi_field_bool("reinit", query, false) && user) {
    changed = true;
    config_ref found = cfg_credentials().find(id);
    auto* cred = dynamic_cast<kx6_credential_obj*>(found.get());
    credstore* store = credstore_current();
    bool stored = true;  // a new start would find the old owner or secrets otherwise
    if (cred && store) {
      const entry_before before(store_entry(id));
      credstore_remove(store, static_cast<uint64_t>(id));
      impersonation_cache_forget(static_cast<uint64_t>(id));
      if (credstore_add(store, nullptr, static_cast<uint64_t>(id), static_cast<uint64_t>(user->id()), 0) == 0) {
        // The database first: an entry its file does not take is put back, and the record stays.
        std::string not_written;
        if (!credentials_db_save(&not_written)) {
          before.restore(store, id);
          if (why)
            *why = "The credentials database file could not be written (" + not_written +
                   "), so the credential was left as it was";
          stored = false;
        } else if (xml_ptr copy = cred->copy_for_save()) {
          const std::string owner = std::to_string(user->id());
          if (editor_copy) xml_set_value(editor_copy, "parentid", owner.c_str());
          xml_set_value(copy.get(), "parentid", owner.c_str());
          stored = config_write_object_file(copy.get(), false, id);
          if (stored) {
            cred->attach_tree(copy.release(), true);
          } else {
            if (why)
              *why = "The credential's file could not be written (" + cgi_last_error_reason() +
                     "), so it keeps its owner; its secrets are gone";
          }
        }
      }
    }
    if (session) cred_form_free_copy(session->tree());
    editor_copy = nullptr;
    return stored ? 2 : 3;
  }
  if (save) return 4;
  if (apply) return 5;
  return 2;
}

bool cred_form_apply(xml_obj* editor_copy, kx6_user_obj* user, int64_t id, std::string* why) {
  xml_obj* init = editor_copy ? xml_find_child(editor_copy, "init") : nullptr;
  if (!init) return true;
  bool ok = true;
  bool owner = false, shared = false;
  credstore* store = credstore_current();

  bool exists[slot_count];
  const char* posted[slot_count];
  for (unsigned s = 0; s < slot_count; ++s) {
    exists[s] = flag_true(xml_get_text(init, exists_names[s], nullptr));
    const xml_value* v = xml_find_value(init, secret_names[s]);
    posted[s] = v ? v->text : nullptr;
  }
  uint64_t kinds = 0;
  for (const xml_item* it = init->first; it; it = it->next) {
    if (it->is_element() || ::strncmp(it->name, "opt", 3) != 0) continue;
    const char* digits = it->name + 3;
    if (!*digits || std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 2) continue;
    const int bit = std::atoi(digits);
    if (bit <= 14 && ::strcasecmp(it->text, "true") == 0) kinds |= uint64_t(1) << bit;
  }
  kinds = cred_form_visible_kinds(kinds);

  if (user && !store) {
    // Without a store nothing posted could be kept: refuse rather than lose it quietly.
    for (unsigned s = 0; s < slot_count; ++s) ok = ok && !posted[s];
    ok = ok && kinds == 0;
  } else if (user) {
    bool changed = false;
    credstore_entry* e = store_entry(id);
    const entry_before before(e);
    if (!e) {
      if (credstore_add(store, &e, static_cast<uint64_t>(id), static_cast<uint64_t>(user->id()), kinds) == 0) {
        owner = changed = true;
      } else {
        ok = false;
      }
    } else {
      owner = e->owner == static_cast<uint64_t>(user->id());
      shared = (e->kinds & KX6_CREDENTIAL_SHARED) != 0;
      if (owner && cred_form_visible_kinds(e->kinds) != kinds) {
        e->kinds = kinds;
        changed = true;
      }
    }
    if (ok && owner) {
      const uint64_t key = user->credential_key();
      for (unsigned s = 0; s < slot_count && ok; ++s) {
        int rc = 0;
        bool touched = false;
        if (exists[s] && posted[s]) {
          if (e->find_slot(s)) credstore_remove_secret(e, s);
          rc = credstore_set_secret(e, s, posted[s], static_cast<uint32_t>(std::strlen(posted[s])), key, nullptr);
          touched = true;
        } else if (!exists[s] && e->find_slot(s)) {
          rc = credstore_remove_secret(e, s);
          touched = true;
        }
        if (!touched) continue;
        changed = true;
        if (s == 0) impersonation_cache_forget(static_cast<uint64_t>(id));
        if (rc != 0) ok = false;
      }
    }
    // A change the database file did not take would be gone at the next start: it is undone and
    // not called saved.
    std::string not_written;
    if (changed && !credentials_db_save(&not_written)) {
      before.restore(store, id);
      impersonation_cache_forget(static_cast<uint64_t>(id));
      if (why)
        *why = "The credentials database file could not be written (" + not_written +
               "), so the credential was left as it was";
      ok = false;
    }
  }

  for (const char* name : secret_names) cred_form_wipe_value(init, name);
  {
    // Taking a credential off a record needs no right; putting it on one needs ownership or sharing.
    const bool may_assign = owner || shared;
    const std::string id_text = std::to_string(id);
    assign(cfg_monitors(), xml_find_child(init, "monitoring"), credential_use_monitor_logon, id_text, may_assign,
           true, false);
    assign(cfg_monitors(), xml_find_child(init, "recovery"), credential_use_monitor_recovery, id_text, may_assign,
           true, true);
    assign(cfg_alerts(), xml_find_child(init, "alerting"), credential_use_alert_action, id_text, may_assign, false,
           false);
  }
  drop_init(editor_copy);
  return ok;
}

bool cred_form_store_copy(xml_obj* vs, xml_obj* copy, config_obj* record, bool keep_tags, std::string* why) {
  xml_remove_child(vs, copy);
  xml_ptr owned(copy);
  xml_free_children(copy, "tags");
  if (keep_tags && record->tree())
    if (const xml_obj* tags = xml_find_child(record->tree(), "tags")) xml_add_child(copy, "tags", xml_clone(tags));
  // The file first: a record that took a tree its file does not hold would lose it at the restart.
  xml_ptr image(xml_clone(copy));
  xml_value* dirty;
  while ((dirty = xml_find_value(image.get(), "dirty"))) xml_remove_value(image.get(), dirty);
  if (!config_write_object_file(image.get(), false, record->id())) {
    if (why) *why = "The credential's file could not be written (" + cgi_last_error_reason() + "), so it was not saved";
    return false;
  }
  return record->attach_tree(owned.release(), true);
}
