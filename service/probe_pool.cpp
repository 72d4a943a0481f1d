#include "service/probe_pool.h"

#include "platform/crash_signals.h"
#include "platform/machine_facts.h"
#include "platform/malloc_settings.h"
#include "platform/thread_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct work {
  void (*entry)(void*);
  void* arg;
  clock_type::time_point queued;
};

// A pool thread as the overflow watch sees it; its fields change under the pool's lock.
struct slot {
  int id = 0;  // the kernel's thread id
  bool busy = false;
  clock_type::time_point run_started{};
};

struct pool {
  std::mutex lock;
  std::condition_variable ready;  // idle threads wait here for the queue
  std::condition_variable watch;  // the overflow watch waits here for a queued run
  std::condition_variable gone;   // a stop waits here for the threads to leave
  // Every thread is joined by whoever finds it ended (the next start, or the stop), so that a
  // thread's own objects (its thread-local ones) are gone before its end is taken as done.
  std::map<uint64_t, std::thread> handles;
  std::vector<uint64_t> ended;  // threads that left their loop, not yet joined
  uint64_t next_serial = 0;
  std::thread watch_thread;
  bool stopping = false;  // from probe_pool_stop until the next start
  std::deque<work> queue;
  std::vector<slot*> slots;  // the threads alive
  size_t threads = 0;
  size_t idle = 0;
  size_t peak = 0;
  size_t core = 0;
  std::chrono::milliseconds idle_time{10000};
  std::chrono::milliseconds overflow{100};
  bool watching = false;  // the overflow watch runs
  uint64_t overflow_looks = 0;
  uint64_t idle_lapses = 0;
};

size_t default_core() { return std::max<size_t>(32, size_t(platform::cpu_count()) * 4); }

pool& the_pool() {
  static pool* p = [] {
    auto* q = new pool;  // never freed: detached threads may outlive every static
    q->core = default_core();
    return q;
  }();
  return *p;
}

// Takes the queue's first run and, while more wait and a thread idles, wakes the next thread: only
// the first run of a burst wakes a thread, each woken thread wakes the next. Under the lock.
work take_first(pool& p, bool& wake_next) {
  const work w = p.queue.front();
  p.queue.pop_front();
  wake_next = !p.queue.empty() && p.idle > 0;
  return w;
}

// A thread leaves: off the tables, noted for joining. Under the lock.
void leave(pool& p, const slot& me, uint64_t serial) {
  --p.threads;
  p.slots.erase(std::find(p.slots.begin(), p.slots.end(), &me));
  p.ended.push_back(serial);
  p.gone.notify_all();
}

// Takes the handles of the threads that have left, for joining outside the lock. Under the lock.
std::vector<std::thread> take_ended(pool& p) {
  std::vector<std::thread> out;
  std::vector<uint64_t> later;
  for (uint64_t serial : p.ended) {
    auto it = p.handles.find(serial);
    if (it == p.handles.end()) {
      later.push_back(serial);  // its starter has not stored the handle yet
      continue;
    }
    out.push_back(std::move(it->second));
    p.handles.erase(it);
  }
  p.ended = std::move(later);
  return out;
}

