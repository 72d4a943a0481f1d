#include "discovery/recommend/wizard_create.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "discovery/recommend/monitor_create.h"

int64_t monrec_create_monitors(xml_obj* vs, int64_t device_id) {
  if (!vs) return 0;
  xml_obj* a = xml_make_path(vs, "addserver");
  const int64_t device = monrec_ensure_device(vs, device_id);
  if (!device) return 0;
  xml_obj* results = xml_find_path(vs, "event/results", nullptr, nullptr, false);
  const xml_obj* checked = xml_find_child(a, "checkedmonitors");
  if (results && checked) {
    monrec_table index;
    monrec_write_recommendations(results, xml_make_path(a, "tactics"), &index, false);
    xml_ptr copy(xml_clone(checked));
    monrec_create_checked(vs, copy.get(), nullptr, &index);
  }
  return device;
}

uint32_t monrec_tactic_type(const char* tactic) {
  if (!tactic) return 0;
  const char* p = nullptr;
  if (std::strncmp(tactic, "type:", 5) == 0) p = tactic + 5;
  else if (std::strncmp(tactic, "PING:", 5) == 0) p = tactic + 5;
  if (!p || *p < '0' || *p > '9') return 0;
  return uint32_t(std::strtoul(p, nullptr, 10));
}

int monrec_summary_items(xml_obj*, const xml_obj* checked, monrec_table* index, xml_obj* settings,
                         monrec_table* kinds) {
  if (!checked || !index || !kinds) return 0;
  int added = 0;
  for (const xml_item* it = checked->first; it; it = it->next) {
    if (it->is_element() || std::strcmp(it->name, "checked") != 0) continue;
    if (!index->has(it->text)) continue;
    const uint32_t type = monrec_tactic_type(it->text);
    if (!type) continue;
    const std::string t = std::to_string(type);
    if (!kinds->add(t)) continue;
    ++added;
    if (settings) xml_set_value_at_path(settings, ("nv/monitors/u" + t + "/recommend").c_str(), "true");
  }
  return added;
}
