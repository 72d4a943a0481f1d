#include "service/alert_dispatch.h"

#include "base/log_line.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/quirks.h"
#include "config/runtime_event_switches.h"
#include "config/store_load.h"

#include <string>
#include <unordered_set>

namespace {

constexpr size_t alertna_switch = 6;

// Nothing was chosen: the "alerting unavailable" event.
bool nothing_chosen(kx6_monitor_obj& m) {
  if (runtime_event_switch_on(alertna_switch)) {
    log_line line("alerting unavailable");
    sz_ptr name;
    line.add_field("name", m.get_property("nv/ui/name", name) && name ? name.get() : "");
    line.add_field("type", std::to_string(m.type_id()));
    line.add_field("id", std::to_string(m.id()));
  }
  return false;
}

}  // namespace

config_obj_array config_containers_ancestry(int64_t monitor_id) {
  config_obj_array out;
  config_ref monitor = cfg_monitors().find(monitor_id);
  auto* m = dynamic_cast<kx6_monitor_obj*>(monitor.get());
  if (!m) return out;
  std::unordered_set<int64_t> seen;
  for (config_ref c = cfg_containers().find(m->parentid); c && seen.insert(c->id()).second;) {
    kx6_group_obj* g = config_as_group(c.get());
    const int64_t parent = g ? g->parent_id() : 0;
    out.adopt(c.release());
    c = parent ? cfg_containers().find(parent) : config_ref();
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

bool alert_dispatch_bad(kx6_monitor_obj& monitor, const config_obj_array&) { return nothing_chosen(monitor); }

bool alert_dispatch_recovery(kx6_monitor_obj& monitor, const monitor_state_snapshot&, const config_obj_array&) {
  return nothing_chosen(monitor);
}

bool alert_dispatch_info(kx6_monitor_obj& monitor, const xml_obj* document, const config_obj_array&) {
  if (!document) return false;
  return nothing_chosen(monitor);
}
