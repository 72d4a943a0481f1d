// 1,000 or 5,000 TCP-port monitors against one loopback listener through the real scheduler, probe
// run and TCP connect probe, beside a Python asyncio connect loop on the same listener.
//
// Reports probe runs per second, CPU time per run and the process's peak thread count. The CPU of
// this process is counted without the listener thread (it measures its own thread clock) and the
// thread-count sampler, so both sides count the client only.
// Arguments: the number of monitors, their test interval (1: one run of each asked for every second;
// 0: every monitor due again as soon as its run ends, the most the scheduler does) and the measured
// seconds.
// BM_PythonAsyncioConnectLoop runs `python3` with 1,000 concurrent connect-close tasks for the same
// time, on the same listener.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/collection.h"
#include "config/monitor_obj.h"
#include "monitors/probe_table.h"
#include "platform/layer_root.h"
#include "service/probe_run.h"
#include "service/scheduler.h"
#include "service/stats_log.h"
#include "tests/harness/temp_folder.h"
#include "tests/service/bench/bench_monitors.h"
#include "tests/service/bench/service_run.h"

namespace {

constexpr int64_t first_id = 200000;
constexpr uint32_t tcp_port_type = 31;  // a plain connect

double thread_cpu_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Accepts and closes every connection on 127.0.0.1 (a free port) on one thread; counts them, per
// second too (from `count_from` on), and keeps its own CPU time.
class loopback_listener {
 public:
  loopback_listener() {
    fd_ = kx_bench::listen_loopback_nonblocking(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~loopback_listener() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }
  uint64_t accepted() const { return accepted_.load(); }
  double cpu_s() const { return cpu_.load(); }
  // Starts the per-second counts afresh at `t` (the second of t is the first).
  void count_from(std::chrono::steady_clock::time_point t) {
    for (auto& c : per_second_) c.store(0);
    counting_from_ns_.store(t.time_since_epoch().count());
  }
  // The most and fewest connects of a whole second among the first `seconds` since count_from.
  std::pair<uint64_t, uint64_t> per_second_range(int seconds) const {
    uint64_t most = 0, fewest = UINT64_MAX;
    for (int i = 0; i < seconds && i < seconds_kept; ++i) {
      most = std::max(most, per_second_[i].load());
      fewest = std::min(fewest, per_second_[i].load());
    }
    return {most, fewest == UINT64_MAX ? 0 : fewest};
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        for (;;) {
          const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) break;
          ::close(c);
          accepted_.fetch_add(1);
          const int64_t from = counting_from_ns_.load();
          const int64_t at = std::chrono::steady_clock::now().time_since_epoch().count();
          if (from != 0 && at >= from && (at - from) / 1000000000 < seconds_kept)
            per_second_[(at - from) / 1000000000].fetch_add(1);
        }
      }
      cpu_.store(thread_cpu_s());
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> accepted_{0};
  std::atomic<double> cpu_{0.0};
  static constexpr int seconds_kept = 600;
  std::atomic<uint64_t> per_second_[seconds_kept]{};
  std::atomic<int64_t> counting_from_ns_{0};
};

// Each measured monitor's last start (steady clock, ms; 0 none), so a run that comes later than its
// interval after the previous one (plus the second that whole-second times round to, and a margin)
// counts as late, and the longest gap is kept.
struct run_gaps {
  std::vector<std::atomic<int64_t>> last_ms;
  std::atomic<uint64_t> late{0};
  std::atomic<int64_t> longest_ms{0};
  int64_t allowed_ms = 0;
};
run_gaps& gaps() {
  static run_gaps g;
  return g;
}
xml_ptr timed_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& r) {
  run_gaps& g = gaps();
  const int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch()).count();
  const int64_t slot = std::atoll(xml_get_text(settings.get(), "id", "0")) - first_id;
  if (bench_measuring.load() && slot >= 0 && size_t(slot) < g.last_ms.size()) {
    const int64_t before = g.last_ms[size_t(slot)].exchange(at);
    if (before != 0) {
      const int64_t gap = at - before;
      if (gap > g.allowed_ms) g.late.fetch_add(1);
      for (int64_t seen = g.longest_ms.load(); gap > seen && !g.longest_ms.compare_exchange_weak(seen, gap);) {
      }
    }
  }
  return bench_counted_probe(settings, maxtest, r);
}

// The 1-minute load average of the machine (what else ran beside the figures).
double load_average() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : 0.0;
}

loopback_listener& listener() {
  static loopback_listener l;
  return l;
}


