/*
 * Rate-limits the reporting of refused peers, with one independent state per refusal kind behind a
 * single mutex. Each refusal first settles what the elapsed window owes, then either opens a spell
 * or is added to the running count. The periodic tick runs the same settling step, so summaries
 * and the closing line also appear when no further refusal arrives.
 */
#include "web/server/refusal_report.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unordered_set>

#include "base/client_log.h"
#include "base/log_line.h"
#include "config/runtime_event_switches.h"
#include "web/server/signin_report.h"

namespace {

// Addresses told apart in one interval's count; more are counted as refusals all the same.
constexpr size_t addresses_bound = 4096;

struct spell {
  bool on = false;
  int64_t started = 0;         // the first refusal (wall clock, for the lines)
  int64_t window_start = 0;    // steady seconds
  int64_t last = 0;            // steady seconds of the last refusal
  uint64_t in_window = 0;      // refusals counted since window_start
  uint64_t in_all = 0;
  std::unordered_set<std::string> addresses;  // of this window
};

struct reporter {
  std::mutex lock;
  uint32_t interval = 60;  // guarded by lock
  // Indexed by the numeric value of refusal_kind, so a new kind needs a larger array, a wider loop
  // in the tick and its own noun.
  spell spells[2];         // guarded by lock
};

reporter& the_reporter() {
  // Allocated once and not deleted, so it stays usable while other static objects are being
  // destroyed at exit.
  static reporter* r = new reporter;
  return *r;
}

std::atomic<int64_t (*)()> test_clock{nullptr};

int64_t steady_s() {
  if (int64_t (*clock)() = test_clock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* noun(size_t kind) { return kind == size_t(refusal_kind::connection) ? "connections" : "snmp traps"; }

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::string stamp() { return "[" + std::to_string(unsigned(std::time(nullptr))) + "] "; }

// The lines a spell owes at `now`; the caller holds the lock.
void settle_locked(size_t kind, spell& s, int64_t now, uint32_t interval) {
  // With interval 60, a spell opened at 0 and refusals at 10 and 20, a tick at 63 prints "2 more"
  // over 63 s and restarts the window there; a tick at 125 finds none, reports 105 s of quiet and
  // 3 refused in all, and ends the spell.
  if (!s.on || now - s.window_start < int64_t(interval)) return;
  if (s.in_window) {
    print(stamp() + "ip address lockout: " + std::to_string(s.in_window) + " more " + noun(kind) +
          " refused from " + std::to_string(s.addresses.size()) + " addresses in the last " +
          std::to_string(now - s.window_start) + " s\n");
    if (runtime_event_switch_on(runtime_event_ipreject)) {
      log_line line("connections refused");
      line.add_field("kind", noun(kind));
      line.add_field("count", std::to_string(s.in_window));
      line.add_field("addresses", std::to_string(s.addresses.size()));
    }
    s.window_start = now;
    s.in_window = 0;
    s.addresses.clear();
    return;
  }
  if (now - s.last < int64_t(interval)) return;
  print(stamp() + "ip address lockout: no " + noun(kind) + " refused for " + std::to_string(now - s.last) + " s; " +
        std::to_string(s.in_all) + " refused since [" + std::to_string(s.started) + "]\n");
  s = spell{};
}

}  // namespace

void refusal_report(refusal_kind kind, const std::string& ip, const std::string& first_line) {
  reporter& r = the_reporter();
  const size_t k = size_t(kind);
  const int64_t now = steady_s();
  bool first = false;
  {
    std::lock_guard<std::mutex> g(r.lock);
    spell& s = r.spells[k];
    // Must precede the counting: a refusal arriving after the window ran out belongs to the next
    // window, or opens a new spell if this call ended the old one.
    settle_locked(k, s, now, r.interval);
    ++s.in_all;
    s.last = now;
    if (!s.on) {
      s.on = true;
      s.started = int64_t(std::time(nullptr));
      s.window_start = now;
      first = true;
      print(first_line);
    } else {
      // The opening refusal has its own line, so it is left out of this count and of the addresses
      // but included in in_all.
      ++s.in_window;
      if (s.addresses.size() < addresses_bound) s.addresses.insert(ip);
    }
  }
  if (first && runtime_event_switch_on(runtime_event_ipreject)) {
    log_line line("connection refused");
    line.add_field("ip", ip);
  }
}

void refusal_report_tick() {
  signin_report_tick();
  client_log_tick();
  reporter& r = the_reporter();
  const int64_t now = steady_s();
  std::lock_guard<std::mutex> g(r.lock);
  for (size_t k = 0; k < 2; ++k) settle_locked(k, r.spells[k], now, r.interval);
}

void refusal_report_set_interval(uint32_t seconds) {
  reporter& r = the_reporter();
  std::lock_guard<std::mutex> g(r.lock);
  r.interval = seconds ? seconds : 60;
  // Running spells are dropped without printing what they owe.
  for (auto& s : r.spells) s = spell{};
}

void refusal_report_set_clock(int64_t (*steady_seconds)()) { test_clock.store(steady_seconds); }
