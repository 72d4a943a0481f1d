#include "discovery/pages/netscan_createlist.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/xml.h"
#include "config/networkscan_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "discovery/netscan/netscan_entries.h"
#include "discovery/recommend/monitor_create.h"
#include "discovery/recommend/monitor_recs.h"

namespace {

void replace_element(xml_obj* parent, const char* name, xml_obj* child) {
  xml_free_children(parent, name);
  if (child) xml_add_child(parent, name, child);
}

bool item_field(const std::string& name, const std::string& value) {
  const size_t start = name.find_first_not_of("\\/");
  if (start == std::string::npos || ::strcasecmp(name.c_str() + start, "item") != 0) return false;
  const size_t digits = !value.empty() && value[0] == '-' ? 1 : 0;
  return value.size() > digits && value.find_first_not_of("0123456789", digits) == std::string::npos;
}

// The recommendations and the creation summary of one loaded entry file, as a "group" of the
// view state's "addserver".
void add_group(xml_obj* vs, xml_obj* loaded, const xml_obj* entry) {
  xml_obj* addserver = xml_make_path(vs, "addserver");
  xml_set_value(addserver, "addr", "DEVICENAME");
  xml_set_value_at_path(vs, "addserver2/nameconvention", "SERVER_INSTANCE_TYPE");
  xml_set_value_at_path(vs, "addserver2/nameseperator", "1");
  const xml_obj* tactics = xml_find_path(loaded, "addserver/tactics", nullptr, nullptr, false);
  if (!tactics) tactics = xml_add_new_child(addserver, "tactics");
  monrec_table index;
  monrec_write_recommendations(loaded, tactics, &index, false);
  xml_make_path(loaded, "event");
  xml_obj* loaded_addserver = xml_make_path(loaded, "addserver");
  xml_ptr wanted = monrec_wanted_set(loaded);
  replace_element(loaded_addserver, "checkedmonitors", wanted ? wanted.release() : xml_new());
  monrec_create_summary(loaded, &index);

  xml_obj* group = xml_new();
  const char* name = xml_value_text(entry, "name");
  xml_add_value(group, "name", name ? name : xml_get_text(entry, "ip", ""));
  xml_obj* event = xml_find_child(loaded, "event");
  xml_obj* summary = event ? xml_find_child(event, "createsummary") : nullptr;
  xml_add_child(group, "summary", summary ? xml_remove_child(event, summary) : xml_new());
  xml_add_child(addserver, "group", group);
}

}  // namespace

bool netscan_prepare_createlist(const std::vector<std::pair<std::string, std::string>>* fields, xml_obj* vs) {
  if (!fields || !vs) return false;
  config_ref hold = cfg_singleton_get(config_typeid::network_scan);
  auto* list = dynamic_cast<kx6_networkscan_obj*>(hold.get());
  if (!list || !list->tree()) return false;
  xml_obj* event2 = xml_make_path(vs, "event2");
  replace_element(vs, "addserver", nullptr);
  xml_obj* createlist = xml_new();
  replace_element(event2, "createlist", createlist);
  const xml_obj* entries = xml_find_child(list->tree(), "entries");
  unsigned long long monitors = 0, devices = 0;
  for (const auto& [name, value] : *fields) {
    if (name.empty()) break;
    if (!item_field(name, value)) continue;
    const xml_obj* entry = xml_find_path(entries, "entry", "file", value.c_str(), true);
    if (!entry) continue;
    if (xml_ptr loaded = netscan_load_entry(value.c_str())) add_group(vs, loaded.get(), entry);
    const char* count = xml_value_text(entry, "checkcount");
    if (count && std::strcmp(count, "0") != 0) {
      monitors += std::strtoull(count, nullptr, 10);
      ++devices;
      xml_add_value(createlist, "item", value.c_str());
    }
  }
  xml_obj* addserver = xml_make_path(vs, "addserver");
  xml_set_value(addserver, "moncreatecount", std::to_string(monitors).c_str());
  xml_set_value(addserver, "groupcreatecount", std::to_string(devices).c_str());
  return true;
}
