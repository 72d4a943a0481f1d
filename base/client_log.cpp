#include "base/client_log.h"

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/logger.h"

namespace {

constexpr size_t pairs_bound = 4096;

struct pair_spell {
  std::string key;  // address, NUL, condition
  size_t address_length = 0;
  client_log_level level = client_log_level::info;
  int64_t window_start = 0;
  int64_t last = 0;
  uint64_t in_window = 0;
};

using spell_list = std::list<pair_spell>;  // seen longest ago first

struct table {
  std::mutex lock;
  uint32_t interval = 60;                                         // guarded by lock
  spell_list spells;                                              // guarded by lock
  std::unordered_map<std::string_view, spell_list::iterator> by;  // guarded by lock; keys view spells' keys
};

table& the_table() {
  static table* t = new table;
  return *t;
}

int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::atomic<int64_t (*)()> g_clock{nullptr};

int64_t now_s() {
  const auto clock = g_clock.load();
  return clock ? clock() : steady_now();
}

thread_local const char* t_address = nullptr;

struct summary {
  std::string text;
  client_log_level level;
};

summary summary_of(const pair_spell& s, int64_t now) {
  const std::string_view address(s.key.data(), s.address_length);
  const std::string_view condition = std::string_view(s.key).substr(s.address_length + 1);
  return {std::string(condition) + " repeated " + std::to_string(s.in_window) + " times from " + std::string(address) +
              " in the last " + std::to_string(now - s.window_start) + " s",
          s.level};
}

// What a pair owes at `now`: its summary when its interval ran out with repeats counted; true when
// its spell ended (a whole interval without a repeat). The caller holds the lock.
bool settle_one(pair_spell& s, int64_t now, int64_t interval, std::vector<summary>& out) {
  if (now - s.window_start < interval) return false;
  if (!s.in_window) return now - s.last >= interval;
  out.push_back(summary_of(s, now));
  s.window_start = now;
  s.in_window = 0;
  return false;
}

void erase_locked(table& t, spell_list::iterator it) {
  t.by.erase(std::string_view(it->key));
  t.spells.erase(it);
}

void write(const std::vector<summary>& lines) {
  for (const summary& s : lines) {
    if (s.level == client_log_level::error)
      service_logger()->error("{}", s.text);
    else
      service_logger()->info("{}", s.text);
  }
}

}  // namespace

bool client_log_first(std::string_view condition, std::string_view address, client_log_level level) {
  table& t = the_table();
  const int64_t now = now_s();
  std::string key;
  key.reserve(address.size() + 1 + condition.size());
  key.append(address).push_back('\0');
  key.append(condition);
  std::vector<summary> due;
  bool first = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto found = t.by.find(std::string_view(key));
    if (found != t.by.end() && settle_one(*found->second, now, t.interval, due)) {
      erase_locked(t, found->second);
      found = t.by.end();
    }
    if (found == t.by.end()) {
      if (t.spells.size() >= pairs_bound) {
        // The pair seen longest ago makes room; what it counted is not lost.
        pair_spell& oldest = t.spells.front();
        if (oldest.in_window) due.push_back(summary_of(oldest, now));
        erase_locked(t, t.spells.begin());
      }
      pair_spell s;
      s.key = std::move(key);
      s.address_length = address.size();
      s.level = level;
      s.window_start = s.last = now;
      t.spells.push_back(std::move(s));
      t.by.emplace(std::string_view(t.spells.back().key), std::prev(t.spells.end()));
      first = true;
    } else {
      const spell_list::iterator it = found->second;
      it->last = now;
      ++it->in_window;
      t.spells.splice(t.spells.end(), t.spells, it);
    }
  }
  write(due);
  return first;
}

void client_log_error(std::string_view condition, const std::string& text) {
  if (t_address && !client_log_first(condition, t_address, client_log_level::error)) return;
  service_logger()->error("{}", text);
}

void client_log_tick() {
  table& t = the_table();
  const int64_t now = now_s();
  std::vector<summary> due;
  {
    std::lock_guard<std::mutex> g(t.lock);
    for (auto it = t.spells.begin(); it != t.spells.end();) {
      const auto next = std::next(it);
      if (settle_one(*it, now, t.interval, due)) erase_locked(t, it);
      it = next;
    }
  }
  write(due);
}

void client_log_set_interval(uint32_t seconds) {
  table& t = the_table();
  std::lock_guard<std::mutex> g(t.lock);
  t.interval = seconds ? seconds : 60;
  t.by.clear();
  t.spells.clear();
}

void client_log_set_clock(int64_t (*now)()) { g_clock.store(now); }

client_log_scope::client_log_scope(const char* address) : outer_(t_address) { t_address = address ? address : ""; }
client_log_scope::~client_log_scope() { t_address = outer_; }
