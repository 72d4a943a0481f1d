#include "base/threadpool.h"

#include "platform/waitable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>
#include <unistd.h>

namespace kx {

// ---------------------------------------------------------------------------------------------
// Interfaces and work items

void IThreadpool::OnSubmit(IThreadwork& item) { item.SetThreadpoolPtrImpl(this); }

void IThreadpool::OnComplete(IThreadwork& item) { item.SignalCompletion(); }

int IThreadpool::submitwork(IThreadwork* item) {
  return submitwork(std::shared_ptr<IThreadwork>(item));
}

manualresetevent& threadwork::GetCompletionEvent() {
  critical_section_lock held(lock_);
  if (!completion_) {
    auto ev = std::make_unique<manualresetevent>();
    ev->Construct();
    completion_ = std::move(ev);
  }
  return *completion_;
}

platform::event* threadwork::GetCompletionEventHandle() { return GetCompletionEvent().handle(); }

IThreadpool& threadwork::GetThreadpoolRef() {
  IThreadpool* pool = pool_.load();
  if (!pool) {
    throw std::runtime_error("kx::threadwork::GetThreadpoolRef - ERROR: attempt to access NULL threadpool pointer!");
  }
  return *pool;
}

void threadwork::SetThreadpoolPtrImpl(IThreadpool* pool) {
  IThreadpool* current = pool_.load();
  if (current && pool && current != pool) {
    std::ostringstream text;
    text << "kx::threadwork::SetThreadpoolPtrImpl - ERROR: attempt to reset threadpool pointer! Current pointer ["
         << static_cast<const void*>(current) << "], new pointer [" << static_cast<const void*>(pool) << "]";
    throw std::runtime_error(text.str());
  }
  pool_.store(pool);
  critical_section_lock held(lock_);
  if (completion_) completion_->reset();
}

void threadwork::SignalCompletion() { GetCompletionEvent().signal(); }

// ---------------------------------------------------------------------------------------------
// Pool state, shared by the pool object and its workers

namespace {

struct threadinfo_t {
  uint32_t key = 0;                    // table key
  std::atomic<uint32_t> tid{0};        // the kernel's thread id, once the thread runs
  std::atomic<bool> retired{false};    // detached at shutdown: take no more work
  std::unique_ptr<platform::event> ended;  // set as the worker's last step
  std::mutex thread_lock;              // guards thread
  std::thread thread;

  // Takes the thread object out, for joining or detaching outside the lock.
  std::thread take() {
    std::lock_guard<std::mutex> held(thread_lock);
    return std::move(thread);
  }
};

}  // namespace

struct ThreadpoolDynamic::state {
  kx::manualresetevent shutdown_event;
  std::atomic<int32_t> running{0};
  int32_t min_threads = 1;
  int32_t max_threads = 50;
  std::atomic<uint32_t> idle_timeout_ms{10000};

  critical_section table_lock;
  std::map<uint32_t, std::shared_ptr<threadinfo_t>> table;  // guarded by table_lock
  uint32_t next_key = 1;                                    // guarded by table_lock
  std::atomic<int32_t> live{0};
  std::atomic<int32_t> active{0};

  critical_section queue_lock;
  std::deque<std::shared_ptr<IThreadwork>> queue;  // guarded by queue_lock
  size_t queue_limit = 1000;
  kx::manualresetevent queue_not_full;
  // Work available: one idle worker woken per queued item, the one idle for the shortest time (an
  // event that every idle worker waits on would wake them all for each item, and a queue of waiters
  // would take turns and keep every thread from its idle time-out).
  struct idle_worker {
    std::condition_variable wake;
    bool woken = false;  // guarded by wake_lock
  };
  std::mutex wake_lock;
  std::vector<idle_worker*> idle;  // guarded by wake_lock: the last one went idle last
  size_t wakes = 0;  // guarded by wake_lock: queued items that no worker has claimed yet

