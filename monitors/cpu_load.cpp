/*
 * Turns two readings of /proc/stat into a processor load by setting the idle ticks gained against
 * the ticks of wall time that passed. read_sample pairs the parsed idle counters with the clock;
 * cpu_load_pdh takes one such pair, sleeps for the window, takes a second and hands both to
 * cpu_load_formula. The calling thread is blocked for that whole time. The window setting is
 * shared by the process and atomic, and its default is fixed at first use.
 */
#include "monitors/cpu_load.h"

#include "base/seconds_setting.h"
#include "platform/errors.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int32_t result_missing_fields = 101;  // "Configuration information ... missing some required fields"
constexpr int32_t result_internal_error = 116;  // "The remote device rejected the request due to an internal error"

// Fields after the name: user nice system idle iowait ...; idle time is idle + iowait.
bool idle_of(std::string_view line, uint64_t& idle) {
  // Fields that are absent stay 0, so four numbers are enough: "cpu0 10 0 5 80" gives 80, and a
  // fifth field of 3 makes it 83.
  uint64_t f[5] = {};
  size_t i = 0, pos = line.find(' ');
  while (i < 5 && pos != std::string_view::npos) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    auto [p, ec] = std::from_chars(line.data() + pos, line.data() + line.size(), f[i]);
    if (ec != std::errc()) break;
    pos = static_cast<size_t>(p - line.data());
    ++i;
  }
  if (i < 4) return false;
  idle = f[3] + f[4];
  return true;
}

// Wall time in the ticks of /proc/stat.
uint64_t now_ticks() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  const long hz = ::sysconf(_SC_CLK_TCK);
  // The result must be in the unit of the idle counters, because the formula divides one by the
  // other. Multiplying before dividing keeps the fraction: at 100 ticks per second, 2.25 s gives
  // 200 + 25 = 225.
  return static_cast<uint64_t>(ts.tv_sec) * static_cast<uint64_t>(hz) +
         static_cast<uint64_t>(ts.tv_nsec) * static_cast<uint64_t>(hz) / 1000000000u;
}

bool read_sample(cpu_idle_sample& s, uint64_t& t, uint32_t& err) {
  std::ifstream f("/proc/stat");
  if (!f) {
    // The stream need not leave an errno behind, so a 0 is reported as a missing file.
    err = platform::win32_from_errno(errno ? errno : ENOENT);
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  // The clock is read right after the text, so that counters and time describe the same moment.
  t = now_ticks();
  if (!parse_proc_stat(ss.str(), s)) {
    err = platform::ERROR_INVALID_DATA;
    return false;
  }
  return true;
}

constexpr uint32_t k_default_seconds = 5;
std::atomic<uint32_t> g_window{0};  // 0: the default

// 5000 ms, or KX_CPU_SAMPLE_SECONDS when a test gives a shorter window (a measuring scan of the
// local processors costs one window each). Read once.
uint32_t default_window() {
  static const uint32_t ms =
      seconds_setting("KX_CPU_SAMPLE_SECONDS", k_default_seconds, "the CPU load is sampled over") * 1000;
  return ms;
}

}  // namespace

uint32_t cpu_sample_window_ms() {
  // The setting is loaded once, so a concurrent change cannot slip a 0 in between the test and the
  // return.
  const uint32_t set = g_window.load();
  return set ? set : default_window();
}
void cpu_set_sample_window_ms(uint32_t ms) { g_window = ms; }

uint32_t cpu_processor_count() {
  cpu_idle_sample s;
  uint64_t t = 0;
  uint32_t err = 0;
  return read_sample(s, t, err) ? static_cast<uint32_t>(s.cpu_idle.size()) : 0;
}

bool parse_proc_stat(std::string_view text, cpu_idle_sample& out) {
  out = {};
  bool have_total = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.substr(0, 3) != "cpu") continue;
    uint64_t idle;
    if (!idle_of(line, idle)) continue;
    // A blank after "cpu" marks the line of the whole system; otherwise the processor number
    // follows directly, as in "cpu12".
    if (line.size() > 3 && line[3] == ' ') {
      out.total_idle = idle;
      have_total = true;
    } else {
      unsigned n = 0;
      auto [p, ec] = std::from_chars(line.data() + 3, line.data() + line.size(), n);
      // The bound keeps a malformed number from growing the vector without limit.
      if (ec != std::errc() || n > 4096) continue;
      if (out.cpu_idle.size() <= n) out.cpu_idle.resize(n + 1);
      out.cpu_idle[n] = idle;
    }
  }
  return have_total;
}

bool cpu_load_formula(uint64_t idle1, uint64_t idle2, uint64_t t1, uint64_t t2, uint32_t processors, double& load) {
  if (t2 == t1 || processors == 0) return false;
  const double di = static_cast<double>(idle2 > idle1 ? idle2 - idle1 : idle1 - idle2);
  const double dt = static_cast<double>(t2 > t1 ? t2 - t1 : t1 - t2);
  // For 5 s at 100 ticks per second dt is 500. One processor that idled 400 ticks gives 100 - 80 =
  // 20; four that idled 1600 together give 100 - 320 / 4 = 20. Rounding can make di exceed dt,
  // hence the floor at 0.
  load = 100.0 - di / dt * 100.0 / processors;
  if (load < 0) load = 0;
  return true;
}

bool cpu_load_pdh(const std::string& instance, cpu_load_result& out, uint32_t window_ms) {
  out = {};
  if (instance.empty()) {
    out.result = result_missing_fields;
    return false;
  }
  const bool total = ::strcasecmp(instance.c_str(), "_Total") == 0;
  unsigned n = 0;
  if (!total) {
    auto [p, ec] = std::from_chars(instance.data(), instance.data() + instance.size(), n);
    // The whole text has to be a number: "1x" parses as 1 but stops before the end and is refused.
    if (ec != std::errc() || p != instance.data() + instance.size()) {
      out.result = result_internal_error;
      out.error = platform::ERROR_INVALID_PARAMETER;
      return false;
    }
  }
  cpu_idle_sample s1, s2;
  uint64_t t1 = 0, t2 = 0;
  uint32_t err = 0;
  // The index is checked before the sleep, so an unknown processor fails at once. err is still 0
  // then, which selects the invalid-parameter code.
  if (!read_sample(s1, t1, err) || (!total && n >= s1.cpu_idle.size())) {
    out.result = result_internal_error;
    out.error = err ? err : platform::ERROR_INVALID_PARAMETER;
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(window_ms));
  // The second list can be shorter than the first, so the index is checked again before it is
  // used.
  if (!read_sample(s2, t2, err) || (!total && n >= s2.cpu_idle.size())) {
    out.result = result_internal_error;
    out.error = err ? err : platform::ERROR_INVALID_DATA;
    return false;
  }
  // The system line adds up the idle time of all processors and is divided by their number; a
  // single processor has its own counter.
  const uint32_t procs = total ? static_cast<uint32_t>(s1.cpu_idle.size()) : 1;
  const uint64_t i1 = total ? s1.total_idle : s1.cpu_idle[n];
  const uint64_t i2 = total ? s2.total_idle : s2.cpu_idle[n];
  if (!cpu_load_formula(i1, i2, t1, t2, procs, out.load)) {
    out.result = result_internal_error;
    out.error = platform::ERROR_INVALID_DATA;
    return false;
  }
  out.valid = true;
  return true;
}
