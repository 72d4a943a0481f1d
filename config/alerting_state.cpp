#include "config/alerting_state.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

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

// Failing, or waiting for its first test with the counters this start gave back (any other change
// to uninitialized clears them).
bool is_kept(uint32_t s) {
  return s == MONITOR_WARN || s == MONITOR_DOWN || s == MONITOR_LOST || s == MONITOR_UNINITIALIZED;
}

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

// The bytes this process last put in the file at `path` ("" for no file); unknown until the first
// save there.
struct last_saved {
  std::mutex lock;  // serialises the saves
  bool known = false;
  std::string path;
  std::string bytes;
};
last_saved& saved() {
  static last_saved s;
  return s;
}

// The whole file's lines, or false with the fault of the first one that is not a line of ours.
bool parse_file(const std::string& text, std::vector<kept_counters>& out, std::string& fault) {
  if (text.size() >= kMaxFile) {
    fault = "larger than any such file";
    return false;
  }
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    ++line;
    const size_t end = text.find('\n', at);
    // A line without its end was cut short: its last number may be too.
    if (end == std::string::npos) {
      fault = "cut short in line " + std::to_string(line);
      return false;
    }
    kept_counters k;
    if (!parse_line(text.substr(at, end - at), k)) {
      fault = "line " + std::to_string(line) + " is not six numbers";
      return false;
    }
    out.push_back(k);
    at = end + 1;
  }
  return true;
}

}  // namespace

std::string alerting_state_path() { return state_folder() + "\\alerting.txt"; }

alerting_saved alerting_state_save(bool when_changed, std::string& why) {
  why.clear();
  // Held from the counters' reading on, so a save that read them earlier cannot write after a later one.
  last_saved& last = saved();
  std::lock_guard<std::mutex> hold(last.lock);
  std::string bytes;
  {
    config_lock_guard guard("alerting state");
    const bool locked = guard.lock_read();
    for (const auto& e : cfg_monitors().entries()) {
      auto* m = dynamic_cast<kx6_monitor_obj*>(e.record);
      if (!m || !is_kept(m->state.load()) || m->failures.load() == 0) continue;
      char line[128];
      const int n = std::snprintf(line, sizeof line, "%lld %u %u %u %u %u\r\n", static_cast<long long>(e.id),
                                  m->failures.load(), m->critfailures.load(), m->alertssent.load(),
                                  m->alert_level.load(), m->fail_utc.load());
      if (n > 0) bytes.append(line, size_t(n));
    }
    if (locked) guard.unlock();
  }
  const std::string path = alerting_state_path();
  if (when_changed && last.known && last.path == path && last.bytes == bytes) return alerting_saved::unchanged;
  last.known = false;
  if (bytes.empty()) {
    // A removal that a crash undid would bring back steps already ended: it reaches the disk too.
    if (!file_replace_remove(path)) {
      if (const uint32_t err = platform::last_error(); err != 2 && err != 3) {
        why = path + " could not be deleted: " + last_error_text();
        return alerting_saved::failed;
      }
    }
  } else {
    MemQ q;
    q.append(std::string_view(bytes));
    if (!make_dirs(state_folder()) || !file_replace(path, q, false)) {
      why = path + ": " + last_error_text();
      if (!when_changed) platform::delete_file(path);
      return alerting_saved::failed;
    }
  }
  last.known = true;
  last.path = path;
  last.bytes = std::move(bytes);
  return alerting_saved::written;
}

size_t alerting_state_restore(std::string& why) {
  why.clear();
  const std::string path = alerting_state_path();
  std::string text;
  bool present = false;
  if (!read_file(path, text, present)) {
    why = path + " could not be read: " + last_error_text();
    return 0;
  }
  if (!present) return 0;
  std::vector<kept_counters> kept;
  std::string fault;
  // Counters of a damaged file may be anyone's: a fresh start is the safer mistake.
  if (!parse_file(text, kept, fault)) {
    why = path + " is damaged (" + fault + ")";
    return 0;
  }

  size_t taken = 0;
  config_lock_guard guard("alerting state");
  const bool locked = guard.lock_read();
  for (const kept_counters& k : kept) {
    // Only a monitor the load left waiting for its first test: a disabled, listening or suspended
    // one keeps the cleared counters of its state.
    auto* m = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(k.id));
    if (m && m->enabled.load() && m->state.load() == MONITOR_UNINITIALIZED && m->failures.load() == 0 &&
        k.failures > 0) {
      m->failures = k.failures;
      m->critfailures = k.critfailures;
      m->alertssent = k.alertssent;
      m->alert_level = k.alert_level;
      m->fail_utc = k.fail_utc;
      m->up_utc = 0;
      ++taken;
    }
  }
  if (locked) guard.unlock();
  return taken;
}
