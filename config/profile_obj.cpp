#include "config/profile_obj.h"

#include <strings.h>

#include "config/group_obj.h"

kx6_profile_obj::kx6_profile_obj(int64_t id) : config_obj(id, config_typeid::alert_profile) {}

kx6_profile_obj::~kx6_profile_obj() = default;

bool kx6_profile_obj::attach_tree(xml_obj* tree, bool adopt) {
  int64_t id = 0, type = 0;
  const bool ok = tree && config_read_id_digits(xml_value_text(tree, "id"), id) && config_read_id_digits(xml_value_text(tree, "typeid"), type) &&
                  type == config_typeid::alert_profile && uint32_t(type) == type_id_ && id == id_;
  if (!ok) {
    if (adopt && tree) xml_free(tree);
    return false;
  }
  const char* ignore = xml_value_text(tree, "ignoremode");
  const bool mode = ignore && strcasecmp(ignore, "true") == 0;
  if (!config_obj::attach_tree(tree, adopt)) return false;
  ignore_mode = mode;
  return true;
}

xml_ptr kx6_profile_obj::copy_for_save() const {
  if (!tree()) return nullptr;
  xml_ptr copy(xml_clone(tree()));
  for (const char* name : {"col", "listing"})
    while (xml_obj* old = xml_find_child(copy.get(), name)) xml_free(old);
  xml_add_child(copy.get(), "col", alerts.to_xml_list().release());
  xml_add_child(copy.get(), "listing", listing.to_xml_list().release());
  return copy;
}

bool kx6_profile_obj::covers(config_obj* record, int, bool flag) {
  if (!record) return false;
  const bool monitor = config_is_monitor_type(record->type_id());
  config_obj_array listed = listing.get_all();
  for (config_obj* entry : listed) {
    if (!entry) continue;
    config_ref found = monitor ? cfg_monitors().find(entry->id()) : cfg_containers().find(entry->id());
    if (!found) continue;
    if (config_is_monitor_type(found->type_id())) {
      if (found->id() == record->id()) return true;
    } else if (config_is_container_type(found->type_id())) {
      if (found->id() == record->id() || found->covers(record, 0, flag)) return true;
    }
  }
  return false;
}

const char* kx6_profile_obj::class_property(const char* key, bool, std::string&, bool& handled) const {
  handled = true;
  const char* rest = key ? strip_prefix(key, ".prof.") : nullptr;
  if (!rest && key) rest = strip_prefix(key, ".parentalert.");
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id_);
  const bool mon = strncasecmp(rest, "within.mon.", 11) == 0;
  if (mon || strncasecmp(rest, "within.grp.", 11) == 0) {
    int64_t id = 0;
    if (!config_read_decimal_id(rest + 11, id)) return "false";
    config_ref found = mon ? cfg_monitors().find(id) : cfg_containers().find(id);
    // covers only reads the collections and takes its own references.
    return found && const_cast<kx6_profile_obj*>(this)->covers(found.get(), 0, false) ? "true" : "false";
  }
  handled = false;
  return rest;
}
