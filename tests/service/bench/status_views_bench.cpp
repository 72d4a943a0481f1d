// The status views a person keeps open, over 5,000 and 50,000 monitors in devices of 10 (the mass
// edit beside them at 5,000 only): 20 signed-in sessions
// poll the groups, detail, NOC and dashboard views at once while every monitor tests a listener of
// this process every 10 s, each request on its own connection,
// and the benchmark reports p50/p95/p99 per view (goal: p95 <= 50 ms, p99 <= 100 ms). Arg 1 runs
// a mass edit beside the sessions: a 21st session disables, then enables, all 5,000 monitors (the
// Global Group) over and over until the sessions are done, and its longest edit is reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/bench_short.h"
#include "service_run.h"

namespace {

using clock_type = std::chrono::steady_clock;

const int sessions = kx_bench::sized(20, 2);
// KX_BENCH_ROUNDS: more requests of each view per session (a longer run, for a profile).
const int per_view = std::getenv("KX_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("KX_BENCH_ROUNDS")))
                                                    : kx_bench::sized(10, 1);

struct view {
  const char* name;
  const char* query;
};
constexpr view views[] = {
    {"groups", "area=ajax&action=json&preset=groups&k=groups"},
    {"detail", "area=ajax&action=json&preset=detail&q=1000&c=p(name)&c=p(state.text)"},
    {"noc", "area=ajax&action=json&preset=noc&q="},
    {"dashboard", "area=ajax&action=dashboard"},
};
constexpr int view_count = static_cast<int>(std::size(views));

using kx_bench::ms_since;
using kx_bench::percentile;

// Args: mass edit beside (0/1), devices (of 10 monitors each), seconds between the sign-ins and
// the polling (0: the sessions poll while the first checks of every monitor are still running;
// 12: once each monitor has been tested and the states have settled).
void BM_StatusViewsOf20Sessions(benchmark::State& state) {
  const bool mass_edit = state.range(0) != 0;
  const int devices = static_cast<int>(state.range(1));
  const int settle_s = static_cast<int>(state.range(2));
  // The monitors test a listener of this process every 10 s while the sessions read.
  kx_bench::accept_loop target;
  kx_bench::service_installation setup(sessions + 1, devices, 10, target.port(), 10);
  const pid_t pid = setup.start();
  std::vector<kx_bench::session> signed_in;
  for (int waited = 0; waited < 180000 && kx_bench::http_exchange(setup.port, "GET / HTTP/1.0\r\n\r\n", 2000).empty();
       waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int i = 0; i <= sessions; ++i) signed_in.push_back(kx_bench::sign_in(setup.port, "Ada" + std::to_string(i), "pw"));
  for (const auto& s : signed_in)
    if (s.sid.empty()) {
      state.SkipWithError(("sign-in failed\n" + kx_test::read_all(setup.out)).c_str());
      kx_bench::service_installation::stop(pid);
      return;
    }
  std::vector<double> lat[view_count], first[view_count];
  std::vector<double> edits;
  std::atomic<int> failures{0};
  std::this_thread::sleep_for(std::chrono::seconds(settle_s));
  const double cpu_before = kx_bench::cpu_seconds_of(pid);
  for (auto _ : state) {
    std::mutex m;
    std::atomic<bool> polling{true};
    std::thread editor;
    if (mass_edit)
      editor = std::thread([&] {
        for (bool enable = false; polling.load(); enable = !enable) {
          const auto t0 = clock_type::now();
          const std::string a = signed_in[size_t(sessions)].post(
              setup.port, std::string("area=monitors&action=disable&enable=") + (enable ? "true" : "false"), "id=1");
          const double ms = ms_since(t0);
          if (a.empty()) ++failures;
          std::lock_guard<std::mutex> g(m);
          edits.push_back(ms);
        }
      });
    std::vector<std::thread> pollers;
    for (int i = 0; i < sessions; ++i)
      pollers.emplace_back([&, i] {
        for (int r = 0; r < per_view * view_count; ++r) {
          const int v = (r + i) % view_count;
          const auto t0 = clock_type::now();
          const std::string a = signed_in[size_t(i)].get(setup.port, views[v].query);
          const double ms = ms_since(t0);
          if (!kx_bench::answered_ok(a)) ++failures;
          std::lock_guard<std::mutex> g(m);
          lat[v].push_back(ms);
          if (r < view_count) first[v].push_back(ms);  // the session's first request of the view
        }
      });
    for (auto& t : pollers) t.join();
    polling.store(false);
    if (editor.joinable()) editor.join();
  }
  const double cpu = kx_bench::cpu_seconds_of(pid) - cpu_before;
  kx_bench::service_installation::stop(pid);
  if (failures.load() != 0) state.SkipWithError(("failed requests: " + std::to_string(failures.load())).c_str());
  for (int v = 0; v < view_count; ++v) {
    const std::string n = views[v].name;
    state.counters[n + "_p50_ms"] = percentile(lat[v], 0.50);
    state.counters[n + "_p95_ms"] = percentile(lat[v], 0.95);
    state.counters[n + "_p99_ms"] = percentile(lat[v], 0.99);
    state.counters[n + "_first_max_ms"] = first[v].empty() ? 0 : *std::max_element(first[v].begin(), first[v].end());
  }
  // CPU per view request (the mass edit's included when it runs): what the service spends, which
  // moves less than the latencies with what else runs on the machine.
  double load[1] = {0};
  state.counters["load_avg"] = ::getloadavg(load, 1) == 1 ? load[0] : 0;
  state.counters["monitors"] = devices * 10;
  state.counters["settle_s"] = settle_s;
  state.counters["service_cpu_ms_per_request"] = cpu * 1000 / double(sessions * per_view * view_count);
  if (mass_edit) {
    state.counters["edits"] = double(edits.size());
    state.counters["edit_longest_ms"] = edits.empty() ? 0 : *std::max_element(edits.begin(), edits.end());
  }
}
BENCHMARK(BM_StatusViewsOf20Sessions)
    ->Args({0, kx_bench::sized(500, 5), 0})
    ->Args({1, kx_bench::sized(500, 5), 0})
    ->Args({0, kx_bench::sized(5000, 10), 0})
    ->Args({0, kx_bench::sized(5000, 10), kx_bench::sized(12, 0)})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
