#include "service/scheduler.h"

#include "base/crash_record.h"
#include "base/local_time.h"
#include "base/logger.h"
#include "base/timezone.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/quirks.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "base/memq.h"
#include "config/sitesettings_obj.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/waitable.h"
#include "service/due_queue.h"
#include "service/probe_pool.h"
#include "service/probe_run.h"
#include "service/service_entry.h"
#include "service/worker_threads.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using event_ptr = std::shared_ptr<platform::event>;

// The scheduler's handles: the pair made by scheduler_restart, the running thread. The thread keeps
// its own copies of the event pointers, so forgetting them here never closes what it waits on.
struct scheduler_state {
  std::mutex lock;
  event_ptr request;
  event_ptr ack;
  std::thread thread;
};

scheduler_state& state() {
  static scheduler_state s;
  return s;
}

// The events the current scheduler thread and its background thread use (set before they start).
struct thread_events {
  event_ptr request;
  event_ptr ack;
};

std::atomic<bool>& polling_notice_started() {
  static std::atomic<bool> started{false};
  return started;
}
std::atomic<bool>& first_midnight_check_done() {
  static std::atomic<bool> done{false};
  return done;
}

uint32_t now() { return kx6_monitor_obj::now(); }

std::atomic<uint64_t>& waits_begun() {
  static std::atomic<uint64_t> n{0};
  return n;
}

