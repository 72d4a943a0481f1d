#include "config/mtemplate_obj.h"

#include <strings.h>

#include "config/type_ids.h"

xml_ptr kx8_mtemplate_obj::copy_for_save() const { return xml_ptr(tree() ? xml_clone(tree()) : nullptr); }

const char* kx8_mtemplate_obj::class_property(const char* key, bool, std::string& scratch, bool& handled) const {
  handled = true;
  const char* rest = strip_prefix(key, ".mtemplates.");
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id());
  if (strcasecmp(rest, "typeid") == 0) {
    scratch = std::to_string(static_cast<int32_t>(type_id()));
    return scratch.c_str();
  }
  handled = false;
  return rest;
}
