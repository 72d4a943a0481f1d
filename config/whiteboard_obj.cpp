#include "config/whiteboard_obj.h"

#include <strings.h>

#include "config/type_ids.h"

bool kx6_whiteboard_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!config_obj::attach_tree(tree, adopt)) return false;
  if (!xml_find_child(this->tree(), "entries")) xml_add_new_child(this->tree(), "entries");
  return true;
}

xml_ptr kx6_whiteboard_obj::copy_for_save() const { return xml_ptr(tree() ? xml_clone(tree()) : nullptr); }

const char* kx6_whiteboard_obj::class_property(const char* key, bool, std::string&, bool& handled) const {
  handled = true;
  const char* rest = strip_prefix(key, ".wb.");
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id());
  handled = false;
  return rest;
}
