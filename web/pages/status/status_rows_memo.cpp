#include "web/pages/status/status_rows_memo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <unordered_map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/smartgroup_obj.h"
#include "config/status_version.h"
#include "config/type_ids.h"

namespace {

// Enough for the views a site's users keep open (the groups view with and without the view right,
// the detail of the devices being watched); each entry is about its reply's size, a detail reply
// about a kilobyte, a large site's groups view up to a few hundred. The bytes are bounded too, so
// the count cannot make the memo many times a large reply; the newest entry is always kept.
constexpr size_t kept_keys = 32;
constexpr size_t kept_bytes = size_t(4) << 20;

using clock_type = std::chrono::steady_clock;

// Rows no longer current are answered, leaving their renewal to the keeper, this long after they
// were last known to be current.
constexpr std::chrono::milliseconds taken_while_renewed{1000};
// ... and while newer ones are worked out, this long: one renewal answers for all.
constexpr std::chrono::milliseconds taken_while_rendered{2000};

// The clock the rows' ages are read by (status_rows_set_clock); null: the steady clock.
std::atomic<clock_type::time_point (*)()> rows_clock{nullptr};
clock_type::time_point rows_now() {
  const auto now = rows_clock.load();
  return now ? now() : clock_type::now();
}

// Set on the keeper's thread: its renewals work the rows out instead of leaving them to itself.
thread_local bool on_keeper = false;

struct kept {
  std::string key;
  status_rows_stamp stamp;
  std::shared_ptr<const status_kept_rows> rows;
  size_t bytes = 0;  // the key's and the rows' texts
  clock_type::time_point began;
  // When a request or the keeper last found them current (their work's start at first): nothing in
  // the rows reads the clock, so they are as good as worked out then.
  clock_type::time_point fresh;
  clock_type::time_point asked;  // the last request for the key
  std::shared_ptr<const status_rows_renewal> renewal;
};

// The keeper asks again for the keys asked for within this time.
constexpr std::chrono::seconds keeper_follows{60};
constexpr std::chrono::milliseconds keeper_pause{100};

bool followed(const kept& k, clock_type::time_point now) { return k.renewal && now - k.asked <= keeper_follows; }

size_t bytes_of(const std::string& key, const status_kept_rows& rows) {
  size_t n = key.size();
  for (const status_kept_row& r : rows) n += r.text.size();
  return n;
}

}  // namespace

struct status_rows_flight::work {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::shared_ptr<const status_kept_rows> rows;  // null: the work failed
  uint64_t writes = 0;
  size_t waiting = 0;  // requests waiting for it
};

