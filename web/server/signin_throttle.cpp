#include "web/server/signin_throttle.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "web/server/digest_nonce.h"
#include "web/server/signin_report.h"

namespace {

constexpr size_t table_bound = 16384;
constexpr size_t known_addresses_bound = 16;

constexpr size_t failing_addresses_bound = 64;

struct entry {
  uint32_t failures = 0;
  int64_t last_failure = 0;
  int64_t last = 0;         // the last failure (or success of an account)
  int64_t locked_until = 0;
};

struct account_entry : entry {
  // The account's failures by the address they came from (the first addresses only), so that a
  // success takes back only its own address's share.
  std::unordered_map<std::string, uint32_t> failures_from;
};

struct tables {
  std::mutex lock;
  std::unordered_map<std::string, entry> addresses;           // guarded by lock
  std::unordered_map<std::string, account_entry> accounts;    // guarded by lock
  // The addresses each account signed in from successfully: apart from the counts, so that neither
  // time nor a flood of failures for made-up accounts (which fills and sweeps the counts) forgets
  // them. Only a right password adds to it.
  std::unordered_map<std::string, std::unordered_set<std::string>> known;  // guarded by lock
};

tables& state() {
  static tables t;
  return t;
}

std::string folded(const std::string& name) {
  std::string s = name;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

int64_t delay_after(uint32_t failures, uint32_t limit) {
  if (failures < limit) return 0;
  const uint32_t doublings = std::min<uint32_t>(failures - limit, 16);
  return std::min<int64_t>(signin_first_delay_s << doublings, signin_longest_delay_s);
}

template <class Map>
void forget_stale(Map& m, int64_t now, bool force) {
  if (!force && m.size() < table_bound) return;
  std::erase_if(m, [&](const auto& e) {
    return e.second.last + signin_forget_after_s < now || (force && e.second.locked_until < now);
  });
}

// True when the count started again (the earlier failures were forgotten).
bool count_failure(entry& e, int64_t now, uint32_t limit) {
  const bool fresh = e.last_failure + signin_forget_after_s < now;
  if (fresh) e.failures = 0;
  ++e.failures;
  e.last_failure = e.last = now;
  if (const int64_t d = delay_after(e.failures, limit)) e.locked_until = now + d;
  return fresh;
}

}  // namespace

int64_t signin_wait(const std::string& account, const std::string& ip) {
  tables& t = state();
  const int64_t now = digest_nonce_now();
  std::lock_guard<std::mutex> hold(t.lock);
  int64_t wait = 0;
  // A hold covers its last second too.
  if (auto it = t.addresses.find(ip); it != t.addresses.end() && it->second.locked_until >= now)
    wait = it->second.locked_until - now + 1;
  if (!account.empty()) {
    auto it = t.accounts.find(folded(account));
    if (it != t.accounts.end() && it->second.locked_until >= now) {
      const auto known = t.known.find(it->first);
      if (known == t.known.end() || !known->second.count(ip)) wait = std::max(wait, it->second.locked_until - now + 1);
    }
  }
  return wait;
}

void signin_failed(const std::string& account, const std::string& ip) {
  signin_report_failure(account, ip);
  tables& t = state();
  const int64_t now = digest_nonce_now();
  std::lock_guard<std::mutex> hold(t.lock);
  forget_stale(t.addresses, now, false);
  if (t.addresses.size() >= table_bound) forget_stale(t.addresses, now, true);
  if (t.addresses.size() < table_bound || t.addresses.count(ip)) count_failure(t.addresses[ip], now, signin_address_limit);
  if (account.empty()) return;
  const std::string key = folded(account);
  forget_stale(t.accounts, now, false);
  if (t.accounts.size() >= table_bound) forget_stale(t.accounts, now, true);
  if (t.accounts.size() >= table_bound && !t.accounts.count(key)) return;
  account_entry& a = t.accounts[key];
  if (count_failure(a, now, signin_account_limit)) a.failures_from.clear();
  if (a.failures_from.size() < failing_addresses_bound || a.failures_from.count(ip)) ++a.failures_from[ip];
}

void signin_succeeded(const std::string& account, const std::string& ip) {
  tables& t = state();
  const int64_t now = digest_nonce_now();
  std::lock_guard<std::mutex> hold(t.lock);
  t.addresses.erase(ip);
  if (account.empty()) return;
  const std::string key = folded(account);
  if (auto known = t.known.find(key); known != t.known.end() || t.known.size() < table_bound) {
    auto& addresses = known != t.known.end() ? known->second : t.known[key];
    if (addresses.size() >= known_addresses_bound && !addresses.count(ip)) addresses.clear();
    addresses.insert(ip);
  }
  auto it = t.accounts.find(key);
  if (it == t.accounts.end()) return;
  // The account's count keeps what other addresses tried: an owner who signs in often must not
  // give an attacker elsewhere a fresh count each time.
  account_entry& a = it->second;
  if (auto own = a.failures_from.find(ip); own != a.failures_from.end()) {
    a.failures -= std::min(a.failures, own->second);
    a.failures_from.erase(own);
    if (a.failures < signin_account_limit) a.locked_until = 0;
  }
  a.last = now;
}

uint32_t signin_address_failures(const std::string& ip) {
  tables& t = state();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.addresses.find(ip);
  return it == t.addresses.end() ? 0 : it->second.failures;
}

uint32_t signin_account_failures(const std::string& account) {
  tables& t = state();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.accounts.find(folded(account));
  return it == t.accounts.end() ? 0 : it->second.failures;
}

void signin_throttle_clear() {
  tables& t = state();
  std::lock_guard<std::mutex> hold(t.lock);
  t.addresses.clear();
  t.accounts.clear();
  t.known.clear();
}
