#include "base/taskman.h"

#include "base/crash_record.h"
#include "platform/waitable.h"

#include <chrono>
#include <ctime>
#include <iterator>

struct dyntask_manager::deferred {
  enum kind_t { finish_run, cancel_queued_task, shutdown_task, restore_flag } kind;
  dyntask_fn fn = nullptr;
  void* user = nullptr;
  record_list::iterator record;  // finish_run: in running_; cancel_queued_task: in completing_
  uint64_t serial_mark = 0;      // cancel_queued_task: records inserted before the cancel
};

namespace {

// The cancel completion running on this thread, if any: a rebind by key from it re-arms the
// cancelled task, not a replacement scheduled after the cancel.
thread_local const void* t_completing = nullptr;
thread_local uint64_t t_completing_mark = 0;

}  // namespace

dyntask_manager::dyntask_manager(clock_fn clock) : clock_(std::move(clock)) {}

dyntask_manager::~dyntask_manager() {
  std::unique_lock<std::mutex> held(threads_lock);
  threads_done.wait(held, [&] { return threads_ == 0; });
}

uint32_t dyntask_manager::now() const {
  return clock_ ? clock_() : static_cast<uint32_t>(std::time(nullptr));
}

void dyntask_manager::lock() {
  lock_.lock();
  ++depth_;
}

void dyntask_manager::unlock() {
  if (--depth_ > 0) {
    lock_.unlock();
    return;
  }
  std::vector<std::unique_ptr<deferred>> work = std::move(deferred_);
  deferred_.clear();
  lock_.unlock();
  // Completion routines run here, outside the lock, on the thread that ended its hold.
  for (auto& d : work) {
    if (d->fn) {
      const void* saved = t_completing;
      const uint64_t saved_mark = t_completing_mark;
      t_completing = d->kind == deferred::cancel_queued_task ? &*d->record : nullptr;
      t_completing_mark = d->serial_mark;
      d->fn(d->user);
      t_completing = saved;
      t_completing_mark = saved_mark;
    }
    lock();
    finalize(*d);
    unlock();
  }
}

void dyntask_manager::finalize(deferred& d) {
  switch (d.kind) {
    case deferred::finish_run:
      if (!d.record->cancelled && (d.record->interval || d.record->rearmed)) reschedule(*d.record);
      running_.erase(d.record);
      break;
    case deferred::cancel_queued_task:
      if (d.record->rearmed) reschedule(*d.record);
      completing_.erase(d.record);
      break;
    case deferred::shutdown_task:
      break;
    case deferred::restore_flag:
      reschedule_allowed_ = true;
      break;
  }
}

dyntask_manager::record_list::iterator dyntask_manager::insert(dyntask_record record, bool& first) {
  record.serial = next_serial_++;
  record.owner = this;
  auto pos = queue_.begin();
  while (pos != queue_.end() && pos->due <= record.due) ++pos;
  first = pos == queue_.begin();
  return queue_.insert(pos, std::move(record));
}

void dyntask_manager::reschedule(const dyntask_record& record) {
  dyntask_record copy = record;
  copy.due = record.rearmed ? record.due : now() + record.interval;
  copy.worker = std::thread::id();
  copy.rearmed = false;
  copy.cancelled = false;
  bool first = false;
  insert(std::move(copy), first);
  if (first) set_wake();
}

void dyntask_manager::set_wake() {
  if (wake_) wake_->set();
}

void dyntask_manager::wake() {
  std::lock_guard<dyntask_manager> held(*this);
  set_wake();
}

bool dyntask_manager::queued_has(int64_t key) const {
  for (const auto& r : queue_) {
    if (r.key == key) return true;
  }
  return false;
}

bool dyntask_manager::schedule(const char* name, dyntask_fn task, dyntask_fn completion, void* user, uint32_t due,
                               uint32_t interval, bool caller_flag, int64_t key) {
  if (!name || !task) return false;
  std::lock_guard<dyntask_manager> held(*this);
  bool cancelled_first = false;
  if (key != 0) {
    for (auto& r : running_) {
      if (r.key == key) r.cancelled = true;
    }
    bool found = false;
    cancelled_first = cancel_queued(key, found);
  }
  dyntask_record r;
  r.due = due;
  r.interval = interval;
  r.key = key;
  r.task = task;
  r.completion = completion;
  r.user = user;
  r.name = name;
  r.caller_flag = caller_flag;
  bool first = false;
  insert(std::move(r), first);
  if (first || cancelled_first) set_wake();
  return true;
}

