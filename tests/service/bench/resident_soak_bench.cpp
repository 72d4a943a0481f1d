// Resident size of a running service under load: `kxservice debug` with 5,000 TCP-port monitors
// (250 devices of 20) testing a loopback listener of this process every 10 s, for KX_SOAK_MINUTES
// minutes (30 unless set). Every minute (every 10 s for 20 s in a short run) it samples the service's VmRSS and its
// private and anonymous resident size, printing each sample to stderr as it is taken; the counters
// are the first and last samples and the growth between the 5th minute (or the first sample, in a
// run shorter than that) and the last. KX_SOAK_PID_FILE names a file the service's pid is written
// to once it runs (for attaching a heap profiler to it).
// Beside the resident size it samples the bytes the service has allocated (malloc's "in use bytes",
// mmapped blocks included, which the resident size hides while freed pages stay mapped): gdb calls
// the C library's malloc_stats() in the service, which prints them to its standard error (the out
// file). Without gdb, and in a short run (gdb reads the sanitized program's symbols for many
// seconds), those counters stay out.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/bench_short.h"
#include "service_run.h"

namespace {

using clock_type = std::chrono::steady_clock;

long vm_rss_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  return 0;
}

// The service's allocated bytes through malloc_stats() called by gdb (the process stops for the
// call, some tens of milliseconds); -1 when that failed. Reads the last total the out file holds.
long allocated_bytes(pid_t pid, const std::string& out_file) {
  if (kx_bench::short_run()) return -1;
  const std::string cmd = "gdb -p " + std::to_string(pid) +
                          " -batch -nx -ex 'call (void) malloc_stats()' >/dev/null 2>&1";
  const size_t before = kx_test::read_all(out_file).rfind("Total (incl. mmap):");
  // Its status says little (gdb's own warnings, a child reaped elsewhere): a new total tells.
  (void)std::system(cmd.c_str());
  const std::string out = kx_test::read_all(out_file);
  const size_t total = out.rfind("Total (incl. mmap):");
  if (total == std::string::npos || (before != std::string::npos && total <= before)) return -1;
  const size_t in_use = out.find("in use bytes", total);
  const size_t equals = in_use == std::string::npos ? in_use : out.find('=', in_use);
  return equals == std::string::npos ? -1 : std::atol(out.c_str() + equals + 1);
}

struct sample {
  double minute;
  long rss, private_bytes, anonymous_bytes, allocated;
};

void BM_ResidentUnderTcpChecks(benchmark::State& state) {
  const char* minutes_env = std::getenv("KX_SOAK_MINUTES");
  const int minutes = minutes_env && *minutes_env ? std::atoi(minutes_env) : kx_bench::sized(30, 2);
  const std::chrono::seconds every(kx_bench::sized(60, 10));
  constexpr int devices = 250, per_device = 20, interval = 10;
  kx_bench::accept_loop target;
  kx_bench::service_installation setup(1, kx_bench::sized(devices, 5), per_device, target.port(), interval);
  std::vector<sample> samples;
  for (auto _ : state) {
    const pid_t pid = setup.start();
    if (pid <= 0) {
      state.SkipWithError("kxservice did not start");
      break;
    }
    if (const char* f = std::getenv("KX_SOAK_PID_FILE"); f && *f) std::ofstream(f) << pid << "\n";
    const auto t0 = clock_type::now();
    const uint64_t accepted0 = target.accepted();
    bool alive = true;
    for (int m = 1; m <= minutes && alive; ++m) {
      std::this_thread::sleep_until(t0 + m * every);
      const kx_bench::resident_size r = kx_bench::resident_of(pid);
      const sample s{double(m * every.count()) / 60, vm_rss_bytes(pid), r.private_bytes, r.anonymous_bytes,
                     allocated_bytes(pid, setup.out)};
      alive = s.rss > 0;
      if (!alive) break;
      samples.push_back(s);
      std::fprintf(stderr,
                   "minute %5.2f: VmRSS %.2f MiB, private %.2f MiB, anonymous %.2f MiB, allocated %.3f MiB, "
                   "connects %llu\n",
                   s.minute, double(s.rss) / 1048576, double(s.private_bytes) / 1048576,
                   double(s.anonymous_bytes) / 1048576, double(s.allocated) / 1048576,
                   static_cast<unsigned long long>(target.accepted() - accepted0));
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    state.counters["connects_per_s"] = double(target.accepted() - accepted0) / seconds;
    kx_bench::service_installation::stop(pid);
    if (!alive) {
      state.SkipWithError(("kxservice ended during the soak\n" + kx_test::read_all(setup.out)).c_str());
      break;
    }
  }
  if (samples.empty()) return;
  const sample& from = samples.size() >= 5 ? samples[4] : samples.front();
  const sample& last = samples.back();
  state.counters["rss_first_MiB"] = double(samples.front().rss) / 1048576;
  state.counters["rss_from_MiB"] = double(from.rss) / 1048576;
  state.counters["rss_last_MiB"] = double(last.rss) / 1048576;
  state.counters["rss_growth_MiB"] = double(last.rss - from.rss) / 1048576;
  state.counters["anon_growth_MiB"] = double(last.anonymous_bytes - from.anonymous_bytes) / 1048576;
  if (from.allocated >= 0 && last.allocated >= 0) {
    state.counters["allocated_from_MiB"] = double(from.allocated) / 1048576;
    state.counters["allocated_growth_MiB"] = double(last.allocated - from.allocated) / 1048576;
    if (last.minute > from.minute)
      state.counters["allocated_KiB_per_minute"] = double(last.allocated - from.allocated) / 1024 / (last.minute - from.minute);
  }
  state.counters["from_minute"] = from.minute;
  state.counters["last_minute"] = last.minute;
}
BENCHMARK(BM_ResidentUnderTcpChecks)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
