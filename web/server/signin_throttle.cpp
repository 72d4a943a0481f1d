#include "web/server/signin_throttle.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "base/file_replace.h"
#include "base/logger.h"
#include "base/memq.h"
#include "platform/errors.h"
#include "platform/paths.h"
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
  std::string keep_path;  // guarded by lock: the file of the known addresses; empty: none kept
  // Writes of the file one at a time, the newest table last; whether the last one failed.
  std::mutex write_lock;
  bool write_failed = false;  // guarded by write_lock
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

// The known addresses as the file's lines. The caller holds the table's lock.
std::string known_text_locked(const tables& t) {
  std::string text;
  for (const auto& [account, addresses] : t.known) {
    // A name the line cannot carry stays in memory only.
    if (account.find_first_of("\t\r\n") != std::string::npos) continue;
    for (const std::string& ip : addresses) text += account + "\t" + ip + "\n";
  }
  return text;
}

void write_known(tables& t, const std::string& path) {
  std::lock_guard<std::mutex> writing(t.write_lock);
  std::string text;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.keep_path != path) return;
    text = known_text_locked(t);
  }
  MemQ q;
  q.append(text);
  if (!file_replace(path, q, true)) {
    if (!t.write_failed)
      service_logger()->error("the addresses accounts signed in from could not be saved in {} - {}; after a restart "
                              "an attacked account holds back its owner's address too",
                              path, platform::win32_error_message(platform::last_error()));
    t.write_failed = true;
  } else if (t.write_failed) {
    service_logger()->info("the addresses accounts signed in from are saved in {} again", path);
    t.write_failed = false;
  }
}

}  // namespace

void signin_throttle_keep_in(const std::string& path) {
  tables& t = state();
  std::ifstream in(platform::native_path(path));
  std::lock_guard<std::mutex> hold(t.lock);
  t.keep_path = path;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string::npos || tab + 1 == line.size()) continue;
    const std::string key = folded(line.substr(0, tab));
    if (t.known.size() >= table_bound && !t.known.count(key)) continue;
    auto& addresses = t.known[key];
    if (addresses.size() < known_addresses_bound) addresses.insert(line.substr(tab + 1));
  }
}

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

namespace {

// What a success takes back from the account's count. The caller holds the table's lock.
void succeeded_locked(tables& t, const std::string& key, const std::string& ip, int64_t now) {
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

}  // namespace

void signin_succeeded(const std::string& account, const std::string& ip) {
  tables& t = state();
  std::string keep;  // the file to write anew once the lock is given back
  {
    const int64_t now = digest_nonce_now();
    std::lock_guard<std::mutex> hold(t.lock);
    t.addresses.erase(ip);
    if (account.empty()) return;
    const std::string key = folded(account);
    if (auto known = t.known.find(key); known != t.known.end() || t.known.size() < table_bound) {
      auto& addresses = known != t.known.end() ? known->second : t.known[key];
      if (addresses.size() >= known_addresses_bound && !addresses.count(ip)) addresses.clear();
      if (addresses.insert(ip).second) keep = t.keep_path;
    }
    succeeded_locked(t, key, ip, now);
  }
  if (!keep.empty()) write_known(t, keep);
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
  t.keep_path.clear();
}
