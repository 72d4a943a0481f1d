// 10,000 monitors with an instant probe through the real scheduler and probe run (statistics on,
// the service's own timings and limits). Reports, over a measured window after every monitor has
// run once: probe runs per second, scheduling lateness (the due second's start to the probe's
// start) at the 50th and 99th percentile, the process CPU time per run and the peak thread count. The argument is the
// monitors' test interval in seconds: 1 asks for 10,000 runs a second (what the service can do at
// most), 10 and 60 ask for 1,000 and ~167 (how late runs start when the service keeps up).
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "config/collection.h"
#include "config/monitor_obj.h"
#include "platform/layer_root.h"
#include "service/probe_run.h"
#include "service/scheduler.h"
#include "service/stats_log.h"
#include "tests/harness/temp_folder.h"
#include "tests/service/bench/bench_monitors.h"

namespace {

constexpr int monitor_count = 10000;
constexpr int64_t first_id = 100000;

// What the probe records. Lateness is kept only for tests after a monitor's first one (the first
// follows the load, not a schedule) and only while `measuring`.
struct probe_log {
  std::atomic<bool> measuring{false};
  std::atomic<uint64_t> runs{0};
  std::atomic<size_t> n{0};
  std::vector<uint32_t> late_us = std::vector<uint32_t>(4000000);
  std::vector<std::atomic<uint32_t>> seen = std::vector<std::atomic<uint32_t>>(monitor_count);
};
probe_log& plog() {
  static probe_log l;
  return l;
}

uint64_t wall_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Passes at once. The monitor's nextrun still holds the due second while its probe runs (the run
// sets the next one afterwards), so the lateness is measured against it here.
xml_ptr instant_probe(xml_ptr& settings, int32_t, monitor_result_buffer& r) {
  const uint64_t t = wall_us();
  probe_log& l = plog();
  const int64_t id = std::stoll(xml_get_text(settings.get(), "id", "0"));
  const size_t slot = static_cast<size_t>(id - first_id);
  const uint32_t earlier = l.seen[slot].fetch_add(1);
  if (l.measuring.load()) {
    l.runs.fetch_add(1);
    config_ref ref = cfg_monitors().find(id);
    auto* m = static_cast<kx6_monitor_obj*>(ref.get());
    const uint64_t due = uint64_t(m->nextrun.load()) * 1000000u;
    if (earlier > 0 && t >= due) {
      const size_t i = l.n.fetch_add(1);
      if (i < l.late_us.size()) l.late_us[i] = static_cast<uint32_t>(std::min<uint64_t>(t - due, UINT32_MAX));
    }
  }
  r.set_outcome(true, 0);
  r.set(2, 0.0);
  return nullptr;
}

void BM_SchedulerInstantProbes(benchmark::State& state) {
  const uint32_t interval = static_cast<uint32_t>(state.range(0));
  const int window_s = static_cast<int>(state.range(1));
  kx_test::temp_folder root, tmp;
  platform::set_layer_root(root.path);
  stats_log_settings().folder = tmp.path + "/dbtmp";
  probe_log& l = plog();
  for (auto& s : l.seen) s = 0;
  l.n = 0;
  l.runs = 0;
  for (int i = 0; i < monitor_count; ++i) add_bench_monitor(first_id + i, 16, instant_probe, interval);
  if (!stats_log_open()) {
    state.SkipWithError("statistics file could not be opened");
    return;
  }

  for (auto _ : state) {
    thread_peak threads;
    scheduler_restart();
    // Warm-up: every monitor tested once, and one more interval so that the steady loop runs.
    const auto warm_end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      size_t done = 0;
      for (auto& s : l.seen) done += s.load() > 0;
      if (done == l.seen.size() || std::chrono::steady_clock::now() > warm_end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::seconds(interval + 1));

    const double cpu0 = process_cpu_s(), scpu0 = threads.cpu_s();
    const auto t0 = std::chrono::steady_clock::now();
    l.measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(window_s));
    l.measuring = false;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = process_cpu_s() - cpu0 - (threads.cpu_s() - scpu0);
    scheduler_stop(60000);

    const uint64_t runs = l.runs.load();
    std::vector<uint32_t> late(l.late_us.begin(), l.late_us.begin() + std::min(l.n.load(), l.late_us.size()));
    std::sort(late.begin(), late.end());
    auto pct = [&](double p) {
      return late.empty() ? 0.0 : late[std::min(late.size() - 1, size_t(p * double(late.size())))] / 1000.0;
    };
    state.counters["runs"] = double(runs);
    state.counters["runs_per_s"] = double(runs) / wall;
    state.counters["late_p50_ms"] = pct(0.50);
    state.counters["late_p99_ms"] = pct(0.99);
    state.counters["late_max_ms"] = late.empty() ? 0.0 : late.back() / 1000.0;
    state.counters["cpu_us_per_run"] = runs ? cpu * 1e6 / double(runs) : 0.0;
    state.counters["cpu_cores"] = cpu / wall;
    state.counters["peak_threads"] = threads.peak();
  }
  stats_log_close(0, stats_reason_stop);
  cfg_monitors().clear();
  stats_log_settings() = stats_log_options{};
}

}  // namespace

// {interval in seconds, measured seconds}
BENCHMARK(BM_SchedulerInstantProbes)
    ->Args({1, kx_bench::sized(10, 1)})
    ->Args({10, kx_bench::sized(20, 1)})
    ->Args({60, kx_bench::sized(60, 1)})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
