#include "service/alert_containers.h"

#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/quirks.h"
#include "config/smartgroup_obj.h"
#include "config/store_load.h"
#include "config/subnet_obj.h"
#include "config/type_ids.h"

#include <optional>
#include <unordered_set>
#include <vector>

namespace {

// The containers whose covers(target, 1, true) holds for the monitor or its parent, found upward
// from those two instead of down every container's subtree (the root's holds every monitor): a
// container holds a target when its children list it, or list a container that holds one. Those
// that judge by a rule of their own (all managed devices, subnets, any container that is not a
// group) answer for themselves and pass nothing up through their children.
std::unordered_set<int64_t> holders_of(config_obj* monitor, config_obj* parent) {
  std::unordered_set<int64_t> held;
  std::vector<kx6_group_obj*> plain;
  plain.reserve(cfg_containers().count());
  std::vector<int64_t> found, next;
  const int64_t targets[] = {monitor->id(), parent->id()};
  for (const config_obj_collection::entry& e : cfg_containers().entries()) {
    config_obj* c = e.record;
    if (!c) continue;
    const uint32_t type = c->type_id();
    kx6_group_obj* g = type == config_typeid::managed_devices || type == config_typeid::subnet ? nullptr
                                                                                            : config_as_group(c);
    if (!g) {
      if (c->covers(monitor, 1, true) || c->covers(parent, 1, true)) found.push_back(e.id);
      continue;
    }
    plain.push_back(g);
    if (g->children().contains(targets[0]) || g->children().contains(targets[1])) found.push_back(e.id);
  }
  held.insert(found.begin(), found.end());
  while (!found.empty()) {
    next.clear();
    for (kx6_group_obj* g : plain) {
      if (held.count(g->id())) continue;
      for (int64_t id : found)
        if (g->children().contains(id)) {
          next.push_back(g->id());
          break;
        }
    }
    held.insert(next.begin(), next.end());
    found.swap(next);
  }
  return held;
}

bool container_counts(config_obj* c, config_obj* monitor, config_obj* parent, const std::unordered_set<int64_t>& held) {
  if (kx8_subnet_obj* s = config_as_subnet(c)) return s->holds(parent);
  if (auto* f = dynamic_cast<kx6_filter_obj*>(c)) {
    // Judged from the monitor and its parent alone where the rules allow: a failing test then
    // costs the same with 50,000 monitors as with ten.
    const std::optional<bool> monitor_in = f->holds(monitor);
    const std::optional<bool> parent_in = monitor_in ? f->holds(parent) : std::nullopt;
    if (monitor_in && parent_in) return *monitor_in || *parent_in;
    const config_obj_array members = f->members(true, true);
    for (config_obj* r : members)
      if (r && (r->id() == monitor->id() || r->id() == parent->id())) return true;
    return false;
  }
  // Children only: a container that merely depends on the monitor does not take its alerts.
  return held.count(c->id()) != 0;
}

}  // namespace

config_obj_array config_containers_ancestry(int64_t monitor_id) {
  config_obj_array out;
  config_ref monitor = cfg_monitors().find(monitor_id);
  auto* m = dynamic_cast<kx6_monitor_obj*>(monitor.get());
  if (!m) return out;
  config_ref parent = cfg_containers().find(m->parentid);
  if (!parent) return out;

  // Under the caller's read lock the registry's entries stay as they are: no snapshot needed, and
  // a parent is found by the registry's own index (nothing here is made per container).
  std::unordered_set<int64_t> seen;
  std::vector<config_obj*> chosen;
  auto add_chain = [&](config_obj* c) {
    while (c && seen.insert(c->id()).second) {
      chosen.push_back(c);
      kx6_group_obj* g = config_as_group(c);
      const int64_t up = g ? g->parent_id() : 0;
      c = up ? cfg_containers().peek(up) : nullptr;
    }
  };
  const std::unordered_set<int64_t> held = holders_of(m, parent.get());
  for (const config_obj_collection::entry& e : cfg_containers().entries()) {
    if (!e.record || e.record->type_id() == config_typeid::device) continue;
    if (container_counts(e.record, m, parent.get(), held)) add_chain(e.record);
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
