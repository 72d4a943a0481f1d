#include "web/pages/dashboard/dashboard_copy.h"

#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/singletons.h"
#include "config/type_ids.h"

namespace {

constexpr const char* from_name = "objectfrom";

}  // namespace

config_ref dashboard_copy_record(const xml_obj* copy) {
  if (!copy) return nullptr;
  const int64_t type = xml_get_int64(copy, "typeid", 0);
  if (type >= config_typeid::default_monitor_dashboard && type <= config_typeid::default_home_dashboard)
    return cfg_singleton_get(uint32_t(type));
  if (type == config_typeid::dashboard) return cfg_dashboards().find(xml_get_int64(copy, "id", 0));
  return nullptr;
}

void dashboard_copy_take(xml_obj* vs, const config_obj* record) {
  xml_free_children(vs, "object");
  xml_ptr copy(record ? record->copy_for_save() : nullptr);
  if (!copy) {
    xml_remove_values_at_path(vs, from_name);
    return;
  }
  xml_add_child(vs, "object", copy.release());
  dashboard_copy_stored(vs, record);
}

bool dashboard_copy_current(const xml_obj* vs, const config_obj* record) {
  const char* from = xml_value_text(vs, from_name);
  return !from || std::to_string(record->tree_changes()) == from;
}

void dashboard_copy_stored(xml_obj* vs, const config_obj* record) {
  xml_set_value(vs, from_name, std::to_string(record->tree_changes()).c_str());
}
