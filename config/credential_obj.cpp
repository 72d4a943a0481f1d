#include "config/credential_obj.h"

#include "base/cred_store.h"
#include "base/dc_restricted.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/user_obj.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The store entry of a credential, or null (no current store, no entry, or not an entry object).
const credstore_entry* entry_of(int64_t id) {
  credstore_entry* entry = nullptr;
  const credstore* store = credstore_current();
  if (!store || credstore_find(store, &entry, static_cast<uint64_t>(id)) != 0 || !entry || entry->tag != 1)
    return nullptr;
  return entry;
}

// Slot names that answer "true" when the entry holds the slot; get and write know different
// spellings of the SNMPv3 slots.
struct slot_key {
  const char* name;
  uint32_t slot;
};
const slot_key k_common_slots[] = {{"secret0", 0}, {"secret1", 1}, {"secret2", 2}};
const slot_key k_get_slots[] = {{"snmpv3username", 3}, {"snmpv3authsecret", 4}, {"snmpv3privsecret", 5}};
const slot_key k_write_slots[] = {
    {"snmpv3cred/username", 3}, {"snmpv3cred/auth/password", 4}, {"snmpv3cred/priv/password", 5}};

template <size_t N>
int find_slot_key(const slot_key (&keys)[N], const char* rest) {
  for (const slot_key& k : keys)
    if (strcasecmp(rest, k.name) == 0) return static_cast<int>(k.slot);
  return -1;
}

// The answer of a ".cred." key the record computes; null hands the key to the base.
const char* credential_property(const kx6_credential_obj& c, const char* rest, bool writing,
                                std::string& scratch) {
  if (strcasecmp(rest, "orphaned") == 0) return c.orphaned() ? "true" : "false";
  int slot = find_slot_key(k_common_slots, rest);
  if (slot < 0) slot = writing ? find_slot_key(k_write_slots, rest) : find_slot_key(k_get_slots, rest);
  if (slot >= 0) {
    const credstore_entry* e = entry_of(c.id());
    return e && e->find_slot(static_cast<uint32_t>(slot)) ? "true" : "false";
  }
  if (strcasecmp(rest, "options") == 0) {
    const credstore_entry* e = entry_of(c.id());
    if (!e) return "0";
    uint64_t kinds = e->kinds;
    if (dc_restricted.load()) kinds &= ~uint64_t{0xC};
    return (scratch = std::to_string(static_cast<int64_t>(kinds))).c_str();
  }
  return nullptr;
}

}  // namespace

kx6_credential_obj::kx6_credential_obj(int64_t id) : config_obj(id, KX6_CREDENTIAL_TYPEID) {}

bool kx6_credential_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!tree) return false;
  int64_t id = 0, type_id = 0, owner = 0;
  if (!config_read_decimal_id(xml_get_text(tree, "id", nullptr), id) || !config_read_decimal_id(xml_get_text(tree, "typeid", nullptr), type_id) ||
      !config_read_decimal_id(xml_get_text(tree, "parentid", nullptr), owner) || type_id != KX6_CREDENTIAL_TYPEID ||
      type_id != type_id_ || id != id_) {
    if (adopt) xml_free(tree);
    return false;
  }
  orphaned_ = true;
  owner_id_ = owner;
  if (owner != 0) {
    const credstore_entry* e = entry_of(id_);
    if (e && e->owner == static_cast<uint64_t>(owner)) {
      config_ref account = cfg_users().find(owner);
      if (account && account->type_id() == KX6_ADMIN_TYPEID) orphaned_ = false;
    }
  }
  return config_obj::attach_tree(tree, adopt);
}

xml_ptr kx6_credential_obj::copy_for_save() const {
  if (!tree()) return nullptr;
  xml_ptr copy(xml_clone(tree()));
  xml_set_value(copy.get(), "parentid", std::to_string(owner_id_).c_str());
  return copy;
}

const char* kx6_credential_obj::class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const {
  (void)for_write;
  handled = true;
  const char* rest = strip_prefix(key, ".cred.");
  if (!rest) return nullptr;  // keys without the class's prefix are not found
  if (const char* text = credential_property(*this, rest, for_write, scratch)) return text;
  handled = false;
  return rest;
}

bool kx6_credential_obj::usable_by(int64_t user_id) const {
  if (orphaned_) return false;
  const credstore_entry* e = entry_of(id_);
  if (!e || e->owner != static_cast<uint64_t>(owner_id_)) return false;
  return user_id == owner_id_ || (e->kinds & KX6_CREDENTIAL_SHARED) != 0;
}
