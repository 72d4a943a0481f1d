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

// The first page, rendered once per iteration after `before_each`.
template <class F>
void pages(benchmark::State& state, F before_each) {
  tpl_registry_reset();
  tpl_startup_load((std::string(kx_test::source_dir()) + "/web/templates\\*.t").c_str());
  kx_bench::build_named_store(static_cast<int>(state.range(0)) / 10, 50);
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
