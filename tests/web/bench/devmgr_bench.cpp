// The Device Manager's page (devices/manage) over 5,000 and 50,000 monitors: devices of 10 monitors
// in 50 groups below the root, the shipped templates, the first page of each list. Time per page.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/status_version.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "web/bench/bench_store.h"
#include "web/pages/cgi_page_frame.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_startup.h"
#include "harness/test_paths.h"
#include "web/pages/devices/device_manager.h"

namespace {

namespace T = config_typeid;

// `devices` devices of 10 monitors, spread over 50 groups below the root group.
void build_store(int devices) {
  config_ref root = kx_bench::placed_container(T::root_group, 1, "Root", nullptr);
  config_as_group(root.get())->set_parent_id(1);
  cfg_root_group_id() = 1;
  std::vector<config_ref> groups;
  for (int g = 0; g < 50; ++g)
    groups.push_back(kx_bench::placed_container(T::group, 10 + g, "group " + std::to_string(g), root.get()));
  for (int d = 0; d < devices; ++d) {
    config_ref device = kx_bench::placed_container(T::device, 1000 + d, "device " + std::to_string(d * 7919 % devices),
                                                   groups[d % 50].get());
    for (int m = 0; m < 10; ++m) {
      const int64_t id = 1000000 + d * 10 + m;
      config_ref r(config_create_object(31, id));
      const std::string text = "<monitor><id>" + std::to_string(id) +
                               "</id><typeid>31</typeid><enabled>true</enabled><testing><up>60</up><warn>60</warn>"
                               "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1"
                               "</maxalerts><maxtest>10</maxtest><nv><ui><name>mon " + std::to_string(id * 31 % 1000003) +
                               "</name></ui><addr>127.0.0.1</addr><port>9</port></nv></monitor>";
      r->attach_tree(xml_parse(text.c_str()), true);
      auto* mon = static_cast<kx6_monitor_obj*>(r.get());
      mon->parentid = device->id();
      mon->state = id % 20 == 0 ? MONITOR_DOWN : MONITOR_UP;
      cfg_monitors().insert(r.get());
      config_as_group(device.get())->adopt(r.get());
    }
  }
}

// The first page, rendered once per iteration after `before_each`.
template <class F>
void pages(benchmark::State& state, F before_each) {
  tpl_registry_reset();
  tpl_startup_load((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  build_store(static_cast<int>(state.range(0)) / 10);
  const kx_bench::admin_session login;
  std::string page;
  for (auto _ : state) {
    before_each();
    page = device_manager_text(login.vs(), login.user(), {{"hhint", "devices0"}});
  }
  state.counters["bytes"] = double(page.size());
  // DEVMGR_DUMP=prefix writes the page of each size to prefix<monitors>, to compare builds' bytes.
  if (const char* dump = std::getenv("DEVMGR_DUMP"))
    if (FILE* f = std::fopen((dump + std::to_string(state.range(0))).c_str(), "wb")) {
      std::fwrite(page.data(), 1, page.size(), f);
      std::fclose(f);
    }
  kx_bench::clear_store();
  tpl_registry_reset();
}

void BM_DeviceManagerPage(benchmark::State& state) {
  pages(state, [] {});
}

// The page after each monitor's state change (write = false) or each write of the store (write =
// true): what the first request after such a change costs.
template <bool write>
void BM_DeviceManagerPageAfterAChange(benchmark::State& state) {
  pages(state, [] {
    if (write) config_status_advance();
    else config_status_advance_state();
  });
}

}  // namespace

BENCHMARK(BM_DeviceManagerPage)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

BENCHMARK_TEMPLATE(BM_DeviceManagerPageAfterAChange, false)
    ->Name("BM_DeviceManagerPageAfterAChange/state")
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DeviceManagerPageAfterAChange, true)
    ->Name("BM_DeviceManagerPageAfterAChange/write")
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);
