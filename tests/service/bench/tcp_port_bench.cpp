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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "config/collection.h"
#include "config/monitor_obj.h"
#include "monitors/probe_table.h"
#include "platform/layer_root.h"
#include "service/probe_run.h"
#include "service/scheduler.h"
#include "service/stats_log.h"
#include "tests/harness/temp_folder.h"
#include "tests/service/bench/bench_monitors.h"

namespace {

constexpr int64_t first_id = 200000;
constexpr uint32_t tcp_port_type = 31;  // a plain connect

double thread_cpu_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Accepts and closes every connection on 127.0.0.1 (a free port) on one thread; counts them and
// keeps its own CPU time.
class loopback_listener {
 public:
  loopback_listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4096) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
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
};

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
  for (int i = 0; i < monitor_count; ++i) add_bench_monitor(first_id + i, tcp_port_type, bench_counted_probe, interval, l.port());
  if (!bench_real_probe || !stats_log_open()) {
    state.SkipWithError("no probe or no statistics file");
    return;
  }
  for (auto _ : state) {
    thread_peak threads;
    scheduler_restart();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up pass done, steady loop running
    bench_passed = bench_failed = 0;
    const double cpu0 = process_cpu_s(), lcpu0 = l.cpu_s(), scpu0 = threads.cpu_s();
    const uint64_t acc0 = l.accepted();
    const auto t0 = std::chrono::steady_clock::now();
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
    ->Args({kx_bench::sized(5000, 50), 10, kx_bench::sized(20, 1)})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// {concurrent tasks, seconds}
BENCHMARK(BM_PythonAsyncioConnectLoop)->Args({kx_bench::sized(1000, 50), kx_bench::sized(10, 1)})->Args({50, kx_bench::sized(10, 1)})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
