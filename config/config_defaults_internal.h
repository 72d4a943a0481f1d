// Shared by the files of config_apply_defaults: the server settings as the defaults read them, and
// the three kinds of defaults. Not for other callers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "config/config_obj.h"

// The server settings record for one call (or none). A setting that is missing, that the record
// cannot give, or whose text is empty is not set: get answers "".
class defaults_settings {
 public:
  defaults_settings();
  std::string get(const char* path) const;
  std::string get_or(const char* path, const char* fallback) const {
    std::string v = get(path);
    return v.empty() ? fallback : v;
  }

 private:
  config_ref record_;
};

void apply_monitor_defaults(uint32_t type_id, xml_obj* tree, bool quick, const defaults_settings& settings);
void apply_alert_defaults(uint32_t type_id, xml_obj* tree, const defaults_settings& settings);
// False when the type id has no defaults of its own.
bool apply_record_defaults(uint32_t type_id, xml_obj* tree, const defaults_settings& settings);

// Writing helpers: set replaces the first value of that name along the path (elements created as
// needed); add always appends.
inline void defaults_set(xml_obj* node, const char* path, const char* text) { xml_set_value_at_path(node, path, text); }
inline void defaults_set(xml_obj* node, const char* path, const std::string& text) {
  xml_set_value_at_path(node, path, text.c_str());
}

// Values written in order (each as defaults_set).
struct defaults_value {
  const char* name;
  const char* text;
};
inline void defaults_write(xml_obj* node, std::initializer_list<defaults_value> values) {
  for (const defaults_value& v : values) defaults_set(node, v.name, v.text);
}