namespace {

struct memo {
  std::mutex m;
  std::list<kept> entries;  // most recently used first
  size_t bytes = 0;          // of every entry
  std::unordered_map<std::string, std::shared_ptr<status_rows_flight::work>> in_flight;
  std::atomic<bool> enabled{true};
  // The keeper.
  std::condition_variable wake;
  bool stopping = false;
  bool woken = false;  // a request left it a renewal
  std::thread keeper;
};

memo& the_memo() {
  static memo m;
  return m;
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

// The SmartGroups of the registry as of a version: the registry's changes advance the version,
// so while it is the same the list is too, and the walk of every container is saved.
std::vector<int64_t> smartgroup_ids(uint64_t version) {
  static std::mutex m;
  static uint64_t known_version = 0;
  static bool known = false;
  static std::vector<int64_t> ids;
  {
    std::lock_guard<std::mutex> g(m);
    if (known && known_version == version) return ids;
  }
  std::vector<int64_t> found;
  for (const config_obj_collection::entry& e : cfg_containers().entries())
    if (e.type_id == config_typeid::smart_group) found.push_back(e.id);
  std::lock_guard<std::mutex> g(m);
  known = true;
  known_version = version;
  ids = found;
  return found;
}

}  // namespace

status_rows_stamp status_rows_stamp_now() {
  status_rows_stamp s;
  s.writes = config_lock_writes_ended();
  s.version = config_status_version();
  // A SmartGroup's members follow its rules, which may read values no version counts (a result
  // text, a time): the members themselves are part of the stamp.
  uint64_t h = 0;
  for (int64_t id : smartgroup_ids(s.version)) {
    auto* group = dynamic_cast<kx6_filter_obj*>(cfg_containers().peek(id));
    // Members that follow the version change only with it.
    if (!group || group->follows_status_version()) continue;
    h = mix(h, static_cast<uint64_t>(id));
    config_obj_array members = group->members(true, true);
    h = mix(h, members.size());
    for (config_obj* r : members) h = mix(h, static_cast<uint64_t>(r->id()));
  }
  s.smartgroups = h;
  return s;
}

std::shared_ptr<const status_kept_rows> status_rows_find(const std::string& key, const status_rows_stamp& stamp) {
  memo& m = the_memo();
  if (!m.enabled.load(std::memory_order_relaxed)) return nullptr;
  std::lock_guard<std::mutex> g(m.m);
  for (auto it = m.entries.begin(); it != m.entries.end(); ++it) {
    if (it->key != key) continue;
    it->asked = rows_now();
    if (!(it->stamp == stamp)) return nullptr;
    it->fresh = std::max(it->fresh, it->asked);
    if (it != m.entries.begin()) m.entries.splice(m.entries.begin(), m.entries, it);
    return m.entries.front().rows;
  }
  return nullptr;
}

namespace {

void keep_locked(memo& m, const std::string& key, const status_rows_stamp& stamp,
                 std::shared_ptr<const status_kept_rows> rows, clock_type::time_point began, std::list<kept>& dropped) {
  const size_t bytes = bytes_of(key, *rows);
  const clock_type::time_point now = rows_now();
  clock_type::time_point asked = now;
  std::shared_ptr<const status_rows_renewal> renewal;
  for (auto it = m.entries.begin(); it != m.entries.end(); ++it)
    if (it->key == key) {
      // A request that began before another's change must not put back older rows.
      if (it->stamp.version > stamp.version) return;
      asked = std::max(asked, it->asked);
      renewal = it->renewal;
      m.bytes -= it->bytes;
      dropped.splice(dropped.end(), m.entries, it);
      break;
    }
  m.entries.push_front({key, stamp, std::move(rows), bytes, began, began, asked, std::move(renewal)});
  m.bytes += bytes;
  // Rows of an older version are never answered again as current; those of the same store are
  // still taken while newer ones are worked out, and those the keeper renews stay for it.
  for (auto it = std::next(m.entries.begin()); it != m.entries.end();) {
    auto next = std::next(it);
    if (it->stamp.version < stamp.version && !followed(*it, now) &&
        (it->stamp.writes < stamp.writes || now - it->fresh >= taken_while_rendered)) {
      m.bytes -= it->bytes;
      dropped.splice(dropped.end(), m.entries, it);
    }
    it = next;
  }
  while (m.entries.size() > 1 && (m.entries.size() > kept_keys || m.bytes > kept_bytes)) {
    m.bytes -= m.entries.back().bytes;
    dropped.splice(dropped.end(), m.entries, std::prev(m.entries.end()));
  }
}

}  // namespace

void status_rows_keep(const std::string& key, const status_rows_stamp& stamp, std::shared_ptr<const status_kept_rows> rows) {
  memo& m = the_memo();
  if (!m.enabled.load(std::memory_order_relaxed) || !rows) return;
  std::list<kept> dropped;  // let go outside the mutex
  std::lock_guard<std::mutex> g(m.m);
  keep_locked(m, key, stamp, std::move(rows), rows_now(), dropped);
}

status_rows_flight::status_rows_flight(const std::string& key, const status_rows_stamp& stamp)
    : key_(key), stamp_(stamp) {
  memo& m = the_memo();
  const clock_type::time_point now = rows_now();
  std::shared_ptr<work> other;
  {
    std::lock_guard<std::mutex> g(m.m);
    auto flight = m.in_flight.find(key);
    // Work begun before the last write of the store cannot answer this request.
    if (flight != m.in_flight.end() && flight->second->writes != stamp.writes) flight = m.in_flight.end();
    kept* k = nullptr;
    for (kept& e : m.entries)
      if (e.key == key) {
        k = &e;
        k->asked = now;
        break;
      }
    // Only the monitors' states or the SmartGroups' members moved since the kept rows.
    const bool unwritten = k && k->stamp.writes == stamp.writes;
    if (flight != m.in_flight.end()) {
      other = flight->second;
      // One work answers the requests after it; the others meanwhile take the kept rows rather than
      // all waiting at once.
      if (unwritten && now - k->fresh < taken_while_rendered) {
        rows_ = k->rows;
        return;
      }
    } else if (unwritten && !on_keeper && m.keeper.joinable() && !m.stopping && followed(*k, now) &&
               now - k->fresh < taken_while_renewed) {
      // The keeper renews them now; this request takes the rows kept before, as while work runs.
      m.woken = true;
      m.wake.notify_all();
      rows_ = k->rows;
      return;
    } else {
      mine_ = std::make_shared<work>();
      mine_->writes = stamp.writes;
      m.in_flight.insert_or_assign(key, mine_);
      began_ = now;
      return;
    }
  }
  std::unique_lock<std::mutex> l(other->m);
  ++other->waiting;
  other->cv.wait(l, [&] { return other->done; });
  --other->waiting;
  rows_ = other->rows;
  if (rows_) return;
  l.unlock();
  // The work failed: this request's own turn.
  std::lock_guard<std::mutex> g(m.m);
  mine_ = std::make_shared<work>();
  mine_->writes = stamp.writes;
  m.in_flight.insert_or_assign(key, mine_);
  began_ = rows_now();
}

namespace {

// The work leaves the table and its waiters wake with its rows (null: they work theirs out).
void end_work(memo& m, const std::string& key, const std::shared_ptr<status_rows_flight::work>& w,
              std::shared_ptr<const status_kept_rows> rows) {
  {
    std::lock_guard<std::mutex> g(m.m);
    auto it = m.in_flight.find(key);
    if (it != m.in_flight.end() && it->second == w) m.in_flight.erase(it);
  }
  std::lock_guard<std::mutex> l(w->m);
  if (w->done) return;
  w->rows = std::move(rows);
  w->done = true;
  w->cv.notify_all();
}

}  // namespace

status_rows_flight::~status_rows_flight() {
  if (mine_) end_work(the_memo(), key_, mine_, nullptr);
}

void status_rows_flight::keep(std::shared_ptr<const status_kept_rows> rows) {
  if (!mine_ || !rows) return;
  memo& m = the_memo();
  std::list<kept> dropped;  // let go outside the mutex
  {
    // Kept also when the stamp has moved meanwhile: rows of a stamp gone are never current again,
    // but answer while newer ones are worked out, and carry the key's renewal.
    std::lock_guard<std::mutex> g(m.m);
    if (m.enabled.load(std::memory_order_relaxed)) keep_locked(m, key_, stamp_, rows, began_, dropped);
  }
  end_work(m, key_, mine_, std::move(rows));
}

void status_rows_renew_with(const std::string& key, const std::function<std::shared_ptr<const status_rows_renewal>()>& make) {
  memo& m = the_memo();
  {
    std::lock_guard<std::mutex> g(m.m);
    for (const kept& k : m.entries)
      if (k.key == key) {
        if (k.renewal) return;
        break;
      }
  }
  std::shared_ptr<const status_rows_renewal> renewal = make();
  if (!renewal) return;
  std::lock_guard<std::mutex> g(m.m);
  for (kept& k : m.entries)
    if (k.key == key) {
      if (!k.renewal) k.renewal = std::move(renewal);
      return;
    }
}

namespace {

// One pass of the keeper: each followed key whose rows are not current and that no request works
// out now, asked for again under a read hold of its own.
void keeper_pass() {
  memo& m = the_memo();
  std::vector<std::pair<std::string, std::shared_ptr<const status_rows_renewal>>> due;
  {
    std::lock_guard<std::mutex> g(m.m);
    const clock_type::time_point now = rows_now();
    for (const kept& k : m.entries)
      if (followed(k, now) && !m.in_flight.count(k.key)) due.emplace_back(k.key, k.renewal);
  }
  for (const auto& [key, renewal] : due) {
    config_store_hold hold("status keeper", false);
    const status_rows_stamp stamp = status_rows_stamp_now();
    {
      std::lock_guard<std::mutex> g(m.m);
      bool stale = false;
      for (kept& k : m.entries)
        if (k.key == key) {
          stale = !(k.stamp == stamp);
          if (!stale) k.fresh = std::max(k.fresh, rows_now());
          break;
        }
      if (!stale || m.in_flight.count(key)) continue;
    }
    try {
      (*renewal)();
    } catch (...) {
      // Its next request works the rows out itself, and says what failed.
    }
  }
}

}  // namespace

void status_rows_keeper_start(void (*warm)()) {
  memo& m = the_memo();
  std::lock_guard<std::mutex> g(m.m);
  if (m.keeper.joinable()) return;
  m.stopping = false;
  m.keeper = std::thread([warm] {
    memo& m = the_memo();
    on_keeper = true;
    if (warm) {
      try {
        warm();
      } catch (...) {
        // Nothing kept: the first requests work their rows out themselves.
      }
    }
    std::unique_lock<std::mutex> l(m.m);
    while (!m.stopping) {
      l.unlock();
      const clock_type::time_point began = clock_type::now();
      keeper_pass();
      // Never more than half the keeper's time spent renewing, unless requests left it renewals.
      const auto pause = std::max<clock_type::duration>(keeper_pause, clock_type::now() - began);
      l.lock();
      m.wake.wait_for(l, pause, [&] { return m.stopping || m.woken; });
      m.woken = false;
    }
  });
}

void status_rows_keeper_stop() {
  memo& m = the_memo();
  std::thread keeper;
  {
    std::lock_guard<std::mutex> g(m.m);
    m.stopping = true;
    keeper = std::move(m.keeper);
  }
  m.wake.notify_all();
  if (keeper.joinable()) keeper.join();
}

void status_rows_set_clock(std::chrono::steady_clock::time_point (*now)()) { rows_clock.store(now); }

void status_rows_memo_enable(bool on) { the_memo().enabled.store(on, std::memory_order_relaxed); }

size_t status_rows_waiting(const std::string& key) {
  memo& m = the_memo();
  std::shared_ptr<status_rows_flight::work> w;
  {
    std::lock_guard<std::mutex> g(m.m);
    auto flight = m.in_flight.find(key);
    if (flight == m.in_flight.end()) return 0;
    w = flight->second;
  }
  std::lock_guard<std::mutex> l(w->m);
  return w->waiting;
}

bool status_rows_memo_enabled() { return the_memo().enabled.load(std::memory_order_relaxed); }