void BM_TcpPortMonitors(benchmark::State& state) {
  const int monitor_count = static_cast<int>(state.range(0));
  const uint32_t interval = static_cast<uint32_t>(state.range(1));
  const int window_s = static_cast<int>(state.range(2));
  loopback_listener& l = listener();
  bench_real_probe = probe_for_type(tcp_port_type);
  kx_test::temp_folder root, tmp;
  platform::set_layer_root(root.path);
  stats_log_settings().folder = tmp.path + "/dbtmp";
  for (int i = 0; i < monitor_count; ++i) add_bench_monitor(first_id + i, tcp_port_type, timed_probe, interval, l.port());
  run_gaps& g = gaps();
  g.last_ms = std::vector<std::atomic<int64_t>>(size_t(monitor_count));
  g.allowed_ms = int64_t(interval) * 1000 + 1500;
  if (!bench_real_probe || !stats_log_open()) {
    state.SkipWithError("no probe or no statistics file");
    return;
  }
  for (auto _ : state) {
    thread_peak threads;
    scheduler_restart();
    // The start-up pass done and, for a longer interval, its spread first runs made: the steady
    // loop runs as it will for ever.
    std::this_thread::sleep_for(std::chrono::seconds(interval > 1 ? interval + 2 : 3));
    bench_passed = bench_failed = 0;
    g.late = 0;
    g.longest_ms = 0;
    for (auto& t : g.last_ms) t.store(0);
    const double cpu0 = process_cpu_s(), lcpu0 = l.cpu_s(), scpu0 = threads.cpu_s();
    const uint64_t acc0 = l.accepted();
    const auto t0 = std::chrono::steady_clock::now();
    l.count_from(t0);
    bench_measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(window_s));
    bench_measuring = false;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = (process_cpu_s() - cpu0) - (l.cpu_s() - lcpu0) - (threads.cpu_s() - scpu0);
    const uint64_t acc = l.accepted() - acc0;
    scheduler_stop(60000);
    const double runs = double(bench_passed.load() + bench_failed.load());
    state.counters["runs"] = runs;
    state.counters["failed"] = double(bench_failed.load());
    state.counters["runs_per_s"] = runs / wall;
    state.counters["accepted_per_s"] = double(acc) / wall;
    state.counters["cpu_us_per_run"] = runs > 0 ? cpu * 1e6 / runs : 0.0;
    state.counters["peak_threads"] = threads.peak();
    if (interval > 0) {
      // Whether the checks of an interval are spread over it: the busiest and quietest whole second
      // of connects beside the rate asked for, and the runs later than their interval allows.
      const auto [most, fewest] = l.per_second_range(int(wall));
      state.counters["asked_per_s"] = double(monitor_count) / interval;
      state.counters["busiest_second"] = double(most);
      state.counters["quietest_second"] = double(fewest);
      state.counters["late_runs"] = double(g.late.load());
      state.counters["longest_gap_s"] = double(g.longest_ms.load()) / 1000;
    }
    state.counters["load_avg"] = load_average();
  }
  stats_log_close(0, stats_reason_stop);
  cfg_monitors().clear();
  stats_log_settings() = stats_log_options{};
}

// The same connects from Python: `tasks` coroutines each connecting and closing in a loop.
const char* const python_loop = R"PY(
import asyncio, resource, sys, time
port, tasks, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
done = failed = 0
async def one(end):
    global done, failed
    while time.monotonic() < end:
        try:
            r, w = await asyncio.open_connection('127.0.0.1', port)
            w.close()
            await w.wait_closed()
            done += 1
        except OSError:
            failed += 1
async def main():
    end = time.monotonic() + seconds
    await asyncio.gather(*(one(end) for _ in range(tasks)))
t0 = time.monotonic(); c0 = resource.getrusage(resource.RUSAGE_SELF)
asyncio.run(main())
t1 = time.monotonic(); c1 = resource.getrusage(resource.RUSAGE_SELF)
cpu = (c1.ru_utime - c0.ru_utime) + (c1.ru_stime - c0.ru_stime)
print(done, failed, t1 - t0, cpu)
)PY";

void BM_PythonAsyncioConnectLoop(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  const int window_s = static_cast<int>(state.range(1));
  loopback_listener& l = listener();
  kx_test::temp_folder tmp;
  const std::string script = tmp.path + "/connect_loop.py";
  std::ofstream(script) << python_loop;
  for (auto _ : state) {
    const std::string cmd = "python3 " + script + " " + std::to_string(l.port()) + " " + std::to_string(tasks) + " " +
                            std::to_string(window_s);
    FILE* p = ::popen(cmd.c_str(), "r");
    double done = 0, fails = 0, wall = 0, cpu = 0;
    const bool ok = p && std::fscanf(p, "%lf %lf %lf %lf", &done, &fails, &wall, &cpu) == 4;
    if (p) ::pclose(p);
    if (!ok || wall <= 0) {
      state.SkipWithError("python3 connect loop failed");
      return;
    }
    state.counters["runs"] = done;
    state.counters["failed"] = fails;
    state.counters["runs_per_s"] = done / wall;
    state.counters["cpu_us_per_run"] = done > 0 ? cpu * 1e6 / done : 0.0;
  }
}

}  // namespace

// {monitors, interval in seconds, measured seconds}
BENCHMARK(BM_TcpPortMonitors)
    ->Args({kx_bench::sized(1000, 50), 1, kx_bench::sized(10, 1)})
    ->Args({kx_bench::sized(1000, 50), 0, kx_bench::sized(10, 1)})
    ->Args({kx_bench::sized(5000, 50), 1, kx_bench::sized(10, 1)})
    ->Args({kx_bench::sized(5000, 50), kx_bench::sized(10, 2), kx_bench::sized(20, 1)})
    // The same checks at 5,000 and 50,000 monitors in one run: the cost per check stays flat when
    // the checks of an interval are spread over it.
    ->Args({kx_bench::sized(5000, 40), kx_bench::sized(10, 2), kx_bench::sized(30, 2)})
    ->Args({kx_bench::sized(50000, 400), kx_bench::sized(10, 2), kx_bench::sized(30, 2)})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// {concurrent tasks, seconds}
BENCHMARK(BM_PythonAsyncioConnectLoop)->Args({kx_bench::sized(1000, 50), kx_bench::sized(10, 1)})->Args({50, kx_bench::sized(10, 1)})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
