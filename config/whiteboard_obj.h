// The whiteboard (`kx6_whiteboard_obj`, type 3899982, "whiteboard"): the singleton record whose tree
// holds one list, "entries", that pages post to and read from. Stored as whiteboard.x.
//
// Keys need the prefix ".wb." (any case): ".wb.type" is the type name, any other rest is read by the
// base lookup. Threads: read under the configuration read lock, changed under the write lock.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

constexpr uint32_t KX6_WHITEBOARD_TYPEID = 3899982;

class kx6_whiteboard_obj final : public config_obj {
 public:
  explicit kx6_whiteboard_obj(int64_t id) : config_obj(id, KX6_WHITEBOARD_TYPEID) {}

  // The base attach; an attached tree always has an "entries" element.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // A plain deep copy: nothing is dropped.
  xml_ptr copy_for_save() const override;

 protected:
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;
};
