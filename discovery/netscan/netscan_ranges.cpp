#include "discovery/netscan/netscan_ranges.h"

#include <algorithm>

#include "base/strutil.h"
#include "config/device_obj.h"

uint64_t netscan_read_ip_range(const xml_obj* list, netscan_range_table* table) {
  netscan_range_table ranges;
  const xml_obj* config = xml_find_child(list, "config");
  if (const xml_obj* iprange = xml_find_child(config, "iprange"))
    for (const xml_item* it = iprange->first; it; it = it->next) {
      if (!it->is_element()) continue;
      const xml_obj* pair = xml_find_child(it->child, "and0");
      const char* start = xml_value_text(pair, "start");
      const char* stop = xml_value_text(pair, "stop");
      uint32_t a = 0, b = 0;
      if (!start || !stop || !is_ipv4_address(start) || !is_ipv4_address(stop)) continue;
      if (!config_ipv4_host_order(start, a) || !config_ipv4_host_order(stop, b)) continue;
      ranges.emplace_back(std::min(a, b), std::max(a, b));
    }
  // Merging in sorted order until nothing overlaps counts every address once, whatever order the
  // wizard stored the ranges in.
  std::sort(ranges.begin(), ranges.end());
  netscan_range_table merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  uint64_t total = 0;
  for (const auto& r : merged) total += uint64_t(r.second) - r.first + 1;
  if (table) *table = std::move(merged);
  return total;
}
