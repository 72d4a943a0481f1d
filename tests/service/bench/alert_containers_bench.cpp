// The containers a failing test looks up for its alerts (config_containers_holding), in a store of
// N monitors, 10 per device, with the first run's kinds of SmartGroup: by monitor type, by enabled
// and state texts, by monitor and device state, by device type, and all monitors. Argument 1 is the
// monitor count; argument 2 picks how the SmartGroups answer: 0 from the monitor and its device
// alone (the service's way), 1 by working out every SmartGroup's members first (the cache switch
// on and every SmartGroup stale, which is what each failing test cost before). Reports the time per
// lookup of one down monitor.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/quirks.h"
#include "config/record_factory.h"
#include "config/smartgroup_obj.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "service/alert_containers.h"

namespace {

kx6_group_obj* add_container(uint32_t type_id, int64_t id, kx6_group_obj* parent, const std::string& body) {
  config_ref r(config_create_object(type_id, id));
  kx6_group_obj* g = config_as_group(r.get());
  const std::string text = "<group><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type_id) +
                           "</typeid>" + body + "</group>";
  g->attach_tree(xml_parse(text.c_str()), true);
  cfg_containers().insert(g);
  if (parent) parent->adopt(g);
  return g;
}

void build_store(int monitors) {
  kx6_group_obj* root = add_container(config_typeid::root_group, 1, nullptr, "<nv><ui><name>My Network</name></ui></nv>");
  cfg_root_group_id() = 1;
  // name, rule: mode 3 (adds) by status, or mode 5 (adds) by a pattern over a key; start; devices
  const struct {
    const char* status;
    const char* regex;
    const char* key;
    const char* start;
    bool devices;
  } smart[] = {
      {nullptr, "\\i(cpu)", "type", "empty", false},          {nullptr, "\\i(memory)", "type", "empty", false},
      {nullptr, "\\i(drive space)", "type", "empty", false},  {nullptr, "\\i(false)", "enabled", "empty", false},
      {nullptr, "\\i(suspended)", "state.text", "empty", false},
      {nullptr, "\\i(maintenance)", "state.text", "empty", false},
      {"down", nullptr, nullptr, "empty", false},             {"warn", nullptr, nullptr, "empty", false},
      {nullptr, "\\i(router)", "device.type", "empty", true}, {nullptr, "\\i(hub_sw)", "device.type", "empty", true},
      {nullptr, "\\i(server)", "device.type", "empty", true}, {nullptr, "\\i(workstation)", "device.type", "empty", true},
      {"down", nullptr, nullptr, "empty", true},              {"warn", nullptr, nullptr, "empty", true},
      {nullptr, nullptr, nullptr, "full", false},
  };
  int64_t id = 10;
  for (const auto& s : smart) {
    std::string body = "<start>" + std::string(s.start) + "</start><devices>" + (s.devices ? "true" : "false") +
                       "</devices><constraints>";
    if (s.status) body += "<r><mode>3</mode><status>" + std::string(s.status) + "</status></r>";
    if (s.regex) body += "<r><mode>5</mode><regex>" + std::string(s.regex) + "</regex><name>" + s.key + "</name></r>";
    add_container(config_typeid::smart_group, id++, root, body + "</constraints>");
  }
  static const char* const kinds[] = {"server", "workstation", "router", "hub_sw"};
  int64_t next_monitor = 1000000;
  for (int d = 0; d < monitors / 10; ++d) {
    kx6_group_obj* device =
        add_container(config_typeid::device, 100 + d, root,
                      "<nv><ui><name>host " + std::to_string(d) + "</name></ui></nv><props><type>" +
                          kinds[d % 4] + "</type></props>");
    for (int i = 0; i < 10; ++i) {
      config_ref r(new kx6_monitor_obj(next_monitor, 16, nullptr, false));
      auto* m = static_cast<kx6_monitor_obj*>(r.get());
      const std::string text = "<monitor><id>" + std::to_string(next_monitor) + "</id><typeid>16</typeid>"
                               "<enabled>true</enabled><parentid>" + std::to_string(100 + d) +
                               "</parentid><nv><ui><name>check " + std::to_string(i) + "</name></ui></nv></monitor>";
      m->attach_tree(xml_parse(text.c_str()), true);
      m->state = i == 0 ? MONITOR_DOWN : MONITOR_UP;
      cfg_monitors().insert(m);
      device->adopt(m);
      ++next_monitor;
    }
  }
}

void clear_store() {
  for (config_obj* r : cfg_containers().get_all())
    if (kx6_group_obj* g = config_as_group(r)) g->children().clear();
  cfg_containers().clear();
  cfg_monitors().clear();
  cfg_root_group_id() = 0;
}

void BM_ContainersOfAFailingMonitor(benchmark::State& state) {
  const int monitors = kx_bench::sized(int(state.range(0)), 100);
  const bool whole = state.range(1) != 0;
  build_store(monitors);
  quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).value = whole ? 1 : 0;
  quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).set = true;
  const int64_t down = 1000000 + 10 * (monitors / 20);  // a down monitor halfway through
  size_t found = 0;
  for (auto _ : state) {
    if (whole) config_mark_smartgroups_stale();
    const config_obj_array containers = config_containers_holding(down);
    found = containers.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["containers"] = double(found);
  state.counters["monitors"] = monitors;
  quirks_reset_for_tests();
  clear_store();
}
BENCHMARK(BM_ContainersOfAFailingMonitor)
    ->Args({5000, 0})
    ->Args({50000, 0})
    ->Args({5000, 1})
    ->Args({50000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
