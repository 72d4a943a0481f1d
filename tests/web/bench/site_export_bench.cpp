// The configuration export stream and the log tail, through their page handlers over a socket
// pair whose far end a reader thread drains and counts (nothing kept):
//   - export of 20,000 monitors and 2,000 devices (each device with ten of the monitors): MB/s
//     and the process's peak resident set during the export above the set just before it (the
//     peak is reset through /proc/self/clear_refs first, so the store itself does not count);
//   - the view of a 1 GiB log with lines=250: milliseconds from the call to the last byte read,
//     with the file in the page cache and after its pages were dropped (posix_fadvise).
// Run it in a Release build: sanitizer quarantine would dominate the memory figure.
#include <benchmark/benchmark.h>

#include "harness/bench_short.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/xml.h"
#include "config/collection.h"
#include "config/record_factory.h"
#include "web/bench/bench_store.h"
#include "web/pages/logs/log_pages.h"
#include "web/pages/site/site_export.h"
#include "web/web_test_support.h"

namespace {

const int monitor_count = kx_bench::sized(20000, 200);
const int device_count = kx_bench::sized(2000, 20);
constexpr int64_t first_monitor = 100000;
constexpr int64_t first_device = 10000;
constexpr uint32_t device_type = 3899973;

using clock_type = std::chrono::steady_clock;

// "VmRSS" or "VmHWM" of this process, in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return bool(out.flush());
}

// Drains the peer end until the server end is closed: bytes read and the time of the last one.
struct drain {
  int fd;
  std::atomic<uint64_t> bytes{0};
  clock_type::time_point last{};
  std::thread t;
  explicit drain(int peer) : fd(peer), t([this] { run(); }) {}
  void run() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      bytes += uint64_t(n);
      last = clock_type::now();
    }
  }
  void join() { t.join(); }
};

struct export_store : kx_bench::admin_session {
  export_store() {
    cfg_sessions().insert(session.get());
    for (int i = 0; i < monitor_count; ++i) {
      const int64_t id = first_monitor + i;
      const int64_t device = first_device + i % device_count;
      config_ref r(config_create_object(31, id));
      const std::string t =
          "<monitor><id>" + std::to_string(id) + "</id><typeid>31</typeid><parentid>" + std::to_string(device) +
          "</parentid><enabled>true</enabled><testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost>"
          "</testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest><nv><ui><name>"
          "TCP port 80 on server" + std::to_string(i) + "</name><desc>web front end</desc></ui><addr>10.1." +
          std::to_string(i / 250 % 250) + "." + std::to_string(i % 250) + "</addr><port>80</port><send></send>"
          "<expect></expect><thold><resp>2000</resp></thold></nv><alerts><u0>700</u0></alerts></monitor>";
      r->attach_tree(xml_parse(t.c_str()), true);
      cfg_monitors().insert(r.get());
    }
    for (int d = 0; d < device_count; ++d) {
      std::string col = "<col>";
      for (int k = 0; k < monitor_count / device_count; ++k)
        col += "<u" + std::to_string(k) + ">" + std::to_string(first_monitor + d + k * device_count) + "</u" +
               std::to_string(k) + ">";
      col += "</col>";
      kx_bench::container(device_type, first_device + d, "server" + std::to_string(d), nullptr, col);
    }
  }
  ~export_store() {
    kx_bench::clear_store();
    cfg_sessions().clear();
  }
};

void BM_ExportOf20000MonitorsAnd2000Devices(benchmark::State& state) {
  export_store s;
  double bytes = 0, seconds = 0, above_kib = 0, idle_kib = 0;
  for (auto _ : state) {
    s.vs()->attach_tree(xml_parse("<vs><once><export_monitors>true</export_monitors><export_groups>true"
                                  "</export_groups><export_profiles>true</export_profiles></once></vs>"),
                        true);
    xml_ptr request(xml_parse("<r><verb>get</verb><sid>77</sid><fields><field><name>Host</name><value>h</value>"
                              "</field></fields></r>"));
    webtest::socket_pair sp(60);
    drain reader(sp.peer);
    idle_kib = double(status_kib("VmRSS"));
    if (!reset_peak()) state.SkipWithError("cannot reset the peak resident set");
    const auto start = clock_type::now();
    cgi_site_export(*sp.c, request.get(), true, {{"cmd", "view"}}, {}, s.vs(), s.user());
    const double peak = double(status_kib("VmHWM"));
    sp.c.reset();
    reader.join();
    const double took = std::chrono::duration<double>(reader.last - start).count();
    bytes = double(reader.bytes.load());
    seconds += took;
    above_kib = std::max(above_kib, peak - idle_kib);
    if (bytes < monitor_count * 50.0) state.SkipWithError("the export was short");
    state.SetIterationTime(took);
  }
  state.counters["MB"] = bytes / 1e6;
  state.counters["MB/s"] = bytes / 1e6 / (seconds / double(state.iterations()));
  state.counters["peak_above_idle_MiB"] = above_kib / 1024.0;
  state.counters["idle_MiB"] = idle_kib / 1024.0;
}
BENCHMARK(BM_ExportOf20000MonitorsAnd2000Devices)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kx_bench::iterations(3));

// A 1 GiB log of 100-byte lines in a private folder that is the current folder's .\logs.
struct big_log {
  std::string dir = (std::filesystem::temp_directory_path() / "kx_logtail_bench").string();
  std::string previous = std::filesystem::current_path().string();
  std::string file = dir + "/logs/big.log";
  big_log() {
    std::filesystem::create_directories(dir + "/logs");
    const uint64_t size = kx_bench::sized(uint64_t(1) << 30, uint64_t(1) << 20);
    if (std::filesystem::exists(file) && std::filesystem::file_size(file) == size) return;
    std::string block;
    for (int i = 0; block.size() < (1 << 20); ++i) {
      std::string line = "2026-12-17 01:00:00.000 [info] line " + std::to_string(i) + " of the benchmark log ";
      line.resize(99, 'x');
      block += line + "\n";
    }
    block.resize(1 << 20);
    block.back() = '\n';
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (uint64_t at = 0; at < size; at += block.size()) out.write(block.data(), std::streamsize(block.size()));
  }
  void enter() const { std::filesystem::current_path(dir); }
  void leave() const { std::filesystem::current_path(previous); }
};

void BM_TailOf1GiBLogWith250Lines(benchmark::State& state) {
  static big_log log;
  const bool cold = state.range(0) != 0;
  log.enter();
  double worst = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    if (cold) {
      const int fd = ::open(log.file.c_str(), O_RDONLY | O_CLOEXEC);
      ::fdatasync(fd);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
    xml_ptr request(xml_parse("<r><verb>get</verb></r>"));
    webtest::socket_pair sp(60);
    drain reader(sp.peer);
    const auto start = clock_type::now();
    cgi_logs_view(*sp.c, request.get(), true, {{"sel", "big.log"}, {"lines", "250"}}, {}, nullptr, nullptr);
    sp.c.reset();
    reader.join();
    const double ms = std::chrono::duration<double, std::milli>(reader.last - start).count();
    worst = std::max(worst, ms);
    bytes = reader.bytes.load();
    state.SetIterationTime(ms / 1000.0);
  }
  log.leave();
  if (bytes < 250 * 100) state.SkipWithError("the tail was short");
  state.counters["bytes"] = double(bytes);
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_TailOf1GiBLogWith250Lines)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(kx_bench::iterations(20));

}  // namespace
