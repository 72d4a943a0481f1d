// What the service benchmarks share: monitors put straight into the registry, the process's CPU
// clock and a sampler of the process's thread count.
#pragma once

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "config/collection.h"
#include "config/monitor_obj.h"

// Registers an enabled monitor of the type testing 127.0.0.1 every `interval` seconds in every
// state, with statistics; `port` 0 leaves "nv/port" out.
inline void add_bench_monitor(int64_t id, uint32_t type, probe_function probe, uint32_t interval,
                              uint16_t port = 0) {
  auto* m = new kx6_monitor_obj(id, type, probe, false);
  xml_ptr t(xml_new());
  const std::string every = std::to_string(interval);
  xml_set_value(t.get(), "id", std::to_string(id).c_str());
  xml_set_value(t.get(), "typeid", std::to_string(type).c_str());
  xml_set_value(t.get(), "enabled", "true");
  xml_set_value(t.get(), "notifyfailures", "3");
  xml_set_value(t.get(), "maxalerts", "3");
  xml_set_value(t.get(), "maxtest", "10");
  for (const char* path : {"testing/up", "testing/warn", "testing/down", "testing/lost"})
    xml_set_value_at_path(t.get(), path, every.c_str());
  xml_set_value_at_path(t.get(), "stats/enabled", "true");
  xml_set_value_at_path(t.get(), "nv/addr", "127.0.0.1");
  if (port != 0) xml_set_value_at_path(t.get(), "nv/port", std::to_string(port).c_str());
  m->attach_tree(t.release(), true);
  cfg_monitors().insert(m);
  m->release();  // the registry holds it
}

// User plus system CPU seconds of the whole process.
inline double process_cpu_s() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A probe that counts the real probe's passes and failures while `bench_measuring` is set.
inline std::atomic<bool> bench_measuring{false};
inline std::atomic<uint64_t> bench_passed{0}, bench_failed{0};
inline probe_function bench_real_probe = nullptr;
inline xml_ptr bench_counted_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& r) {
  xml_ptr info = bench_real_probe(settings, maxtest, r);
  if (bench_measuring.load()) (r.passed() ? bench_passed : bench_failed).fetch_add(1);
  return info;
}

// Threads of this process now (from /proc/self/status); 0 when unreadable.
inline int process_threads() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  int n = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "Threads: %d", &n) == 1) break;
  std::fclose(f);
  return n;
}

// Samples the thread count every 5 ms while alive; peak() is the highest count seen, cpu_s() the
// sampler's own CPU time so far (for the benchmarks to leave out).
class thread_peak {
 public:
  thread_peak() : t_([this] {
      while (!stop_.load()) {
        const int n = process_threads();
        if (n > peak_.load()) peak_.store(n);
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        cpu_.store(double(ts.tv_sec) + double(ts.tv_nsec) / 1e9);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }) {}
  ~thread_peak() {
    stop_ = true;
    t_.join();
  }
  // Less this sampler itself.
  int peak() const { return peak_.load() - 1; }
  double cpu_s() const { return cpu_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> cpu_{0.0};
  std::atomic<int> peak_{0};
  std::thread t_;
};