void join_all(std::vector<std::thread>& threads) {
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

void worker(work first, uint64_t serial) {
  pool& p = the_pool();
  const platform::crash_hook_scope stack_keeper(nullptr, nullptr);  // the thread's alternate stack
  slot me{platform::current_thread_id(), true, clock_type::now()};
  {
    std::lock_guard<std::mutex> g(p.lock);
    p.slots.push_back(&me);
  }
  first.entry(first.arg);
  std::unique_lock<std::mutex> l(p.lock);
  for (;;) {
    me.busy = false;
    if (p.queue.empty()) {
      if (p.stopping) return leave(p, me, serial);
      ++p.idle;
      const bool got = p.ready.wait_for(l, p.idle_time, [&] { return !p.queue.empty() || p.stopping; });
      --p.idle;
      if (p.stopping && p.queue.empty()) return leave(p, me, serial);
      if (!got) {
        ++p.idle_lapses;
        if (p.threads > p.core) return leave(p, me, serial);
        continue;
      }
    }
    bool wake_next = false;
    const work w = take_first(p, wake_next);
    me.busy = true;
    me.run_started = clock_type::now();
    l.unlock();
    if (wake_next) p.ready.notify_one();
    w.entry(w.arg);
    l.lock();
  }
}

// Starts a thread for `w`, counted already; on failure uncounts it. Outside the lock; joins the
// threads that have left meanwhile.
bool spawn(pool& p, const work& w) {
  std::vector<std::thread> done;
  bool started = true;
  {
    std::lock_guard<std::mutex> g(p.lock);
    const uint64_t serial = p.next_serial++;
    try {
      // The new thread first takes the lock too, so its handle is stored before it can leave.
      p.handles.emplace(serial, std::thread(worker, w, serial));
    } catch (const std::system_error& e) {
      --p.threads;
      errno = e.code().value();
      started = false;
    }
    done = take_ended(p);
  }
  join_all(done);
  return started;
}

// Runs that waited the overflow time get threads of their own, one for each pool thread whose run
// has lasted that long while it waits outside the process (a host that does not answer until the
// time-out): those threads hold a place without using a processor. Threads that run, wait for a
// processor on a busy machine or wait for a lock of this process get no company, since more
// threads would only wait for the same processors or the same lock. A run whose thread could not
// be started goes back to the queue's head and is tried again later.
void overflow_watch() {
  pool& p = the_pool();
  std::unique_lock<std::mutex> l(p.lock);
  std::vector<int> long_runs;
  for (;;) {
    if (p.stopping) break;
    if (p.queue.empty()) {
      p.watch.wait(l, [&] { return !p.queue.empty() || p.stopping; });
      continue;
    }
    const auto now = clock_type::now();
    const auto due = p.queue.front().queued + p.overflow;
    if (now < due) {
      p.watch.wait_until(l, due);
      continue;
    }
    // Idle threads already woken take the first runs themselves.
    size_t waited = 0;
    for (const work& w : p.queue) {
      if (w.queued + p.overflow > now) break;
      ++waited;
    }
    waited -= std::min(waited, p.idle);
    long_runs.clear();
    for (const slot* t : p.slots)
      if (t->busy && t->run_started + p.overflow <= now) long_runs.push_back(t->id);
    l.unlock();
    size_t blocked = 0;
    for (size_t i = 0; i < long_runs.size() && blocked < waited; ++i)
      if (platform::thread_waits_outside(long_runs[i])) ++blocked;
    l.lock();
    std::vector<work> runs;
    for (size_t n = std::min({waited, blocked, p.queue.size()}); n > 0; --n) {
      runs.push_back(p.queue.front());
      p.queue.pop_front();
    }
    const bool looked = !long_runs.empty();
    if (runs.empty()) {
      p.overflow_looks += looked;
      p.watch.wait_for(l, p.overflow);  // the queue moves with the threads there are
      continue;
    }
    p.threads += runs.size();
    p.peak = std::max(p.peak, p.threads);
    l.unlock();
    std::vector<work> failed;
    for (const work& w : runs)
      if (!spawn(p, w)) failed.push_back(w);
    l.lock();
    for (auto it = failed.rbegin(); it != failed.rend(); ++it) p.queue.push_front(*it);
    p.overflow_looks += looked;
    if (!failed.empty()) p.watch.wait_for(l, p.overflow);
  }
  p.watching = false;
  p.gone.notify_all();
}

}  // namespace

bool probe_pool_start(void (*entry)(void*), void* arg) {
  pool& p = the_pool();
  const work w{entry, arg, clock_type::now()};
  {
    std::unique_lock<std::mutex> g(p.lock);
    p.stopping = false;
    if (p.idle > p.queue.size() || p.threads >= p.core) {
      const bool first = p.queue.empty();
      p.queue.push_back(w);
      const bool wake = first && p.idle > 0;
      bool start_watch = false;
      if (p.idle < p.queue.size() && !p.watching) start_watch = p.watching = true;
      g.unlock();
      if (wake) p.ready.notify_one();
      if (first) p.watch.notify_one();
      if (start_watch) {
        std::thread last;  // a watch that ended at a stop: only its return is left to wait for
        {
          std::lock_guard<std::mutex> r(p.lock);
          last = std::move(p.watch_thread);
          try {
            p.watch_thread = std::thread(overflow_watch);
          } catch (const std::system_error&) {
            // Without the watch queued runs still go to the core threads as they free.
            p.watching = false;
          }
        }
        if (last.joinable()) last.join();
      }
      return true;
    }
    ++p.threads;  // counted before it runs, so concurrent starts see it
    p.peak = std::max(p.peak, p.threads);
  }
  return spawn(p, w);
}

size_t probe_pool_stop(uint32_t wait_ms) {
  pool& p = the_pool();
  std::vector<std::thread> done;
  std::thread watch;
  size_t left = 0;
  {
    std::unique_lock<std::mutex> l(p.lock);
    p.stopping = true;
    p.ready.notify_all();
    p.watch.notify_all();
    p.gone.wait_for(l, std::chrono::milliseconds(wait_ms), [&] { return p.threads == 0 && !p.watching; });
    done = take_ended(p);
    if (!p.watching) watch = std::move(p.watch_thread);
    left = p.threads;
  }
  join_all(done);
  if (watch.joinable()) watch.join();
  return left;
}

void probe_pool_configure(const probe_pool_settings& s) {
  pool& p = the_pool();
  std::lock_guard<std::mutex> g(p.lock);
  p.core = s.core ? s.core : default_core();
  p.idle_time = std::chrono::milliseconds(s.idle_ms);
  p.overflow = std::chrono::milliseconds(s.overflow_ms);
  p.ready.notify_all();
  p.watch.notify_all();
}

probe_pool_counts probe_pool_figures() {
  pool& p = the_pool();
  std::lock_guard<std::mutex> g(p.lock);
  return {p.threads, p.idle, p.peak, p.queue.size(), p.core, p.overflow_looks, p.idle_lapses};
}

bool probe_pool_malloc_settings() {
  // One arena per processor: the threads' allocations stay spread enough not to queue on an
  // arena's lock, while the pages kept stay bounded by the processors instead of the threads.
  return platform::malloc_bound_arenas(int(std::max<uint32_t>(2, platform::cpu_count())));
}
