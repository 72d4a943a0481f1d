// ajax/dashboard of the home view with the default home layout over 5,000 monitors in 500 devices
// (50 groups of 10 devices of 10 monitors; one monitor in 20 down, one in 50 in warning): the
// request's time without the sending, as p50 and p95 over the iterations.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/request_gate.h"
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

// The store, the item kinds and the default home dashboard.
void build_home_store() {
  kx_bench::build_device_store(kx6_monitor_obj::now());
  dashboard_status_items_install();
  dashboard_detail_items_install();
  config_ref d(config_create_object(T::default_home_dashboard, 7001));
  xml_ptr t(xml_parse(("<d><id>7001</id><typeid>" + std::to_string(T::default_home_dashboard) +
                       "</typeid><layout/></d>").c_str()));
  kx8_dashboard_obj::fill_home_layout(t.get(), true);
  d->attach_tree(t.release(), true);
  cfg_singleton_set(T::default_home_dashboard, d.get());
}

void BM_HomeDashboardOf5000Monitors(benchmark::State& state) {
  const char* reply_file = std::getenv("KX_DASHBOARD_REPLY");
  if (reply_file) kx6_monitor_obj::set_clock(fixed_clock);
  build_home_store();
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

// Sessions signing in one after another, state.range(0) of them at a time (one thread each, as the
// web server's workers run them, each request inside its session's gate): every session's first
// home dashboard request, then its later ones, timed apart.
void BM_HomeDashboardFirstRequestOfASession(benchmark::State& state) {
  build_home_store();
  const kx_bench::admin_session login;
  const int threads = int(state.range(0)), rounds = int(kx_bench::sized(5, 1)), later = 5;
  std::vector<double> first_ms, later_ms;
  std::mutex m;
  std::atomic<int> failures{0};
  std::atomic<int64_t> next_id{900000};
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
      pool.emplace_back([&] {
        std::vector<double> mine_first, mine_later;
        for (int r = 0; r < rounds; ++r) {
          config_ref vs(new kx6_viewstate_obj(next_id++));
          vs->attach_tree(xml_parse("<vs></vs>"), true);
          auto* s = static_cast<kx6_viewstate_obj*>(vs.get());
          for (int n = 0; n <= later; ++n) {
            std::string program;
            const auto t0 = std::chrono::steady_clock::now();
            unsigned status;
            {
              const request_gate_pass pass(s->requests);
              status = ajax_dashboard_text({}, {}, s, login.user(), program);
            }
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (status != 200) ++failures;
            (n == 0 ? mine_first : mine_later).push_back(ms);
          }
        }
        std::lock_guard<std::mutex> g(m);
        first_ms.insert(first_ms.end(), mine_first.begin(), mine_first.end());
        later_ms.insert(later_ms.end(), mine_later.begin(), mine_later.end());
      });
    for (std::thread& t : pool) t.join();
  }
  if (failures.load()) state.SkipWithError("not answered");
  state.counters["first_p50_ms"] = kx_bench::quantile(first_ms, 0.50);
  state.counters["first_p95_ms"] = kx_bench::quantile(first_ms, 0.95);
  state.counters["later_p50_ms"] = kx_bench::quantile(later_ms, 0.50);
  state.counters["later_p95_ms"] = kx_bench::quantile(later_ms, 0.95);
  kx_bench::clear_store();
}
BENCHMARK(BM_HomeDashboardFirstRequestOfASession)
    ->Arg(1)
    ->Arg(20)
    ->Arg(int64_t(2 * std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kx_bench::iterations(3));

}  // namespace
