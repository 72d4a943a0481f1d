// The account record of the web interface and every rights question of the system.
//
// `kx6_user_obj` holds one account: its HTTP Digest HA1 value ("digest", password-equivalent, never
// given out through properties), its salt, the guest flag and one rights mask per area. Type id
// 3899995 is a user (possibly a guest, limited to viewing), 3899996 an administrator, who passes
// every check. The credential key that unlocks the account's private credentials is derived from the
// digest and the salt on every call and never stored.
//
// A plain "password" in an incoming tree is turned into the digest at attach and removed; the tree
// never keeps it. "digest2" (the remember-me value) is 16 bytes from the kernel's random source as
// hex, regenerated with every password change.
//
// Records are read and changed under the configuration lock (config_lock.h); the class takes no lock.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

constexpr uint32_t KX6_USER_TYPEID = 3899995;
constexpr uint32_t KX6_ADMIN_TYPEID = 3899996;

// Rights bits of an area mask.
constexpr uint32_t USER_RIGHT_VIEW = 1;
constexpr uint32_t USER_RIGHT_EDIT = 2;  // the verb "edit" asks for view and edit (3)
constexpr uint32_t USER_RIGHT_ADD = 4;
constexpr uint32_t USER_RIGHT_LIST = 8;
constexpr uint32_t USER_RIGHT_DELETE = 16;
constexpr uint32_t USER_RIGHT_ATTRIB = 32;
constexpr uint32_t USER_RIGHT_EXTRA = 64;  // no verb; refused to guests and in "self"

// Number of access-map slots (areas 0 to 12); the special areas below are not slots.
constexpr unsigned USER_ACCESS_AREAS = 13;
constexpr int USER_AREA_USERS = 13;   // administrators only
constexpr int USER_AREA_CREDS = 101;  // administrators only
constexpr int USER_AREA_SELF = 102;   // every user, without add, delete or bit 64
constexpr int USER_AREA_AJAX = 103;   // every user

// Index of an area name ("monitors", "devices", "stats", "maps", "self" ...; without case): 0 to 12
// for an access-map slot, 13 or 101 to 103 for a special area, -1 for an unknown or null name.
int user_access_area_index(const char* name);
// The stored name of access-map slot 0 to 12 ("monitors" ... "notes"); null outside.
const char* user_access_area_name(unsigned index);

// Removes, from each child element of `list`, its first value named exactly "dirty".
void config_tree_strip_dirty(xml_obj* list);

class kx6_user_obj : public config_obj {
 public:
  kx6_user_obj(int64_t id, uint32_t type_id);

  // Checks "id" and "typeid" against the record and the digest's form (32 lower-case hex digits),
  // or builds the digest from "nv/ui/name" and "password"; then reads salt, access map and guest
  // flag and fills in the interface preferences. A refused tree is freed when adopted; the record
  // keeps its previous state.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // The file image: no "password", the access map and "isguest" from the record, "dirty" marks of
  // the column lists stripped. Null when no digest can be had.
  xml_ptr copy_for_save() const override;
  // Keys ".user." + "accessmap/<area>", "salt" and "digest" (always ""), "digest.md5", "isguest",
  // or a base-stage path. Keys without the prefix are not found.
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;

  bool is_administrator() const { return type_id_ == KX6_ADMIN_TYPEID; }
  bool is_guest() const { return is_guest_; }
  // Set when a fresh "digest2" was made; the users loader then writes the file back.
  bool rewrite_pending() const { return rewrite_pending_; }
  uint64_t salt() const { return salt_; }
  const char* digest() const { return digest_; }
  // Mask of access-map slot 0 to 12; 0 outside.
  uint32_t access_mask(unsigned index) const { return index < USER_ACCESS_AREAS ? access_map_[index] : 0; }

  // Whether every bit of `mask` is granted in `area`.
  bool has_access(const char* area, uint32_t mask) const;
  // The verb ("view", "edit", "add", "list", "delete", "attrib"; without case) as a mask for
  // has_access; any other verb fails for everyone but an administrator.
  bool can(const char* area, const char* verb) const;
  // Whether `user` may touch `record` with `mask`, by the area the record's type id belongs to.
  static bool can_access_object(const config_obj* record, const kx6_user_obj* user, uint32_t mask);
  // Whether `user` may make, change, copy or test a monitor of `type`: an external process monitor
  // (202) runs a program on the server whenever it is tested, which needs the add right on "users".
  static bool may_set_up_monitor(const kx6_user_obj* user, uint32_t type);
  // The name `user` reads for `record` in every view: its "nv/ui/name" (empty when it has none), or
  // its id where the account may not view it. Without a user (the service itself): the name.
  static std::string name_shown_to(const config_obj* record, const kx6_user_obj* user);
  // Whether a list's property `key` of `record` ("nv/...", ".mon.nv/...", ".grp.nv/..." or a monitor's
  // ".mon.parent.nv/...", without case) is a setting of a monitor or container `user` may not view;
  // then `text` is what the account reads instead: the record's id for its "nv/ui/name", nothing for
  // every other setting. False (text untouched) for any other key, record or account.
  static bool setting_withheld(config_obj* record, const char* key, const kx6_user_obj* user, std::string& text);
  // The account when it may not view monitors or groups, so some names are withheld from it; null
  // for every other (and for none): the reader lists are sorted for (tpl_object_list::sort).
  static const kx6_user_obj* withheld_reader(const kx6_user_obj* user);

  // Guest -> user -> administrator; administrator -> user -> guest.
  void promote();
  void demote();
  // Replaces the digest (32 hex digits, lower-cased first). With `keep_credential_key` the salt is
  // moved so that credential_key stays the same (refused for a guest). False leaves all unchanged.
  bool set_password_digest(const char* digest, bool keep_credential_key);
  // CRC-64 of the digest text minus the salt (mod 2^64).
  uint64_t credential_key() const;
  // Makes a new "digest2" unless one exists and `keep_existing` is set.
  void refresh_digest2(bool keep_existing) const;

 private:
  char digest_[33] = {};
  bool is_guest_ = false;
  mutable bool rewrite_pending_ = false;
  uint64_t salt_ = 0;
  uint32_t access_map_[USER_ACCESS_AREAS] = {};
};
