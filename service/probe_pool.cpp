#include "service/probe_pool.h"

#include "platform/crash_signals.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct work {
  void (*entry)(void*);
  void* arg;
};

struct pool {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<work> queue;  // never longer than the idle threads: a run waits for no busy one
  size_t threads = 0;
  size_t idle = 0;
  size_t peak = 0;
  size_t reserve = 4;
  std::chrono::milliseconds idle_time{10000};
};

pool& the_pool() {
  static pool* p = new pool;  // never freed: detached threads may outlive every static
  return *p;
}

void worker(work first) {
  pool& p = the_pool();
  const platform::crash_hook_scope stack_keeper(nullptr, nullptr);  // the thread's alternate stack
  first.entry(first.arg);
  std::unique_lock<std::mutex> l(p.lock);
  for (;;) {
    ++p.idle;
    const bool got = p.ready.wait_for(l, p.idle_time, [&] { return !p.queue.empty(); });
    if (!got && p.idle > p.reserve) {
      --p.idle;
      --p.threads;
      return;
    }
    --p.idle;
    if (!got) continue;
    const work w = p.queue.front();
    p.queue.pop_front();
    const bool more = !p.queue.empty();
    l.unlock();
    if (more) p.ready.notify_one();  // the next run's thread (every queued run has one waiting)
    w.entry(w.arg);
    l.lock();
  }
}

}  // namespace

bool probe_pool_start(void (*entry)(void*), void* arg) {
  pool& p = the_pool();
  {
    std::unique_lock<std::mutex> g(p.lock);
    if (p.idle > p.queue.size()) {
      // Only the first run of a burst wakes a thread; each woken thread wakes the next while runs
      // are left, so the caller makes one wake-up call per burst instead of one per run.
      const bool first = p.queue.empty();
      p.queue.push_back({entry, arg});
      g.unlock();
      if (first) p.ready.notify_one();
      return true;
    }
    ++p.threads;  // counted before it runs, so concurrent starts see it
    if (p.threads > p.peak) p.peak = p.threads;
  }
  try {
    std::thread(worker, work{entry, arg}).detach();
    return true;
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> g(p.lock);
    --p.threads;
    errno = e.code().value();
    return false;
  }
}

void probe_pool_configure(size_t reserve, uint32_t idle_ms) {
  pool& p = the_pool();
  std::lock_guard<std::mutex> g(p.lock);
  p.reserve = reserve;
  p.idle_time = std::chrono::milliseconds(idle_ms);
  p.ready.notify_all();
}

probe_pool_counts probe_pool_figures() {
  pool& p = the_pool();
  std::lock_guard<std::mutex> g(p.lock);
  return {p.threads, p.idle, p.peak};
}
