#include "config/logsettings_obj.h"

#include <strings.h>

#include "base/logger.h"
#include "config/type_ids.h"

const runtime_event_category runtime_event_categories[runtime_event_switch_count] = {
    {nullptr, true},          {"monfail", true},     {"monrecover", true},   {"monchange", true},
    {"profskip", false},      {"profuse", false},    {"alertna", false},     {"alertskip", false},
    {"alertuse", true},       {"trapreject", true},  {"trapaccept", true},   {"trapcontents", true},
    {"trapbroken", true},     {"webdenied", true},   {"weblogin", true},     {"weblogout", true},
    {"webtimeout", true},     {"webinvalid", true},  {"webexpired", true},   {"ipreject", true},
    {"proctrace", true},      {"mainttrace", true},  {"maintwarn", true},    {"debug", false},
};

int runtime_event_category_index(const char* name) {
  if (!name) return -1;
  for (size_t i = 1; i < runtime_event_switch_count; ++i)
    if (strcasecmp(runtime_event_categories[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

kx6_logsettings_obj::kx6_logsettings_obj(int64_t id) : config_obj(id, KX6_LOGSETTINGS_TYPEID) {}

bool kx6_logsettings_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!tree) return false;
  int64_t id = 0, type_id = 0;
  if (!config_read_decimal_id(xml_get_text(tree, "id", nullptr), id) ||
      !config_read_decimal_id(xml_get_text(tree, "typeid", nullptr), type_id) || type_id != KX6_LOGSETTINGS_TYPEID ||
      type_id != static_cast<int64_t>(type_id_) || id != id_) {
    if (adopt) xml_free(tree);
    return false;
  }
  if (!config_obj::attach_tree(tree, adopt)) return false;

  uint8_t on[runtime_event_switch_count];
  for (size_t i = 0; i < runtime_event_switch_count; ++i) on[i] = runtime_event_categories[i].default_on ? 1 : 0;
  xml_obj* nv = xml_find_child(this->tree(), "nv");
  if (xml_obj* rights = nv ? xml_find_child(nv, "rights") : nullptr) {
    for (const xml_item* it = rights->first; it; it = it->next) {
      if (it->is_element()) continue;
      const int index = runtime_event_category_index(it->name);
      if (index > 0) on[index] = strcasecmp(it->text, "true") == 0 ? 1 : 0;
    }
  }

  // The stored form names every category once, in index order; unknown items are dropped.
  if (!nv) nv = xml_add_new_child(this->tree(), "nv");
  xml_obj* rights = xml_find_child(nv, "rights");
  if (rights) xml_clear(rights);
  else rights = xml_add_new_child(nv, "rights");
  for (size_t i = 1; i < runtime_event_switch_count; ++i)
    xml_add_value_static(rights, runtime_event_categories[i].name, on[i] ? "true" : "false");

  runtime_event_switches_publish(on, runtime_event_switch_count);
  service_logger()->set_level(on[runtime_event_debug] ? spdlog::level::debug : spdlog::level::info);
  return true;
}

xml_ptr kx6_logsettings_obj::copy_for_save() const { return xml_ptr(tree() ? xml_clone(tree()) : nullptr); }

const char* kx6_logsettings_obj::class_property(const char* key, bool, std::string&, bool& handled) const {
  handled = true;
  const char* rest = strip_prefix(key, ".log.");
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(KX6_LOGSETTINGS_TYPEID);
  handled = false;
  return rest;
}
