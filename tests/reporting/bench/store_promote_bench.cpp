// Promotes 30 days of 1,000 monitors (one test every 5 minutes with a response time and one value,
// written by the service's writer, one statistics file per day) into the report store. Reports
// the promotion's wall and CPU time, its peak RSS, the largest size of the scratch file and the
// total size of the day files. The store stays in KX_STORE_BENCH_DIR (default /tmp/kx_store_bench)
// for the reporting program's own measurements.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/layer_root.h"
#include "platform/registry.h"
#include "reporting/store/store_settings.h"
#include "reporting/store/tlog_commit.h"
#include "service/stats_log.h"

namespace {

namespace fs = std::filesystem;

// Writes one log per day under a fresh root, points the store's settings at it and times a single
// tlog_commit call. While that call runs, a second thread samples the scratch file's size. The
// settings, the clock and the logs must all be in place first, because tlog_commit takes no
// arguments.
constexpr uint32_t first_day = 19000;
const uint32_t days = kx_bench::sized(30u, 2u);
const int monitors = kx_bench::sized(1000, 20);
uint32_t bench_now = 0;
uint32_t bench_clock() { return bench_now; }

// User plus system time of the whole process, so the sampling thread's small share is included.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// VmHWM is the kernel's high-water mark in kB; 0 means the line was not found.
long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void BM_PromoteThirtyDays(benchmark::State& state) {
  const char* dir = std::getenv("KX_STORE_BENCH_DIR");
  const std::string root = dir ? dir : "/tmp/kx_store_bench";
  // The whole folder is deleted first, so KX_STORE_BENCH_DIR must not name one that holds anything
  // else.
  fs::remove_all(root);
  fs::create_directories(root + "/dbtmp");
  fs::create_directories(root + "/rpt");
  platform::set_layer_root(root + "/layer");
  rptstore::store_settings().program_folder = root + "/rpt";
  rptstore::store_settings().tlog_folder = root + "/dbtmp";
  rptstore::store_settings().server_settings_id = 1;
  rptstore::store_settings().now = bench_clock;
  platform::reg_key key;
  platform::reg_key::open(rptstore::store_settings().registry_key, true, key);
  key.set("tlogcommit", platform::reg_value::dword(first_day));

  uint64_t tlog_bytes = 0;
  for (uint32_t d = 0; d < days; ++d) {
    const uint32_t start = (first_day + d) * 86400;
    auto log = stats_txlog::create(root + "/dbtmp", start, 1, d + 1);
    for (uint32_t t = 0; t < 86400; t += 300) {
      for (int m = 0; m < monitors; ++m) {
        monitor_run_record run;
        run.id = 1000 + m;
        // Spreads the starts over the 5 minutes: monitor 301 starts at second 1. The latest is
        // 86100 + 299 = 86399, still inside the day.
        run.start = start + t + static_cast<uint32_t>(m % 300);
        run.span = 300;
        // False only for every 50th monitor on the full hour, 24 of its 288 daily tests.
        run.results.set_outcome(m % 50 != 0 || t % 3600 != 0, 0);
        run.results.set(2, 10 + m % 90);
        run.results.set(4, (t / 300) % 100);
        log->append(1, 1, run);
      }
      if (t % 3600 == 0) log->flush();
    }
    // Read before close, so tlog_MB leaves out anything close may add.
    tlog_bytes += log->bytes_written();
    log->close(1, stats_reason_roll, start + 86399);
  }

  // One minute past the midnight that ends the last day, so every log written lies in a finished
  // day.
  bench_now = (first_day + days) * 86400 + 60;
  // Without this reset the peak would include the memory used to write the logs.
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak RSS from here on
  std::atomic<bool> done{false};
  std::atomic<uint64_t> scratch_peak{0};
  std::thread watch([&] {
    const std::string scratch = root + "/rpt/virtual.temp";
    while (!done) {
      std::error_code ec;
      const uint64_t n = fs::file_size(scratch, ec);
      // On an error, such as no scratch file yet, file_size returns the largest integer, which
      // would stick as the peak.
      if (!ec && n > scratch_peak) scratch_peak = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  bool ok = false;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    ok = rptstore::tlog_commit();
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = cpu_seconds() - cpu0;
  }
  done = true;
  // The join comes before scratch_peak is read, and destroying a thread that is still joinable
  // would end the program.
  watch.join();
  uint64_t day_bytes = 0;
  int day_files = 0;
  for (const auto& e : fs::directory_iterator(root + "/rpt/dbstore")) {
    day_bytes += e.file_size();
    ++day_files;
  }
  if (!ok) state.SkipWithError("the promotion failed");
  state.counters["wall_s"] = wall;
  state.counters["cpu_s"] = cpu;
  state.counters["peak_rss_MB"] = peak_rss_kb() / 1024.0;
  state.counters["tlog_MB"] = tlog_bytes / 1048576.0;
  state.counters["scratch_MB"] = scratch_peak / 1048576.0;
  state.counters["day_files"] = day_files;
  state.counters["day_MB"] = day_bytes / 1048576.0;
  std::printf("store kept in %s\n", root.c_str());
}
// One iteration only: the timings are assigned, not summed, and the logs are written once, before
// the loop.
BENCHMARK(BM_PromoteThirtyDays)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