bool dyntask_manager::cancel_queued(int64_t key, bool& found) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->key != key) continue;
    found = true;
    const bool was_first = it == queue_.begin();
    it->due = 0;
    it->rearmed = false;
    if (it->completion) {
      auto d = std::make_unique<deferred>();
      d->kind = deferred::cancel_queued_task;
      d->fn = it->completion;
      d->user = it->user;
      d->serial_mark = next_serial_;
      completing_.splice(completing_.end(), queue_, it);
      d->record = std::prev(completing_.end());
      deferred_.push_back(std::move(d));
    } else {
      queue_.erase(it);
    }
    return was_first;
  }
  return false;
}

bool dyntask_manager::cancel(int64_t key) {
  if (key == 0) return false;
  std::lock_guard<dyntask_manager> held(*this);
  bool found_running = false;
  // Every running run with the key: a replacement that started meanwhile is cancelled as well.
  for (auto& r : running_) {
    if (r.key == key) {
      r.cancelled = true;
      found_running = true;
    }
  }
  bool found_queued = false;
  if (cancel_queued(key, found_queued)) set_wake();
  return found_running || found_queued;
}

bool dyntask_manager::wait_threads(uint32_t ms) {
  std::unique_lock<std::mutex> held(threads_lock);
  return threads_done.wait_for(held, std::chrono::milliseconds(ms), [&] { return threads_ == 0; });
}

bool dyntask_manager::shutdown() {
  std::lock_guard<dyntask_manager> held(*this);
  reschedule_allowed_ = false;
  for (auto& r : queue_) {
    if (!r.completion) continue;
    auto d = std::make_unique<deferred>();
    d->kind = deferred::shutdown_task;
    d->fn = r.completion;
    d->user = r.user;
    deferred_.push_back(std::move(d));
  }
  for (auto& r : running_) r.cancelled = true;
  queue_.clear();
  // The flag comes back once the completion routines above have run.
  auto restore = std::make_unique<deferred>();
  restore->kind = deferred::restore_flag;
  deferred_.push_back(std::move(restore));
  set_wake();
  return true;
}

dyntask_record* dyntask_manager::current() {
  std::lock_guard<dyntask_manager> held(*this);
  const std::thread::id self = std::this_thread::get_id();
  for (auto& r : running_) {
    if (r.worker == self) return &r;
  }
  return nullptr;
}

bool dyntask_manager::rebind_current(dyntask_fn task, uint32_t due, int64_t key, bool allowed) {
  std::lock_guard<dyntask_manager> held(*this);
  auto rearm = [&](dyntask_record& r) {
    r.due = due;
    r.interval = 0;
    r.caller_flag = false;
    r.rearmed = true;
    if (task) r.task = task;
  };
  if (dyntask_record* r = current()) {
    if (r->cancelled) {
      if (!allowed || r->key == 0 || queued_has(r->key)) return false;
      r->cancelled = false;
    }
    rearm(*r);
    return true;
  }
  if (key == 0 || !allowed) return false;
  bool any = false;
  for (auto& r : queue_) {
    if (r.key == key && (!t_completing || r.serial < t_completing_mark)) {
      rearm(r);
      any = true;
    }
  }
  for (auto& r : completing_) {
    if (r.key == key && (!t_completing || &r == t_completing)) {
      rearm(r);
      any = true;
    }
  }
  return any;
}

bool dyntask_manager::reschedule_allowed() {
  std::lock_guard<dyntask_manager> held(*this);
  return reschedule_allowed_;
}

void dyntask_manager::set_reschedule_allowed(bool allowed) {
  std::lock_guard<dyntask_manager> held(*this);
  reschedule_allowed_ = allowed;
}

std::vector<std::pair<std::string, uint32_t>> dyntask_manager::queued() const {
  std::lock_guard<std::recursive_mutex> held(lock_);
  std::vector<std::pair<std::string, uint32_t>> out;
  for (const auto& r : queue_) out.emplace_back(r.name, r.due);
  return out;
}

size_t dyntask_manager::running_count() {
  std::lock_guard<dyntask_manager> held(*this);
  return running_.size();
}

void dyntask_manager::finish(record_list::iterator running) {
  if (!running->cancelled && (running->interval || running->rearmed)) {
    reschedule(*running);
    running_.erase(running);
    return;
  }
  if (running->completion) {
    // The record stays in the running list while its completion runs, so the routine still finds
    // it (dyntask_current) and may re-arm it.
    auto d = std::make_unique<deferred>();
    d->kind = deferred::finish_run;
    d->fn = running->completion;
    d->user = running->user;
    d->record = running;
    deferred_.push_back(std::move(d));
    return;
  }
  running_.erase(running);
}

