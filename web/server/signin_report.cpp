#include "web/server/signin_report.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/log_line.h"
#include "config/runtime_event_switches.h"
#include "web/server/digest_nonce.h"

namespace {

constexpr size_t addresses_bound = 4096;
constexpr size_t accounts_shown = 8;

struct spell {
  int64_t window_start = 0;
  int64_t last = 0;
  uint64_t in_window = 0;
  std::vector<std::string> accounts;  // of this window, distinct, at most accounts_shown
  bool more_accounts = false;
};

// The failures of addresses beyond the bound, in one count.
struct overflow {
  int64_t window_start = 0;
  uint64_t in_window = 0;
  std::unordered_set<std::string> addresses;  // at most addresses_bound
};

struct reporter {
  std::mutex lock;
  uint32_t interval = 60;                          // guarded by lock
  std::unordered_map<std::string, spell> spells;   // guarded by lock
  overflow rest;                                   // guarded by lock
};

reporter& the_reporter() {
  static reporter* r = new reporter;
  return *r;
}

struct summary {
  std::string ip;  // empty: the overflow line
  uint64_t count = 0, addresses = 0;
  std::string accounts;
  int64_t seconds = 0;
};

void note_account(spell& s, const std::string& account) {
  if (account.empty() || std::find(s.accounts.begin(), s.accounts.end(), account) != s.accounts.end()) return;
  if (s.accounts.size() < accounts_shown)
    s.accounts.push_back(account);
  else
    s.more_accounts = true;
}

// What one address's spell owes at `now`: its summary when its interval ran out with failures
// counted; true when the spell ended (a whole interval without a failure). The caller holds the lock.
bool settle_one(const std::string& ip, spell& s, int64_t now, int64_t interval, std::vector<summary>& out) {
  if (now - s.window_start < interval) return false;
  if (!s.in_window) return now - s.last >= interval;
  summary line{ip, s.in_window, 0, {}, now - s.window_start};
  for (const std::string& a : s.accounts) line.accounts += (line.accounts.empty() ? "" : ", ") + a;
  if (s.more_accounts) line.accounts += ", ...";
  out.push_back(std::move(line));
  s.window_start = now;
  s.in_window = 0;
  s.accounts.clear();
  s.more_accounts = false;
  return false;
}

// What every spell owes at `now`; the caller holds the lock and writes the lines after letting it go.
void settle_locked(reporter& r, int64_t now, std::vector<summary>& out) {
  for (auto it = r.spells.begin(); it != r.spells.end();)
    it = settle_one(it->first, it->second, now, r.interval, out) ? r.spells.erase(it) : std::next(it);
  if (r.rest.in_window && now - r.rest.window_start >= int64_t(r.interval)) {
    out.push_back({"", r.rest.in_window, r.rest.addresses.size(), {}, now - r.rest.window_start});
    r.rest = overflow{};
  }
}

void write(const std::vector<summary>& lines) {
  for (const summary& s : lines) {
    log_line line("access attempts failed");
    if (s.ip.empty())
      line.add_field("addresses", std::to_string(s.addresses));
    else
      line.add_field("ip", s.ip);
    line.add_field("count", std::to_string(s.count));
    if (!s.accounts.empty()) line.add_field("accounts", s.accounts);
    line.add_field("seconds", std::to_string(s.seconds));
  }
}

}  // namespace

void signin_report_failure(const std::string& account, const std::string& ip) {
  if (!runtime_event_switch_on(runtime_event_webdenied)) return;
  reporter& r = the_reporter();
  const int64_t now = digest_nonce_now();
  std::vector<summary> due;
  bool first = false;
  {
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.spells.find(ip);
    if (it != r.spells.end() && settle_one(ip, it->second, now, r.interval, due)) {
      r.spells.erase(it);
      it = r.spells.end();
    }
    if (it == r.spells.end() && r.spells.size() >= addresses_bound) {
      if (r.rest.in_window++ == 0) r.rest.window_start = now;
      if (r.rest.addresses.size() < addresses_bound) r.rest.addresses.insert(ip);
    } else if (it == r.spells.end()) {
      spell& s = r.spells[ip];
      s.window_start = s.last = now;
      first = true;
    } else {
      it->second.last = now;
      ++it->second.in_window;
      note_account(it->second, account);
    }
  }
  write(due);
  if (first) {
    log_line line("access attempt failed");
    line.add_field("ip", ip);
    line.add_field("account", account);
  }
}

void signin_report_tick() {
  reporter& r = the_reporter();
  std::vector<summary> due;
  {
    std::lock_guard<std::mutex> g(r.lock);
    settle_locked(r, digest_nonce_now(), due);
  }
  write(due);
}

void signin_report_set_interval(uint32_t seconds) {
  reporter& r = the_reporter();
  std::lock_guard<std::mutex> g(r.lock);
  r.interval = seconds ? seconds : 60;
  r.spells.clear();
  r.rest = overflow{};
}
