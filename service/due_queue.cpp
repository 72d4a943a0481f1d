#include "service/due_queue.h"

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "platform/event.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <unordered_map>
#include <utility>

namespace {

bool frozen(uint32_t s) { return s == MONITOR_SUSPENDED || s == MONITOR_DISABLED || s == MONITOR_MAINTENANCE; }

// When the scheduler next has to look at the monitor: its suspension's end (trap monitors too),
// and (when it can be tested) its next run but not before its not-before time.
// MONITOR_TIME_NEVER: only when told.
uint32_t wake_time(const kx6_monitor_obj& m) {
  if (!m.enabled.load()) return MONITOR_TIME_NEVER;
  uint32_t t = m.resetat.load();
  if (!m.listener && m.inprogress.load() == 0 && !frozen(m.state.load()))
    t = std::min(t, std::max(m.nextrun.load(), m.not_before.load()));
  return t;
}

struct slot {
  config_ref record;
  uint64_t order = 0;  // registry position
  uint32_t wake = MONITOR_TIME_NEVER;
  bool queued = false;
  bool enabled = false;
};

struct timed {
  uint32_t wake;
  uint64_t order;
  int64_t id;
  bool operator>(const timed& o) const { return wake != o.wake ? wake > o.wake : order > o.order; }
};

struct queue_state {
  std::mutex lock;
  std::unordered_map<int64_t, slot> slots;
  std::priority_queue<timed, std::vector<timed>, std::greater<timed>> heap;  // stale entries skipped
  std::vector<int64_t> touched;
  uint64_t registry_seen = 0;
  bool built = false;
  bool lost_touch = false;  // a touch could not be kept: rebuild at the next look
  uint32_t enabled = 0;
  uint32_t armed = 0;  // the time the scheduler sleeps until; 0: not sleeping
};

queue_state& state() {
  static queue_state s;
  return s;
}

// Under the queue lock: the slot's wake time from the record now, queued when it has one.
void place(queue_state& q, int64_t id, slot& s) {
  auto* m = static_cast<kx6_monitor_obj*>(s.record.get());
  const bool enabled = m->enabled.load();
  if (enabled != s.enabled) {
    s.enabled = enabled;
    enabled ? ++q.enabled : --q.enabled;
  }
  const uint32_t wake = wake_time(*m);
  if (s.queued && wake == s.wake) return;
  s.wake = wake;
  s.queued = wake != MONITOR_TIME_NEVER;
  if (s.queued) q.heap.push({wake, s.order, id});
}

// Under the queue lock: every monitor told since the last look takes its place.
void place_touched(queue_state& q) {
  for (int64_t id : q.touched) {
    auto it = q.slots.find(id);
    if (it != q.slots.end()) place(q, id, it->second);
  }
  q.touched.clear();
}

}  // namespace

uint32_t due_queue_refresh(bool force) {
  queue_state& q = state();
  {
    std::lock_guard<std::mutex> g(q.lock);
    if (!force && q.built && !q.lost_touch && cfg_monitors().changes() == q.registry_seen) {
      place_touched(q);
      return q.enabled;
    }
  }
  std::unordered_map<int64_t, slot> fresh;
  uint64_t seen;
  {
    config_lock_guard guard("scheduler");
    guard.lock_read();
    seen = cfg_monitors().changes();  // writers hold the write lock: steady here
    fresh.reserve(cfg_monitors().count());
    uint64_t order = 0;
    for (const auto& e : cfg_monitors().entries()) {
      if (!dynamic_cast<kx6_monitor_obj*>(e.record)) continue;
      slot& s = fresh[e.id];
      s.record = config_ref_add(e.record);
      s.order = order++;
    }
    guard.unlock();
  }
  std::unordered_map<int64_t, slot> old;
  uint32_t enabled;
  {
    std::lock_guard<std::mutex> g(q.lock);
    old.swap(q.slots);
    q.slots.swap(fresh);
    q.heap = {};
    q.enabled = 0;
    // Touches told meanwhile stay: their monitors are placed again at the next take.
    for (auto& [id, s] : q.slots) place(q, id, s);
    q.registry_seen = seen;
    q.built = true;
    q.lost_touch = false;
    enabled = q.enabled;
  }
  return enabled;  // the old records are released here, outside both locks
}

std::vector<config_ref> due_queue_take(uint32_t t) {
  queue_state& q = state();
  std::vector<std::pair<uint64_t, config_ref>> due;
  {
    std::lock_guard<std::mutex> g(q.lock);
    q.armed = 0;
    place_touched(q);
    while (!q.heap.empty() && q.heap.top().wake <= t) {
      const timed top = q.heap.top();
      q.heap.pop();
      auto it = q.slots.find(top.id);
      if (it == q.slots.end()) continue;
      slot& s = it->second;
      if (!s.queued || s.wake != top.wake || s.order != top.order) continue;  // a stale entry
      s.queued = false;
      due.emplace_back(s.order, config_ref_add(s.record.get()));
    }
  }
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<config_ref> out;
  out.reserve(due.size());
  for (auto& d : due) out.push_back(std::move(d.second));
  return out;
}

void due_queue_touch(const kx6_monitor_obj& m) {
  queue_state& q = state();
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(q.lock);
    if (!q.built) return;
    try {
      q.touched.push_back(m.id());
    } catch (const std::bad_alloc&) {
      q.lost_touch = true;  // the rebuild reads every monitor afresh
    }
    if (q.armed != 0 && wake_time(m) < q.armed) {
      wake = true;
      q.armed = 0;  // one wake per sleep
    }
  }
  if (wake)
    if (platform::event* e = due_queue_wake_event()) e->set();
}

uint32_t due_queue_arm() {
  queue_state& q = state();
  std::lock_guard<std::mutex> g(q.lock);
  place_touched(q);
  uint32_t earliest = MONITOR_TIME_NEVER;
  while (!q.heap.empty()) {
    const timed top = q.heap.top();
    auto it = q.slots.find(top.id);
    if (it != q.slots.end() && it->second.queued && it->second.wake == top.wake && it->second.order == top.order) {
      earliest = top.wake;
      break;
    }
    q.heap.pop();  // a stale entry
  }
  q.armed = q.lost_touch ? 0 : earliest;
  return q.lost_touch ? 0 : earliest;
}

platform::event* due_queue_wake_event() {
  static const std::unique_ptr<platform::event> e = platform::event::create(false, false);
  return e.get();
}

void due_queue_clear() {
  queue_state& q = state();
  std::unordered_map<int64_t, slot> old;
  {
    std::lock_guard<std::mutex> g(q.lock);
    old.swap(q.slots);
    q.heap = {};
    q.touched.clear();
    q.built = false;
    q.enabled = 0;
    q.armed = 0;
  }
}