void dyntask_manager::worker_main(dyntask_manager* self, record_list::iterator running) {
  self->lock();
  const dyntask_fn task = running->task;
  void* const user = running->user;
  const int64_t key = running->key;
  self->unlock();
  {
    fatal_guard guard("dynamictask");
    if (key != 0) guard.set_field("rel", key);
    task(user);
  }
  self->lock();
  self->finish(running);
  self->unlock();
  std::lock_guard<std::mutex> held(self->threads_lock);
  if (--self->threads_ == 0) self->threads_done.notify_all();
}

bool dyntask_manager::run_dispatcher(platform::waitable* shutdown_event) {
  std::unique_ptr<platform::event> made = platform::event::create(true, false);
  if (!made) return false;
  platform::event* wake = made.get();
  {
    std::lock_guard<dyntask_manager> held(*this);
    wake_ = std::move(made);
  }
  for (;;) {
    bool have_next = false, retry = false;
    uint32_t next = 0, t = 0;
    {
      std::lock_guard<dyntask_manager> held(*this);
      // Reset first, so that a wake set during the scan still ends the next wait; read the clock
      // after that, so a clock moved before the wake is seen.
      wake->reset();
      t = now();
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->due > t) {
          have_next = true;
          next = it->due;
          break;
        }
        running_.push_back(*it);
        auto run = std::prev(running_.end());
        run->rearmed = false;  // it runs now at the time it was re-armed for
        {
          std::lock_guard<std::mutex> count(threads_lock);
          ++threads_;
        }
        try {
          std::thread th(worker_main, this, run);
          run->worker = th.get_id();
          th.detach();
          it = queue_.erase(it);
        } catch (...) {
          // Stays queued, ahead of later tasks, for the next scan.
          running_.erase(run);
          std::lock_guard<std::mutex> count(threads_lock);
          --threads_;
          retry = true;
          break;
        }
      }
    }
    uint32_t timeout = platform::INFINITE;
    if (retry) {
      timeout = 750;
    } else if (have_next) {
      const uint32_t diff = next - t;
      if (diff < 4294967u) timeout = diff * 1000 < 1000 ? 750 : diff * 1000;
    }
    const uint32_t r = shutdown_event ? platform::wait_for_multiple({shutdown_event, wake}, false, timeout)
                                      : platform::wait_for_single(*wake, timeout);
    if (shutdown_event && r == platform::WAIT_OBJECT_0) break;
    if (r == platform::WAIT_FAILED) std::this_thread::sleep_for(std::chrono::milliseconds(750));
  }
  std::lock_guard<dyntask_manager> held(*this);
  shutdown();
  wake_.reset();
  return true;
}

dyntask_manager& dyntask_global() {
  // Never destroyed: task threads may still run while static objects are torn down at exit.
  static dyntask_manager* manager = new dyntask_manager();
  return *manager;
}

void dyntask_lock() { dyntask_global().lock(); }
void dyntask_unlock() { dyntask_global().unlock(); }

bool dyntask_schedule(const char* name, dyntask_fn task, dyntask_fn completion, void* user, uint32_t due,
                      uint32_t interval, bool caller_flag, int64_t key) {
  return dyntask_global().schedule(name, task, completion, user, due, interval, caller_flag, key);
}

bool dyntask_cancel(int64_t key) { return dyntask_global().cancel(key); }
bool dyntask_shutdown() { return dyntask_global().shutdown(); }
bool dyntask_wait_threads(uint32_t ms) { return dyntask_global().wait_threads(ms); }

bool dyntask_current(dyntask_record*& out) {
  out = dyntask_global().current();
  return out != nullptr;
}

bool dyntask_rebind_current(dyntask_fn task, uint32_t due, void*, void*, int64_t key, bool allowed_when_cancelled) {
  return dyntask_global().rebind_current(task, due, key, allowed_when_cancelled);
}

bool dyntask_reschedule_allowed() { return dyntask_global().reschedule_allowed(); }
void dyntask_set_reschedule_allowed(bool allowed) { dyntask_global().set_reschedule_allowed(allowed); }

void dyntask_dispatcher(platform::event* shutdown) {
  std::unique_ptr<platform::event> by_name;
  if (!shutdown) by_name = platform::event::open_named("Global\\kx7_shutdown_req");
  dyntask_global().run_dispatcher(shutdown ? shutdown : by_name.get());
}
