/*
 * Counts failed sign-ins per address in one mutex-guarded table and locks an address out once its
 * count reaches login_failure_limit. A caller asks login_failure_locked before it checks a
 * password, then calls login_failure_add on failure or login_failure_erase on success.
 */
#include "web/pages/login/login_failures.h"

#include <mutex>
#include <unordered_map>

#include "web/server/digest_nonce.h"

namespace {

struct failure {
  uint32_t count = 0;
  int64_t lockout_end = 0;  // 100-ns units
};

struct failure_table {
  std::mutex lock;
  std::unordered_map<std::string, failure> entries;  // guarded by lock
};

failure_table& table() {
  static failure_table t;
  return t;
}

int64_t now_100ns() { return digest_nonce_now() * 10'000'000LL; }

}  // namespace

bool login_failure_locked(const std::string& ip) {
  failure_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.entries.find(ip);
  if (it == t.entries.end() || it->second.count < login_failure_limit) return false;
  // The end time itself still counts as locked. Past it the entry goes, so the address starts
  // again from zero.
  if (it->second.lockout_end >= now_100ns()) return true;
  t.entries.erase(it);
  return false;
}

void login_failure_add(const std::string& ip) {
  failure_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  // Addresses that never reach a lock-out would otherwise stay for good: past the bound, every
  // entry not locked out goes.
  if (t.entries.size() >= login_failure_table_bound && !t.entries.count(ip)) {
    const int64_t now = now_100ns();
    // Running lock-outs stay, so the table can still grow beyond its bound.
    std::erase_if(t.entries, [now](const auto& e) { return e.second.count < login_failure_limit || e.second.lockout_end < now; });
  }
  failure& f = t.entries[ip];
  // Only the failure that reaches the limit sets the end, so later ones do not prolong it. An
  // ended entry has to go before a new lock-out can start, which login_failure_locked sees to.
  if (++f.count == login_failure_limit) f.lockout_end = now_100ns() + login_lockout_100ns;
}

void login_failure_erase(const std::string& ip) {
  failure_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.entries.erase(ip);
}

uint32_t login_failure_count(const std::string& ip) {
  failure_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.entries.find(ip);
  return it == t.entries.end() ? 0 : it->second.count;
}

void login_failure_clear() {
  failure_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.entries.clear();
}
