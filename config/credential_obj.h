// The configuration record of a stored credential (type id 3899989).
//
// The secrets themselves live scrambled in the credential secret store (base/cred_store.h), one
// entry per credential keyed by the credential's id; the record only links the credential to its
// owning account ("parentid") and answers which users may use it. A credential is orphaned when its
// owner is not an administrator account whose id the store entry also names; an orphaned credential
// is usable by nobody.
//
// Read under the configuration read lock, changed under the write lock (config_lock.h); the current
// secret store and the users registry are read under the same lock and never changed here.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

constexpr uint32_t KX6_CREDENTIAL_TYPEID = 3899989;

// Shared-with-every-user bit of a store entry's kinds mask.
constexpr uint64_t KX6_CREDENTIAL_SHARED = 0x4000;

class kx6_credential_obj : public config_obj {
 public:
  explicit kx6_credential_obj(int64_t id);

  // Requires decimal "id", "typeid" and "parentid" that match the record; then decides orphaned from
  // the current store and cfg_users. A refused tree is freed when adopted and nothing changes.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A deep copy with "parentid" set to the owner id (top-level "dirty" values kept).
  xml_ptr copy_for_save() const override;
  // Keys ".cred." + "orphaned", "secret0".."secret2", the SNMPv3 slot names (see the source),
  // "options", or a base-stage key. Keys without the prefix are not found.
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;

  int64_t owner_id() const { return owner_id_; }
  bool orphaned() const { return orphaned_; }
  // Marks the credential orphaned (its owner account went away).
  void set_orphaned() { orphaned_ = true; }
  // Whether that user may use the credential: the owner always, others when it is shared; nobody
  // when orphaned or when the store entry is missing or names another owner.
  bool usable_by(int64_t user_id) const;

 private:
  int64_t owner_id_ = 0;
  bool orphaned_ = true;
};
