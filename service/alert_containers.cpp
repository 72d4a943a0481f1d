#include "service/alert_containers.h"

#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/quirks.h"
#include "config/smartgroup_obj.h"
#include "config/store_load.h"
#include "config/subnet_obj.h"
#include "config/type_ids.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

bool container_counts(config_obj* c, config_obj* monitor, config_obj* parent) {
  if (kx8_subnet_obj* s = config_as_subnet(c)) return s->holds(parent);
  if (auto* f = dynamic_cast<kx6_filter_obj*>(c)) {
    const config_obj_array members = f->members(true, true);
    for (config_obj* r : members)
      if (r && (r->id() == monitor->id() || r->id() == parent->id())) return true;
    return false;
  }
  // Children only: a container that merely depends on the monitor does not take its alerts.
  return c->covers(monitor, 1, true) || c->covers(parent, 1, true);
}

}  // namespace

config_obj_array config_containers_ancestry(int64_t monitor_id) {
  config_obj_array out;
  config_ref monitor = cfg_monitors().find(monitor_id);
  auto* m = dynamic_cast<kx6_monitor_obj*>(monitor.get());
  if (!m) return out;
  config_ref parent = cfg_containers().find(m->parentid);
  if (!parent) return out;

  // Under the caller's read lock the registry's entries stay as they are: no snapshot needed.
  std::vector<config_obj*> all;
  all.reserve(cfg_containers().count());
  std::unordered_map<int64_t, config_obj*> by_id;
  by_id.reserve(cfg_containers().count());
  for (const config_obj_collection::entry& e : cfg_containers().entries())
    if (e.record) {
      all.push_back(e.record);
      by_id.emplace(e.id, e.record);
    }
  std::unordered_set<int64_t> seen;
  std::vector<config_obj*> chosen;
  auto add_chain = [&](config_obj* c) {
    while (c && seen.insert(c->id()).second) {
      chosen.push_back(c);
      kx6_group_obj* g = config_as_group(c);
      const int64_t up = g ? g->parent_id() : 0;
      const auto next = up ? by_id.find(up) : by_id.end();
      c = next == by_id.end() ? nullptr : next->second;
    }
  };
  for (config_obj* c : all) {
    if (!c || c->type_id() == config_typeid::device) continue;
    if (container_counts(c, m, parent.get())) add_chain(c);
  }
  if (seen.insert(parent->id()).second) chosen.push_back(parent.get());
  for (config_obj* c : chosen) {
    c->add_ref();
    out.adopt(c);
  }
  return out;
}

config_obj_array config_containers_holding(int64_t monitor_id) {
  const quirk_entry& depth = quirk(QUIRK_ALERTING_FOR_DEPTH_ENABLE);
  if (!depth.set.load() || depth.value.load() != 0) return config_containers_ancestry(monitor_id);
  config_obj_array out;
  const int64_t root = cfg_root_group_id().load();
  for (const auto& e : cfg_containers().entries()) {
    kx6_group_obj* g = config_as_group(e.record);
    const bool keep = e.id == root || (g && g->children().contains(monitor_id));
    if (keep) e.record->add_ref();
    out.adopt(keep ? e.record : nullptr);
  }
  return out;
}
