#include "config/rptsrvinfo_obj.h"

#include <climits>
#include <strings.h>

#include "config/report_link.h"
#include "config/type_ids.h"

namespace {

// Moves the message's element `name` into the tree in place of the tree's own (appended at the end).
// Answers the moved element, or null when the message has none.
xml_obj* replace_element(xml_obj* tree, xml_obj* message, const char* name) {
  xml_obj* incoming = xml_find_child(message, name);
  if (!incoming) return nullptr;
  if (xml_obj* old = xml_find_child(tree, name)) xml_free(old);
  xml_add_child(tree, name, incoming);  // detaches it from the message
  return incoming;
}

void read_counter(const xml_obj* rt, const char* name, int32_t& out) {
  if (xml_find_value(rt, name)) out = xml_get_int(rt, name, INT32_MIN, INT32_MAX, 0);
}

}  // namespace

xml_ptr kx8_rptsrvinfo_obj::copy_for_save() const { return xml_ptr(tree() ? xml_clone(tree()) : nullptr); }

const char* kx8_rptsrvinfo_obj::class_property(const char* key, bool, std::string&, bool& handled) const {
  handled = true;
  const char* rest = strip_prefix(key, ".rptcon.");
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id());
  if (strcasecmp(rest, "connected") == 0) return rpt_link_connected() ? "true" : "false";
  handled = false;
  return rest;
}

bool rptsrvinfo_merge(xml_ptr message, kx8_rptsrvinfo_obj* record) {
  if (!message || !record) return false;
  if (!record->tree()) record->attach_tree(xml_new(), true);
  xml_obj* tree = record->tree();
  if (replace_element(tree, message.get(), "q")) ++record->q_count;
  replace_element(tree, message.get(), "ver");
  if (const xml_obj* rt = replace_element(tree, message.get(), "rt")) {
    ++record->rt_count;
    read_counter(rt, "seen", record->seen);
    read_counter(rt, "start", record->start);
  }
  if (xml_obj* pals = replace_element(tree, message.get(), "pals")) {
    xml_sort_spec spec;
    xml_sort_key_add(&spec, "desc", 0);  // text, case ignored, ascending
    xml_sort_children(&spec, pals, nullptr);
  }
  return true;
}
