// A monitor template (`kx8_mtemplate_obj`): preset settings for a new monitor of one kind. Built-in
// templates have type 3000006 ("default monitor template"), users' saved ones 3000007 ("custom
// monitor template"); they live in cfg_mtemplates, one file each in the mtemplates folder.
//
// Keys need the prefix ".mtemplates." (any case): "type" the type name, "typeid" the type id in
// signed decimal, any other rest a base lookup (so a tree path of the template). Threads: as every
// record, under the configuration lock.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

class kx8_mtemplate_obj final : public config_obj {
 public:
  kx8_mtemplate_obj(int64_t id, uint32_t type_id) : config_obj(id, type_id) {}

  // A plain deep copy: top-level "dirty" values are kept.
  xml_ptr copy_for_save() const override;

 protected:
  const char* class_property(const char* key, bool for_write, std::string& scratch, bool& handled) const override;
};
