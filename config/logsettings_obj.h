// The log settings record (`kx6_logsettings_obj`, type 3899988, the singleton "logsettings.x"): which
// runtime-event categories the service writes, and whether its logger writes debug lines.
//
// Loading a tree publishes its switches to the process-wide table (runtime_event_switches.h) that
// every emitter of a runtime event consults, and sets the service logger's level (debug when the
// "debug" category is on, else info). The tree is rewritten to hold exactly one "true"/"false" value
// per named category under "nv/rights", so a stored file always lists every switch.
//
// attach_tree runs under the configuration write lock; the switch table has its own lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/config_obj.h"
#include "config/runtime_event_switches.h"

constexpr uint32_t KX6_LOGSETTINGS_TYPEID = 3899988;

// The categories in index order with the switch used when a tree does not name them; index 0 has no
// name (it is on and cannot be switched).
struct runtime_event_category {
  const char* name;  // null for index 0
  bool default_on;
};
extern const runtime_event_category runtime_event_categories[runtime_event_switch_count];

// The index of a category name (compared without case), or -1.
int runtime_event_category_index(const char* name);

class kx6_logsettings_obj : public config_obj {
 public:
  explicit kx6_logsettings_obj(int64_t id);

  // Requires decimal "id" and "typeid" naming this record; reads the switches from "nv/rights"
  // (a named value "true" without case is on, any other text off, an unnamed category its default),
  // rewrites "nv/rights", publishes the switches and sets the logger level. A refused tree is freed
  // when adopted; the record keeps its previous tree and the published switches stay.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A full copy of the tree ("dirty" values included).
  xml_ptr copy_for_save() const override;

 protected:
  // ".log." keys: "type" is the type name, any other rest a path of the tree; other keys not found.
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;
};
