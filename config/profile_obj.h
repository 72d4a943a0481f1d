// The alert profile record: a set of alert actions and the monitors and containers they apply to.
//
// Besides its tree the profile keeps two live collections: `alerts` (its alert action records, the
// tree's "col" list) and `listing` (the monitors and containers it names, the "listing" list). The
// store's cross-check fills both after loading and the pages change them; `attach_tree` leaves them
// alone, and `copy_for_save` writes them back as id lists. Everything runs under the configuration
// lock (readers under the read lock; attach_tree and collection changes under the write lock).
#pragma once

#include <cstdint>

#include "config/collection.h"
#include "config/config_obj.h"

class kx6_profile_obj : public config_obj {
 public:
  explicit kx6_profile_obj(int64_t id);
  ~kx6_profile_obj() override;

  // Checks "id" and "typeid" against the record and takes the tree; sets the ignore mode. A refused
  // tree is freed when adopted and the record keeps its tree and ignore mode.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A copy of the tree whose "col" and "listing" nodes are rebuilt from the collections.
  xml_ptr copy_for_save() const override;
  // Whether the listing reaches the record: a listed monitor reaches itself, a listed container
  // itself and what its own `covers` reaches. Ids that no longer exist are skipped.
  bool covers(config_obj* record, int mode, bool flag) override;

  bool ignore_mode = false;  // the profile applies where the listing does NOT reach
  config_obj_collection alerts;
  config_obj_collection listing;

 protected:
  // ".prof." and ".parentalert." keys: "type", "within.mon.<id>", "within.grp.<id>", else the base
  // lookup of the rest.
  const char* class_property(const char* key, bool for_write, std::string& scratch,
                             bool& handled) const override;
};
