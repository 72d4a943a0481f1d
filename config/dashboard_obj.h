// A dashboard (`kx8_dashboard_obj`): a page laid out as rows of columns of cells. Users' dashboards
// have type 3899967 (one file each, in cfg_dashboards); the four default ones 3899962 (monitor),
// 3899963 (device), 3899964 (group) and 3899965 (home) are singleton files of the store.
//
// Tree: "subtype" (what the dashboard shows: "monitor", "device", "group" or "home"), "layout" with
// the layout elements "row", "col", "cell" and "subcell" (names compared without case) at any depth.
// Every layout element carries "subid", a decimal number unique within the dashboard by which pages
// address it; `normalise_layout` keeps unique numbers and gives the others the lowest free ones.
//
// Keys need the prefix ".dash." (any case): "type" the type name, any other rest a base lookup.
// Threads: read under the configuration read lock, changed under the write lock.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

class kx8_dashboard_obj final : public config_obj {
 public:
  kx8_dashboard_obj(int64_t id, uint32_t type_id);

  // The base attach; then the subtype (by type id, or for user dashboards by the tree's "subtype")
  // is written back into the tree and the layout is renumbered with its "dirty" marks dropped. The
  // default monitor dashboard's stock layout of older installations, unchanged, gets the history
  // item (fill_monitor_layout's last cell).
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A plain deep copy.
  xml_ptr copy_for_save() const override;

  // "monitor", "device", "group" or "home"; a constant text.
  const char* subtype() const { return subtype_; }

  // Numbers the layout elements below the tree's first "layout" (see above); with `strip_dirty` their
  // "dirty" values go.
  static void normalise_layout(xml_obj* tree, bool strip_dirty);
  // The first layout element (depth first, document order) whose "subid" is `number`, and its name
  // as written through `name`; null (and a null name) when none carries it.
  static xml_obj* find_cell(xml_obj* tree, uint32_t number, const char** name);
  // A default dashboard's starting tree: a new "id", "typeid", "subtype" and an empty "layout".
  static xml_ptr make_default_tree(uint32_t type_id);
  // The default layouts, added below the tree's "layout" (made when missing) and then numbered.
  static void fill_home_layout(xml_obj* tree, bool with_get_started);
  static void fill_device_layout(xml_obj* tree);
  static void fill_monitor_layout(xml_obj* tree);

 protected:
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;

 private:
  const char* subtype_;
};
