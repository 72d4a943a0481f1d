// ajax/dashboard of the home view with the default home layout over 5,000 monitors in 500 devices
// (50 groups of 10 devices of 10 monitors; one monitor in 20 down, one in 50 in warning): the
// request's time without the sending, as p50 and p95 over the iterations.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/dashboard_obj.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "web/bench/bench_store.h"
#include "web/pages/dashboard/dashboard_detail_items.h"
#include "web/pages/dashboard/dashboard_status_items.h"
#include "web/pages/dashboard/dashboard_data.h"

namespace {

namespace T = config_typeid;

config_ref container(uint32_t type, int64_t id, const std::string& name, config_obj* parent,
                     const std::string& extra = "") {
  config_ref r = kx_bench::container(type, id, name, parent, extra);
  if (parent) config_as_group(r.get())->set_parent_id(parent->id());
  return r;
}

void build_store(uint32_t now) {
  config_ref root = container(T::root_group, 1, "Root", nullptr);
  config_as_group(root.get())->set_parent_id(1);
  cfg_root_group_id() = 1;
  config_ref orphans = container(T::orphaned_group, 2, "Orphaned Objects", root.get());
  cfg_singleton_set(T::orphaned_group, orphans.get());
  const char* vendors[] = {"Acme", "Globex", "Initech", "Umbrella", ""};
  const char* types[] = {"Server", "Switch", "Router", "Printer"};
  int64_t next = 100000;
  for (int g = 0; g < 50; ++g) {
    config_ref group = container(T::group, 10 + g, "Group " + std::to_string(g), root.get());
    for (int d = 0; d < 10; ++d) {
      const int n = g * 10 + d;
      const std::string vendor = vendors[n % 5];
      config_ref device = container(T::device, 1000 + n, "device-" + std::to_string(n) + ".example.org", group.get(),
                                    "<props><vendor>" + vendor + "</vendor><type>" + types[n % 4] +
                                        "</type></props>");
      for (int m = 0; m < 10; ++m, ++next) {
        config_ref r(config_create_object(31, next));
        const std::string text = "<monitor><id>" + std::to_string(next) +
                                 "</id><typeid>31</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn>"
                                 "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>"
                                 "1</maxalerts><maxtest>10</maxtest><nv><ui><name>port " + std::to_string(next) +
                                 "</name></ui><addr>10.0.0.1</addr><port>" + std::to_string(20 + m) + "</port></nv>"
                                 "</monitor>";
        r->attach_tree(xml_parse(text.c_str()), true);
        auto* mon = static_cast<kx6_monitor_obj*>(r.get());
        mon->parentid = device->id();
        mon->lastrun = now - 30;
        if (next % 20 == 0) {
          mon->state = MONITOR_DOWN;
          mon->fail_utc = now - uint32_t(next % 7200);
        } else {
          mon->state = next % 50 == 1 ? MONITOR_WARN : MONITOR_UP;
        }
        cfg_monitors().insert(mon);
        config_as_group(device.get())->adopt(mon);
      }
    }
  }
}

// The subids of the layout's cells of that kind.
void cells_of_kind(const xml_obj* node, const char* kind, std::vector<std::string>& out) {
  for (const xml_item* it = node ? node->first : nullptr; it; it = it->next) {
    if (!it->is_element()) continue;
    const char* k = xml_value_text(it->child, "kind");
    const char* subid = xml_value_text(it->child, "subid");
    if (k && subid && std::string(k) == kind) out.emplace_back(subid);
    cells_of_kind(it->child, kind, out);
  }
}

// With KX_DASHBOARD_REPLY naming a file, the replies of one render with every group closed and of
// one with some groups of both trees open are written there (under a fixed clock, so two builds'
// files compare byte for byte).
void write_replies(const char* path, const xml_obj* dashboard, kx6_viewstate_obj* s, kx6_user_obj* u) {
  std::string closed, open;
  ajax_dashboard_text({}, {}, s, u, closed);
  cgi_fields body;
  std::vector<std::string> cells;
  cells_of_kind(dashboard, "groupby_device", cells);
  for (const std::string& c : cells)
    for (const char* p : {"Devices.Acme", "Devices.Globex.Switch", "Devices.(No Value)", "Devices.(No Value).Printer"})
      body.emplace_back("tx", c + ",open" + std::to_string(body.size()) + "," + p);
  cells.clear();
  cells_of_kind(dashboard, "groupby_monitor", cells);
  const std::string type = config_type_name(31);
  for (const std::string& c : cells)
    for (const std::string& p : {std::string("Monitors.down"), "Monitors.Down." + type, std::string("Monitors.WARN"),
                                 "Monitors.warn." + type, "Monitors.down." + type + ".device-20.example.org"})
      body.emplace_back("tx", c + ",open" + std::to_string(body.size()) + "," + p);
  ajax_dashboard_text({}, body, s, u, open);
  std::ofstream(path, std::ios::binary) << closed << "\n" << open << "\n";
}

uint32_t fixed_clock() { return 1700000000; }

void BM_HomeDashboardOf5000Monitors(benchmark::State& state) {
  const char* reply_file = std::getenv("KX_DASHBOARD_REPLY");
  if (reply_file) kx6_monitor_obj::set_clock(fixed_clock);
  build_store(kx6_monitor_obj::now());
  dashboard_status_items_install();
  dashboard_detail_items_install();
  for (uint32_t type : {T::default_home_dashboard}) {
    config_ref d(config_create_object(type, 7001));
    xml_ptr t(xml_parse(("<d><id>7001</id><typeid>" + std::to_string(type) + "</typeid><layout/></d>").c_str()));
    kx8_dashboard_obj::fill_home_layout(t.get(), true);
    d->attach_tree(t.release(), true);
    cfg_singleton_set(type, d.get());
  }
  const kx_bench::admin_session login;
  auto* s = login.vs();
  auto* u = login.user();
  std::vector<double> ms;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string program;
    const auto t0 = std::chrono::steady_clock::now();
    const unsigned status = ajax_dashboard_text({}, {}, s, u, program);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (status != 200) state.SkipWithError("not answered");
    bytes = program.size();
  }
  state.counters["p50_ms"] = kx_bench::quantile(ms, 0.50);
  state.counters["p95_ms"] = kx_bench::quantile(ms, 0.95);
  state.counters["reply_bytes"] = double(bytes);
  if (reply_file) {
    write_replies(reply_file, cfg_singleton_get(T::default_home_dashboard)->tree(), s, u);
    kx6_monitor_obj::set_clock(nullptr);
  }
  kx_bench::clear_store();
}
BENCHMARK(BM_HomeDashboardOf5000Monitors)->Unit(benchmark::kMillisecond)->Iterations(kx_bench::iterations(100));

}  // namespace