  // The pool object for OnComplete; cleared (exclusively) when the pool goes, so a worker that
  // outlived it completes its item directly.
  std::shared_mutex owner_lock;
  IThreadpool* owner = nullptr;  // guarded by owner_lock
};

namespace {

using pool_state = ThreadpoolDynamic::state;

// An item a worker took from the queue (take_item counted it as active) until it has run.
struct WorkItem_t {
  WorkItem_t(std::shared_ptr<IThreadwork> w, std::atomic<int32_t>& count) : work(std::move(w)), active(count) {}
  ~WorkItem_t() { --active; }
  std::shared_ptr<IThreadwork> work;
  std::atomic<int32_t>& active;
};

// `counted`: the thread is still in `live` (a retiring one left it when it decided to go).
void remove_from_table(pool_state& s, const std::shared_ptr<threadinfo_t>& info, bool detach, bool counted = true) {
  auto it = s.table.find(info->key);
  if (it != s.table.end() && it->second == info) {
    s.table.erase(it);
    if (counted) --s.live;
  }
  if (detach) {
    std::thread self = info->take();
    if (self.joinable()) self.detach();
  }
}

// Counts the item as active in the same step that takes it from the queue, so Grow, which reads
// both under the same lock, never misses an item in between.
std::shared_ptr<IThreadwork> take_item(pool_state& s) {
  critical_section_lock held(s.queue_lock);
  std::shared_ptr<IThreadwork> item;
  if (!s.queue.empty()) {
    item = std::move(s.queue.front());
    s.queue.pop_front();
    ++s.active;
    s.queue_not_full.signal();
  }
  return item;
}

void complete(pool_state& s, IThreadwork& item) {
  std::shared_lock<std::shared_mutex> held(s.owner_lock);
  if (s.owner) {
    s.owner->OnComplete(item);
  } else {
    item.SignalCompletion();
  }
}

void worker_main(std::shared_ptr<pool_state> sp, std::shared_ptr<threadinfo_t> info) {
  pool_state& s = *sp;
  info->tid = static_cast<uint32_t>(::gettid());
  bool removed = false;
  {
    // The creator holds the table lock until every new thread is in the table ("resumed").
    critical_section_lock held(s.table_lock);
    removed = s.table.find(info->key) == s.table.end();
  }
  bool retiring = false;  // once set, the loop ends
  while (!removed && !info->retired) {
    {
      std::unique_lock<std::mutex> held(s.wake_lock);
      if (s.wakes == 0 && s.running && !info->retired) {
        pool_state::idle_worker me;
        s.idle.push_back(&me);
        const auto woken = [&] { return me.woken || !s.running || info->retired; };
        bool timed_out = false;
        if (s.live > s.min_threads)
          timed_out = !me.wake.wait_for(held, std::chrono::milliseconds(s.idle_timeout_ms.load()), woken);
        else
          me.wake.wait(held, woken);
        if (!me.woken) s.idle.erase(std::find(s.idle.begin(), s.idle.end(), &me));
        // Going is decided here, under the lock a submitter queues under: it leaves `live` at once,
        // so a submit after this grows the pool instead of counting on it, and a submit before it
        // left an item this thread takes instead of going.
        if (timed_out && s.wakes == 0) {
          int32_t n = s.live.load();
          while (n > s.min_threads && !s.live.compare_exchange_weak(n, n - 1)) {
          }
          retiring = n > s.min_threads;
        }
      }
      if (!retiring && s.wakes > 0) --s.wakes;
    }
    if (!s.running || info->retired) break;
    if (retiring) {
      critical_section_lock held(s.table_lock);
      remove_from_table(s, info, true, false);
      removed = true;
      break;
    }
    try {
      std::shared_ptr<IThreadwork> item = take_item(s);
      if (!item) continue;
      WorkItem_t running(std::move(item), s.active);
      try {
        running.work->Run();
      } catch (...) {
        // The item's failure is its own; it is still completed.
      }
      complete(s, *running.work);
    } catch (...) {
    }
  }
  if (!removed && !info->retired) {
    // Leaving before a shutdown copied the table: nobody will join this thread.
    critical_section_lock held(s.table_lock);
    remove_from_table(s, info, true, !retiring);
  }
  info->ended->set();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The pool

ThreadpoolDynamic::ThreadpoolDynamic() : s_(std::make_shared<state>()) {
  s_->shutdown_event.Construct();
  s_->queue_not_full.Construct();
  if (s_->min_threads < 1) {
    throw std::runtime_error(
        "ThreadpoolDynamic::SetMinThreads() - error: minimum number of threads must be more than zero.");
  }
  if (s_->max_threads < s_->min_threads) {
    throw std::runtime_error(
        "ThreadpoolDynamic::SetMinThreads() - error: maximum number of threads must be greater than minimum number.");
  }
  s_->queue_not_full.signal();
  s_->owner = this;
}

ThreadpoolDynamic::~ThreadpoolDynamic() {
  shutdown(10000);
  std::unique_lock<std::shared_mutex> held(s_->owner_lock);
  s_->owner = nullptr;
}

void ThreadpoolDynamic::SetIdleTimeout(uint32_t ms) { s_->idle_timeout_ms = ms; }

size_t ThreadpoolDynamic::GetThreadCount() {
  critical_section_lock held(s_->table_lock);
  return s_->table.size();
}

size_t ThreadpoolDynamic::GetQueueSize() {
  critical_section_lock held(s_->queue_lock);
  return s_->queue.size();
}

bool ThreadpoolDynamic::IsRunning() { return s_->running != 0; }

platform::event* ThreadpoolDynamic::GetShutdownEvent() { return s_->shutdown_event.handle(); }

namespace {

// Under the table lock, while running: starts up to n threads within the maximum. The new
// threads wait for the table lock, so they start once all of them are in the table.
int create_threads(const std::shared_ptr<pool_state>& sp, int n) {
  pool_state& s = *sp;
  int started = 0;
  if (!s.running) return 0;
  for (int i = 0; i < n && static_cast<int32_t>(s.table.size()) < s.max_threads; ++i) {
    try {
      auto info = std::make_shared<threadinfo_t>();
      info->key = s.next_key++;
      info->ended = platform::event::create(true, false);
      if (!info->ended) std::quick_exit(14);
      s.table.emplace(info->key, info);
      ++s.live;
      try {
        info->thread = std::thread(worker_main, sp, info);
      } catch (const std::system_error& e) {
        std::quick_exit(e.code().value());
      }
      ++started;
    } catch (const std::exception&) {
      std::quick_exit(14);
    }
  }
  return started;
}

}  // namespace

int ThreadpoolDynamic::start() {
  state& s = *s_;
  critical_section_lock held(s.table_lock);
  if (s.running) return static_cast<int>(s.table.size());
  if (!s.table.empty()) throw std::runtime_error("ThreadpoolDynamic::start() - error: already started.");
  s.running = 1;
  s.shutdown_event.reset();
  create_threads(s_, s.min_threads);
  return static_cast<int>(s.table.size());
}

int ThreadpoolDynamic::Grow(int extra) {
  state& s = *s_;
  int created = 0;
  if (s.live < s.min_threads) {
    critical_section_lock held(s.table_lock);
    created += create_threads(s_, s.min_threads - s.live);
  }
  if (s.live >= s.max_threads || s.max_threads <= s.min_threads) return created;
  int32_t target = extra;
  {
    critical_section_lock held(s.queue_lock);  // an item is in the queue or active, never neither
    target += s.active + static_cast<int32_t>(s.queue.size());
  }
  if (target > s.max_threads) target = s.max_threads;
  if (target > s.live) {
    critical_section_lock held(s.table_lock);
    created += create_threads(s_, target - s.live);
  }
  return created;
}

int ThreadpoolDynamic::submit_impl(std::shared_ptr<IThreadwork> item, uint32_t timeout_ms, bool& queued) {
  state& s = *s_;
  queued = false;
  if (!s.running) throw threadpool_shutdown_exception();
  if (!item) throw std::runtime_error("ThreadpoolDynamic::submitwork() - invalid parameter: work pointer is NULL.");
  OnSubmit(*item);
  Grow(1);
  if (s.queue_not_full.wait(timeout_ms) == platform::WAIT_TIMEOUT) return 0;
  // A shutdown while we waited drops the queue; an item queued after it would never run.
  if (!s.running) throw threadpool_shutdown_exception();
  {
    critical_section_lock held(s.queue_lock);
    s.queue.push_back(std::move(item));
    if (s.queue.size() >= s.queue_limit) s.queue_not_full.reset();
  }
  {
    std::lock_guard<std::mutex> held(s.wake_lock);
    ++s.wakes;
    if (!s.idle.empty()) {
      // Under the lock: the woken worker may leave (and free its entry) as soon as it is released.
      s.idle.back()->woken = true;
      s.idle.back()->wake.notify_one();
      s.idle.pop_back();
    }
  }
  queued = true;
  return Grow(0);
}

int ThreadpoolDynamic::submitwork(std::shared_ptr<IThreadwork> item) {
  bool queued = false;
  return submit_impl(std::move(item), platform::INFINITE, queued);
}

bool ThreadpoolDynamic::try_submitwork(std::shared_ptr<IThreadwork> item, uint32_t timeout_ms) {
  bool queued = false;
  submit_impl(std::move(item), timeout_ms, queued);
  return queued;
}

bool ThreadpoolDynamic::shutdown(uint32_t timeout_ms) {
  state& s = *s_;
  if (!s.running.exchange(0)) return true;
  std::vector<std::shared_ptr<threadinfo_t>> threads;
  {
    critical_section_lock held(s.table_lock);
    for (const auto& entry : s.table) threads.push_back(entry.second);
  }
  s.shutdown_event.signal();
  {
    // Taken once running is cleared, so no worker can be between its check and its wait.
    std::lock_guard<std::mutex> held(s.wake_lock);
    for (auto* w : s.idle) w->wake.notify_one();
  }
  bool all_ended = true;
  uint32_t wait_ms = timeout_ms;
  for (const auto& info : threads) {
    if (platform::wait_for_single(*info->ended, wait_ms) == platform::WAIT_OBJECT_0) {
      std::thread t = info->take();
      if (t.joinable()) t.join();
      continue;
    }
    const uint32_t id = info->tid ? info->tid.load() : info->key;
    std::ostringstream line;
    line << "ThreadpoolDynamic::shutdown() - terminating thread ID [" << id << "]";
    std::cout << line.str() << std::endl;
    // No thread can be ended safely from outside: it is let go and takes no more work.
    info->retired = true;
    std::thread t = info->take();
    if (t.joinable()) t.detach();
    all_ended = false;
    wait_ms = 100;
  }
  {
    critical_section_lock held(s.table_lock);
    s.live = 0;
    s.table.clear();
  }
  {
    critical_section_lock held(s.queue_lock);
    s.queue.clear();
    s.queue_not_full.signal();
  }
  {
    std::lock_guard<std::mutex> held(s.wake_lock);
    s.wakes = 0;
  }
  s.active = 0;
  return all_ended;
}

}  // namespace kx