void say(const char* format, auto... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

// True when the stop request is set (or waiting on it failed, which must not spin the thread).
bool stop_within(platform::event& request, uint32_t ms) {
  const uint32_t r = platform::wait_for_single(request, ms);
  return r != platform::WAIT_TIMEOUT;
}

uint32_t limit_for(uint32_t n, uint32_t otherwise) {
  if (n > 7000) return 20;
  if (n > 6000) return 25;
  if (n > 5055) return 30;
  return otherwise;
}

struct scheduler_config {
  uint32_t wait_minutes = 0;
  uint32_t simultaneous = 50;
  bool depends_first = true;
};

uint32_t decimal_setting(config_obj* site, const char* key, uint32_t absent) {
  sz_ptr text;
  int64_t v;
  if (!site || !site->get_property(key, text) || !text) return absent;
  if (!sz_to_int64(text.get(), v)) return absent;
  return static_cast<uint32_t>(v);
}

scheduler_config read_config() {
  scheduler_config c;
  {
    config_lock_guard guard("scheduler");
    guard.lock_read();
    config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
    c.wait_minutes = decimal_setting(site.get(), "load/wait", 0);
    c.simultaneous = decimal_setting(site.get(), "load/simultaneous", 50);
    sz_ptr text;
    if (site && site->get_property("load/dependsfirst", text) && text)
      c.depends_first = ::strcasecmp(text.get(), "true") == 0;
    site.reset();
    guard.unlock();
  }
  const quirk_entry& q = quirk(QUIRK_MAX_POLLING_THREADS);
  if (q.set.load()) c.simultaneous = static_cast<uint32_t>(q.value.load());
  return c;
}

kx6_monitor_obj* as_monitor(config_obj* r) { return dynamic_cast<kx6_monitor_obj*>(r); }

bool frozen(uint32_t s) { return s == MONITOR_SUSPENDED || s == MONITOR_DISABLED || s == MONITOR_MAINTENANCE; }

bool is_due(const kx6_monitor_obj& m, uint32_t t) {
  return m.inprogress.load() == 0 && m.nextrun.load() <= t && m.enabled.load() && !m.listener &&
         !frozen(m.state.load()) && m.not_before.load() <= t;
}

// The scheduler's snapshot: one reference per slot; a slot handed to a probe thread is emptied.
using snapshot = std::vector<config_ref>;

// The steady walk in progress, shared with the runs that end during it: a run ending on a pool
// thread hands its place straight to the walk's next due monitor (probe_run_ended), so under the
// bound a second's due monitors go through the places without a wake-up of the scheduler or of a
// pool thread per run. Whoever takes a slot (the walk or an ending run) examines it as the walk
// does. Taking moves the slot's reference out under the lock; the examination runs outside it.
struct hand_on_walk {
  std::mutex lock;
  std::vector<config_ref>* slots = nullptr;  // null: no walk open
  size_t next = 0;
  std::atomic<uint32_t> t{0};             // the walk's current time
  std::atomic<bool> exhausted{true};      // no slot left to take (or no walk open)
  std::atomic<bool> drained{false};       // a walk is open and has no slot left
  std::atomic<uint64_t> taken{0};         // slots taken so far, for the walk's wait to see progress
};
hand_on_walk& hand_on() {
  static hand_on_walk w;
  return w;
}

// Opens the walk over `slots` for the scope's life; the scope's end closes it before the slots go.
class hand_on_scope {
 public:
  hand_on_scope(std::vector<config_ref>& slots, uint32_t t) {
    hand_on_walk& w = hand_on();
    std::lock_guard<std::mutex> g(w.lock);
    w.slots = &slots;
    w.next = 0;
    w.t.store(t);
    w.exhausted.store(slots.empty());
    w.drained.store(slots.empty());
  }
  ~hand_on_scope() {
    hand_on_walk& w = hand_on();
    std::lock_guard<std::mutex> g(w.lock);
    w.slots = nullptr;
    w.exhausted.store(true);
    w.drained.store(false);
  }
  hand_on_scope(const hand_on_scope&) = delete;
  hand_on_scope& operator=(const hand_on_scope&) = delete;
};

config_ref hand_on_pop() {
  hand_on_walk& w = hand_on();
  std::lock_guard<std::mutex> g(w.lock);
  while (w.slots && w.next < w.slots->size()) {
    config_ref r = std::move((*w.slots)[w.next++]);
    if (w.next == w.slots->size()) {
      w.exhausted.store(true);
      w.drained.store(true);
    }
    w.taken.fetch_add(1);
    if (r) return r;
  }
  return {};
}

// The walk's treatment of one monitor: a suspension whose reset time has come ends (due or not);
// a monitor that is not due goes back into the due-time queue. True when it is due.
bool examine(kx6_monitor_obj& m, uint32_t t) {
  const uint32_t reset = m.resetat.load();
  if (reset <= t) {
    m.resetat.store(MONITOR_TIME_NEVER);
    config_lock_guard guard("scheduler");
    guard.lock_read();  // state changes run under the configuration lock
    m.change_state(MONITOR_UNINITIALIZED);
    guard.unlock();
  }
  if (is_due(m, t)) return true;
  due_queue_touch(m);
  return false;
}

// Takes the open walk's next due monitor; null when the walk has none left.
config_ref hand_on_take_due() {
  for (;;) {
    config_ref r = hand_on_pop();
    if (!r) return r;
    kx6_monitor_obj* m = as_monitor(r.get());
    if (m && examine(*m, hand_on().t.load())) return r;
  }
}

// Set on a pool thread while it runs probe_entry: only there can an ending run hand its place on
// (a run called on another thread, as tests do, ends as it always did). `chained` holds the run
// handed on, which probe_entry starts once the ending run has returned.
thread_local bool on_pool_entry = false;
thread_local std::unique_ptr<probe_holder> chained;

void probe_entry(void* arg) {
  std::unique_ptr<probe_holder> h(static_cast<probe_holder*>(arg));
  on_pool_entry = true;
  while (h) {
    probe_thread_main(std::move(h));  // under its own crash guard, as every run
    h = std::move(chained);
  }
  on_pool_entry = false;
}

// On an ending run's thread: takes the walk's next due monitor into its place (the count of
// running probes stays as it is, so the bound holds whoever starts). True when one was taken.
bool hand_place_on() {
  if (!on_pool_entry || chained || hand_on().exhausted.load()) return false;
  config_ref r = hand_on_take_due();
  if (!r) return false;
  static_cast<kx6_monitor_obj*>(r.get())->inprogress.store(1);
  chained = std::make_unique<probe_holder>();
  chained->monitor = std::move(r);
  return true;
}

// Wakes a scheduler that waits for runs to end (wait_for_place) once the count fell to `wake_at`.
struct place_signal {
  std::mutex lock;
  std::condition_variable freed;
  std::atomic<int> waiting{0};
  std::atomic<int32_t> wake_at{0};
};
place_signal& places() {
  static place_signal p;
  return p;
}

// Wakes a stopping scheduler once the last run (or the background thread) has gone, so the stop
// does not wait for its next look at the count.
struct drain_signal {
  std::mutex lock;
  std::condition_variable empty;
};
drain_signal& drain() {
  static drain_signal d;
  return d;
}
// Lowers probes_running; the one that takes it to zero wakes the drain (under its lock, so a
// drain that just read a count above zero is already waiting).
int32_t probes_running_lower() {
  const int32_t left = probes_running().fetch_sub(1) - 1;
  if (left <= 0) {
    std::lock_guard<std::mutex> g(drain().lock);
    drain().empty.notify_all();
  }
  return left;
}

// Under a bound: when the next start would bring probes_running to the limit, first waits for runs
// to end, until half the places are free or no slot of the walk is left. Handing a run to a pool
// thread, or on from an ending run, takes far less time than a run itself, so without this wait
// quick runs would meet the limit (and its 900 ms wait) on every pass. Waiting for half the places
// rather than one wakes this thread once per several runs. While ending runs hand their places on,
// no place frees: the wait goes on as long as they take slots, and ends after place_wait_ms
// without one taken. Runs that hold their places longer take none and still reach the limit, after
// this short wait, and wait there as before.
void wait_for_place(uint32_t limit) {
  const int32_t lim = static_cast<int32_t>(limit);
  const uint32_t ms = scheduler_settings().place_wait_ms;
  if (ms == 0 || probes_running().load() + 1 < lim) return;
  const int32_t low = lim / 2;
  hand_on_walk& w = hand_on();
  const auto enough = [low, &w] { return probes_running().load() <= low || w.drained.load(); };
  place_signal& p = places();
  p.wake_at.store(low);
  uint64_t taken = w.taken.load();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> l(p.lock);
  // The flag goes up before the count is read again: a run ending after that read finds it and
  // wakes us (under the lock, so not before we wait); one ending before it shows in the count.
  for (;;) {
    p.waiting.store(1);
    if (enough()) break;
    if (p.freed.wait_until(l, until) == std::cv_status::timeout) {
      const uint64_t now_taken = w.taken.load();
      if (now_taken == taken) break;
      taken = now_taken;
      until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
  }
  p.waiting.store(0);
}

// The pass's wait at the limit: up to `ms`, but only while every place is taken and, in a steady
// walk, a slot of the walk is left (ending runs hand their places to the walk's slots meanwhile).
// A fixed wait would leave the places idle for most of it once the runs end, and the monitors due
// meanwhile would start late together: each next run is its end plus its interval, so they would
// stay together, and every such wait would gather more of an interval's checks into fewer seconds.
// True when a stop was seen.
bool wait_at_limit(platform::event& request, uint32_t limit, uint32_t ms) {
  waits_begun().fetch_add(1);
  const int32_t lim = static_cast<int32_t>(limit);
  constexpr auto stop_look = std::chrono::milliseconds(10);  // the stop is an event of its own
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  place_signal& p = places();
  hand_on_walk& w = hand_on();
  const auto free = [&] { return probes_running().load() < lim || w.drained.load(); };
  for (;;) {
    if (stop_within(request, 0)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    std::unique_lock<std::mutex> l(p.lock);
    p.wake_at.store(lim - 1);
    p.waiting.store(1);  // before the look, as in wait_for_place
    if (free()) {
      p.waiting.store(0);
      return false;
    }
    p.freed.wait_until(l, std::min(until, now + stop_look));
    p.waiting.store(0);
  }
}

// Starts a probe for the monitor in `slot`, taking over the slot's reference. False (the slot
// keeps its record) when no thread could be started.
bool start_probe(config_ref& slot) {
  auto* m = static_cast<kx6_monitor_obj*>(slot.get());
  m->inprogress.store(1);
  probes_running().fetch_add(1);
  auto holder = std::make_unique<probe_holder>();
  holder->monitor = std::move(slot);
  auto start = scheduler_settings().start_probe_thread;
  probe_holder* raw = holder.release();
  if ((start ? start : probe_pool_start)(probe_entry, raw)) return true;
  const int err = errno;
  holder.reset(raw);
  probes_running().fetch_sub(1);
  m->inprogress.store(0);
  say("[%u] Monitoring Thread Startup Failed id(%lld) errno(%x|%x)\n", now(), static_cast<long long>(m->id()),
      static_cast<unsigned>(err), static_cast<unsigned>(platform::win32_from_errno(err)));
  holder.reset();  // the reference goes with the holder
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return false;
}

// The start list: dependency targets first (when asked), then every monitor, each once at its first
// position.
snapshot build_start_list(bool depends_first) {
  config_obj_collection list;
  config_lock_guard guard("scheduler");
  guard.lock_read();
  if (depends_first) {
    for (const auto& e : cfg_containers().entries()) {
      kx6_group_obj* g = config_as_group(e.record);
      if (!g) continue;
      for (const auto& d : g->dependencies().entries())
        if (!list.contains(d.id)) list.insert(d.record);
    }
  }
  for (const auto& e : cfg_monitors().entries())
    if (!list.contains(e.id)) list.insert(e.record);
  snapshot s;
  s.reserve(list.count());
  for (const auto& e : list.entries()) s.push_back(config_ref_add(e.record));
  guard.unlock();
  return s;
}

// A system clock set back (by hand, or by a large correction) would leave every next test in the
// future by the step, and nothing would be tested until the clock caught up: the next tests move
// back with the clock. One set forward needs nothing, as what fell due runs at once. Looks of the
// scheduler's thread only; the first is the start-up pass's, so a step while that pass still runs
// is seen at the steady loop's first look.
class clock_watch {
 public:
  // True when the times moved (the due-time queue is then rebuilt).
  bool follow(uint32_t t) {
    const auto at = std::chrono::steady_clock::now();
    const uint32_t before = last_;
    const auto before_at = last_at_;
    last_ = t;
    last_at_ = at;
    if (before == 0 || static_cast<uint64_t>(t) + tolerance_s >= before) return false;
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(at - before_at).count();
    const int64_t step = static_cast<int64_t>(before) + elapsed - static_cast<int64_t>(t);
    if (step <= static_cast<int64_t>(tolerance_s)) return false;
    const auto back = static_cast<uint32_t>(std::min<int64_t>(step, UINT32_MAX));
    {
      config_lock_guard guard("scheduler");
      guard.lock_read();
      for (const auto& e : cfg_monitors().entries())
        if (kx6_monitor_obj* m = as_monitor(e.record)) {
          move_back(m->nextrun, back);
          move_back(m->not_before, back);
        }
      guard.unlock();
    }
    say("[%u] the system clock went back by %u s: the monitors' next tests moved back with it\n", t, back);
    service_logger()->warn("the system clock went back by {} s: the monitors' next tests moved back with it", back);
    return true;
  }

 private:
  static constexpr uint32_t tolerance_s = 2;  // time() is coarse; a look can take a while
  // A time of 0 (at once) or never stays; one that was not yet `back` ahead is due at once (1). A
  // probe that ends meanwhile sets its own.
  static void move_back(std::atomic<uint32_t>& at, uint32_t back) {
    uint32_t v = at.load();
    if (v == 0 || v == MONITOR_TIME_NEVER) return;
    at.compare_exchange_strong(v, v > back ? v - back : 1u);
  }
  uint32_t last_ = 0;
  std::chrono::steady_clock::time_point last_at_{};
};

// Spreads the first runs of the never-tested monitors (next run 0) of the start list over their
// test interval, in start-list order: were they all due at start-up, each later run (its end plus
// its interval) would fall in the same second too, and a large installation would open all its
// connects of an interval within one second, every interval. Below `first_runs_per_second` the
// spread is shorter than the interval: a small installation still tests everything at once, and a
// large one with long intervals has its first results within N / that rate seconds. A monitor whose
// next run changed meanwhile (a page disabled or tested it) keeps its own.
void stagger_first_runs(const snapshot& list, uint32_t t0) {
  const uint32_t rate = scheduler_settings().first_runs_per_second;
  if (rate == 0) return;
  std::vector<kx6_monitor_obj*> fresh;
  for (const config_ref& r : list) {
    kx6_monitor_obj* m = as_monitor(r.get());
    if (m && m->nextrun.load() == 0 && m->enabled.load() && !m->listener && !frozen(m->state.load()))
      fresh.push_back(m);
  }
  const uint64_t n = fresh.size();
  const uint64_t shortest_spread_s = n / rate;  // the spread that keeps to the rate
  if (shortest_spread_s == 0) return;
  for (uint64_t k = 0; k < n; ++k) {
    kx6_monitor_obj& m = *fresh[k];
    const uint64_t spread = std::min<uint64_t>(m.interval_up.load(), shortest_spread_s);
    const auto offset = static_cast<uint32_t>(k * spread / n);
    uint32_t expected = 0;
    if (offset != 0) m.nextrun.compare_exchange_strong(expected, t0 + offset);
  }
}

// Start-up pass: every record visited once, at most `limit` counted threads at a time (the limit
// follows from the start list's size and the setting). False when a stop was seen.
bool startup_pass(platform::event& request, const scheduler_config& c, uint32_t& limit, clock_watch& clock) {
  snapshot list = build_start_list(c.depends_first);
  const uint32_t t0 = now();
  clock.follow(t0);
  stagger_first_runs(list, t0);
  limit = scheduler_startup_limit(static_cast<uint32_t>(list.size()), c.simultaneous);
  size_t cursor = 0;
  while (cursor < list.size()) {
    const uint32_t t = now();
    if (static_cast<uint32_t>(probes_running().load()) < limit) {
      while (cursor < list.size()) {
        config_ref& slot = list[cursor];
        kx6_monitor_obj* m = as_monitor(slot.get());
        if (m && is_due(*m, t)) {
          wait_for_place(limit);
          if (start_probe(slot) && probes_running().load() >= static_cast<int32_t>(limit))
            break;  // halts on the emptied slot
        }
        ++cursor;
      }
    }
    if (cursor >= list.size()) break;
    if (wait_at_limit(request, limit, scheduler_settings().pass_wait_ms)) return false;
  }
  return true;
}

// How long the steady loop sleeps before its next look: until the queue's earliest time falls due,
// at most `cap` (the pass that does everything else). Monitor times are whole seconds, so the wait
// runs to the start of that second on the system clock, plus a little for the coarse clock that
// time() reads. A monitors' clock other than the system's (tests) keeps the full pass.
uint32_t sleep_before_next_look(uint32_t earliest, uint32_t cap) {
  if (earliest == MONITOR_TIME_NEVER) return cap;
  const uint32_t t = now();
  if (earliest <= t) return cap < 1 ? cap : 1;  // told during the pass: look again at once
  const int64_t real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const int64_t real_s = real_ms / 1000;
  if (real_s != t && real_s != static_cast<int64_t>(t) + 1) return cap;
  constexpr int64_t coarse_margin_ms = 2;
  const int64_t ms = static_cast<int64_t>(earliest) * 1000 - real_ms + coarse_margin_ms;
  if (ms < 1) return cap < 1 ? cap : 1;  // the system clock is there, time() not yet
  return ms < cap ? static_cast<uint32_t>(ms) : cap;
}

// Sleeps before the next look, woken early by a stop or by a monitor told with an earlier time.
// True when a stop was seen.
bool sleep_until_due(platform::event& request, uint32_t cap) {
  waits_begun().fetch_add(1);
  const uint32_t ms = sleep_before_next_look(due_queue_arm(), cap);
  platform::event* wake = due_queue_wake_event();
  if (!wake) return stop_within(request, ms);
  const uint32_t r = platform::wait_for_multiple({&request, wake}, false, ms);
  return r != platform::WAIT_TIMEOUT && r != platform::WAIT_OBJECT_0 + 1;
}

void start_polling_notice_once() {
  void (*notice)() = scheduler_settings().polling_delay_notice;
  if (!notice || polling_notice_started().exchange(true)) return;
  worker_thread_start(notice);  // without a thread the notice is not sent: it is only a notice
}

// The steady loop; ends when a stop is seen. Each pass looks at the monitors the due-time queue
// hands out (those whose next run or suspension end has come), in registry order; a monitor
// looked at and not started goes back into the queue. The pass's list is open to the runs that end
// meanwhile (hand_on_walk), so a place that frees takes the next due monitor at once. Between
// passes it sleeps until the queue's earliest time, at most loop_wait_ms.
void steady_loop(platform::event& request, uint32_t limit, clock_watch& clock) {
  const scheduler_options& o = scheduler_settings();
  bool rebuild = true;  // the start-up pass moved every monitor: start from the registry
  for (;;) {
    if (clock.follow(now())) rebuild = true;
    const uint32_t n = due_queue_refresh(rebuild);
    rebuild = false;
    limit = limit_for(n, limit);
    const bool bounded = n > 5055;
    std::vector<config_ref> list = due_queue_take(now());
    {
      hand_on_scope walk(list, now());
      while (!hand_on().exhausted.load()) {
        if (bounded && probes_running().load() >= static_cast<int32_t>(limit)) {
          if (wait_at_limit(request, limit, o.pass_wait_ms)) return;
          hand_on().t.store(now());
          continue;  // the same slot again
        }
        if (bounded) wait_for_place(limit);
        config_ref slot = hand_on_take_due();
        if (!slot) break;
        auto* m = static_cast<kx6_monitor_obj*>(slot.get());
        if (!start_probe(slot)) {
          due_queue_touch(*m);
          continue;
        }
        if (bounded && probes_running().load() >= static_cast<int32_t>(limit)) {
          start_polling_notice_once();
          if (wait_at_limit(request, limit, o.pass_wait_ms)) return;
          hand_on().t.store(now());
        }
      }
    }
    list.clear();
    if (sleep_until_due(request, o.loop_wait_ms)) return;
  }
}

// The start of the next local day after `t` in the zone the pages show.
uint32_t next_local_midnight(uint32_t t) {
  tz_calendar cal;
  uint32_t today = 0, next = 0;
  // 26 hours after the day's start always lie in the next day, whatever daylight saving does.
  if (local_calendar(cal) && tz_day_start(cal, today, t) && tz_day_start(cal, next, today + 93600))
    return next;
  return (t / 86400 + 1) * 86400;  // outside the table's range: UTC days
}

}  // namespace

std::atomic<int32_t>& probes_running() {
  static std::atomic<int32_t> n{0};
  return n;
}

void probe_run_ended() {
  if (hand_place_on()) return;  // the place goes to the walk's next due monitor
  const int32_t left = probes_running_lower();
  place_signal& p = places();
  const bool wake = left <= p.wake_at.load() || hand_on().drained.load();
  if (wake && p.waiting.exchange(0) != 0) {  // one wake per wait
    std::lock_guard<std::mutex> g(p.lock);
    p.freed.notify_all();
  }
}

uint64_t scheduler_waits_begun() { return waits_begun().load(); }

scheduler_options& scheduler_settings() {
  static scheduler_options o;
  return o;
}

uint32_t scheduler_startup_limit(uint32_t monitors, uint32_t simultaneous) {
  uint32_t limit = limit_for(monitors, 50);
  if (simultaneous < limit) limit = simultaneous < 3 ? 3 : simultaneous;
  return limit;
}

namespace {

thread_events& current_events() {
  static thread_events e;  // written by scheduler_restart before the thread starts
  return e;
}

void background_run(const thread_events& ev);

void scheduler_run(const thread_events& ev) {
  const scheduler_options& o = scheduler_settings();
  probes_running().fetch_add(1);
  std::thread background;
  try {
    background = std::thread([ev] {
      fatal_guard guard("background");
      background_run(ev);
    });
  } catch (const std::system_error&) {
    probes_running().fetch_sub(1);
  }

  const scheduler_config c = read_config();
  bool stopped = false;
  if (c.wait_minutes > 0) {
    const uint32_t ms = c.wait_minutes * 60000u;
    say("[%u] waiting %ums before starting monitors\n", now(), ms);
    stopped = stop_within(*ev.request, ms);
    if (!stopped) say("[%u] starting monitors\n", now());
  }
  uint32_t limit = 0;
  clock_watch clock;
  if (!stopped && startup_pass(*ev.request, c, limit, clock)) steady_loop(*ev.request, limit, clock);
  due_queue_clear();

  {
    // drain_poll_ms only bounds each wait: the last run to end wakes it.
    std::unique_lock<std::mutex> l(drain().lock);
    while (probes_running().load() > 0) drain().empty.wait_for(l, std::chrono::milliseconds(o.drain_poll_ms));
  }
  if (background.joinable()) background.join();
  ev.ack->set();
}

}  // namespace

void scheduler_main() {
  const thread_events ev = current_events();  // the pair scheduler_restart made for this thread
  scheduler_run(ev);
}

void scheduler_thread_guard() {
  fatal_guard guard("scheduler");
  scheduler_main();
}

void scheduler_background_guard() {
  fatal_guard guard("background");
  scheduler_background_main();
}

void scheduler_background_main() { background_run(current_events()); }

namespace {

void background_run(const thread_events& ev) {
  const scheduler_options& o = scheduler_settings();
  std::unique_ptr<platform::event> accounts = create_named_event(false, false, account_update_event_name);
  uint32_t next_check = 0;
  uint32_t midnight = 0;
  for (;;) {
    const uint32_t t = now();
    if (t > next_check) {
      next_check = t;
      if (midnight == 0) midnight = next_local_midnight(t);
      if (!first_midnight_check_done().exchange(true)) {
        // The process's first check only learns the next midnight.
      } else if (midnight <= t) {
        if (o.daily_maintenance) o.daily_maintenance();
        midnight = next_local_midnight(t);
        next_check = t + 900;
      } else {
        next_check = midnight;
      }
    }
    uint32_t r;
    if (accounts)
      r = platform::wait_for_multiple({ev.request.get(), accounts.get()}, false, o.background_wait_ms);
    else
      r = platform::wait_for_single(*ev.request, o.background_wait_ms);
    if (r == platform::WAIT_TIMEOUT) continue;
    if (r != platform::WAIT_OBJECT_0 + 1) break;  // the stop request (or a broken wait)
    std::string report;
    {
      config_lock_guard guard("background");
      guard.lock_write();
      if (o.reload_users) {
        o.reload_users(report);
      } else {
        MemQ q;
        config_reload_users(&q);
        report = q.read_string();
      }
      guard.unlock();
    }
    if (!report.empty()) say("%s---------------------------------------------\n", report.c_str());
  }
  std::fflush(stdout);
  accounts.reset();
  probes_running_lower();
}

}  // namespace

bool scheduler_restart() {
  kx6_monitor_obj::set_schedule_hook([](kx6_monitor_obj& m) { due_queue_touch(m); });
  scheduler_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.request) {
    // Initially set: with no scheduler running, the wait below returns at once.
    s.ack = create_named_event(true, true, scheduler_shutdown_ack_event_name);
    s.request = create_named_event(true, true, scheduler_shutdown_req_event_name);
    if (!s.ack || !s.request) {
      say("[%u] scheduler events could not be created - %s\n", now(),
          platform::win32_error_message(platform::last_error()).c_str());
      s.ack.reset();
      s.request.reset();
      return true;
    }
  }
  s.request->set();
  platform::wait_for_single(*s.ack, platform::INFINITE);
  if (s.thread.joinable()) s.thread.join();
  s.ack->reset();
  s.request->reset();
  current_events() = thread_events{s.request, s.ack};
  try {
    s.thread = std::thread(scheduler_thread_guard);
  } catch (const std::system_error& e) {
    say("[%u] scheduler thread could not be started (%d)\n", now(), e.code().value());
  }
  return true;
}

bool scheduler_stop(uint32_t wait_ms) {
  scheduler_state& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.request) return true;
  s.request->set();
  const bool acknowledged = platform::wait_for_single(*s.ack, wait_ms) == platform::WAIT_OBJECT_0;
  if (s.thread.joinable()) {
    if (acknowledged)
      s.thread.join();  // its last act was the acknowledgement
    else
      s.thread.detach();  // it keeps its own handles on both events
  }
  s.request.reset();
  s.ack.reset();
  return true;
}
