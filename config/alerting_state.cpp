#include "config/alerting_state.h"

#include <cstdint>
#include <cstdio>

#include "base/error_text.h"
#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "config/record_file.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace {

// Larger than any honest file (a line is under 80 bytes): the rest is not read.
constexpr size_t kMaxFile = 64u << 20;

std::string state_folder() { return config_store_root() + "\\state"; }

bool is_failing(uint32_t s) { return s == MONITOR_WARN || s == MONITOR_DOWN || s == MONITOR_LOST; }

struct kept_counters {
  int64_t id = 0;
  uint32_t failures = 0, critfailures = 0, alertssent = 0, alert_level = 0, fail_utc = 0;
};

// One line of the file; false for anything but six decimal numbers, the id not 0.
bool parse_line(const std::string& line, kept_counters& k) {
  const char* p = line.c_str();
  uint64_t v[6] = {};
  for (uint64_t& n : v) {
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return false;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
      if (++digits > 19) return false;
      n = n * 10 + uint64_t(*p - '0');
    }
  }
  while (*p == ' ' || *p == '\r') ++p;
  if (*p || v[0] == 0 || v[0] > uint64_t(INT64_MAX)) return false;
  for (int i = 1; i < 6; ++i)
    if (v[i] > UINT32_MAX) return false;
  k = {int64_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3]), uint32_t(v[4]), uint32_t(v[5])};
  return true;
}

bool read_file(const std::string& path, std::string& text, bool& present) {
  present = false;
  const int fd = platform::file_open(path, 1, 1, 0);
  if (fd < 0) {
    const uint32_t err = platform::last_error();
    return err == 2 || err == 3;
  }
  present = true;
  char buffer[8192];
  int64_t n = 0;
  while (text.size() < kMaxFile && (n = platform::file_read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, size_t(n));
  platform::file_close(fd);
  return n >= 0;
}

}  // namespace

std::string alerting_state_path() { return state_folder() + "\\alerting.txt"; }

bool alerting_state_save(std::string& why) {
  why.clear();
  MemQ bytes;
  size_t failing = 0;
  {
    config_lock_guard guard("alerting state");
    const bool locked = guard.lock_read();
    for (const auto& e : cfg_monitors().entries()) {
      auto* m = dynamic_cast<kx6_monitor_obj*>(e.record);
      if (!m || !is_failing(m->state.load()) || m->failures.load() == 0) continue;
      char line[128];
      const int n = std::snprintf(line, sizeof line, "%lld %u %u %u %u %u\r\n", static_cast<long long>(e.id),
                                  m->failures.load(), m->critfailures.load(), m->alertssent.load(),
                                  m->alert_level.load(), m->fail_utc.load());
      if (n > 0) bytes.append(std::string_view(line, size_t(n)));
      ++failing;
    }
    if (locked) guard.unlock();
  }
  const std::string path = alerting_state_path();
  if (failing == 0) {
    platform::delete_file(path);
    return true;
  }
  if (make_dirs(state_folder()) && file_replace(path, bytes, false)) return true;
  why = path + ": " + last_error_text();
  platform::delete_file(path);
  return false;
}

size_t alerting_state_restore(std::string& why) {
  why.clear();
  const std::string path = alerting_state_path();
  std::string text;
  bool present = false;
  if (!read_file(path, text, present)) why = path + " could not be read: " + last_error_text();
  if (!present) return 0;

  size_t taken = 0;
  {
    config_lock_guard guard("alerting state");
    const bool locked = guard.lock_read();
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      // A line without its end was cut short: its last number may be too.
      if (end == std::string::npos) break;
      kept_counters k;
      if (parse_line(text.substr(at, end - at), k)) {
        // Only a monitor the load left waiting for its first test: a disabled, listening or
        // suspended one keeps the cleared counters of its state.
        auto* m = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(k.id));
        if (m && m->enabled.load() && m->state.load() == MONITOR_UNINITIALIZED && k.failures > 0) {
          m->failures = k.failures;
          m->critfailures = k.critfailures;
          m->alertssent = k.alertssent;
          m->alert_level = k.alert_level;
          m->fail_utc = k.fail_utc;
          m->up_utc = 0;
          ++taken;
        }
      }
      at = end + 1;
    }
    if (locked) guard.unlock();
  }
  // Taken once: a later start after a crash must not go back to these counters.
  if (!platform::delete_file(path) && why.empty()) why = path + " could not be deleted: " + last_error_text();
  return taken;
}
