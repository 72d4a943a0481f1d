// The task manager: runs work once, every so many seconds, or again at a time the work chooses.
//
// Each due task runs on a thread of its own (so a slow task delays no other), under a crash guard
// named "dynamictask". Tasks carry an optional 64-bit key: scheduling with a key replaces the task
// with that key, and a key can be cancelled; key 0 tasks end only with the shutdown. Equal due
// times run in the order added; a periodic task's interval counts from the end of its run, so a
// task never overlaps itself.
//
// Locking: one recursive lock guards the queue, the running list, their records and the
// reschedule-allowed flag; every operation takes it, and callers may hold it around several
// (lock()/unlock(), or dyntask_lock()/dyntask_unlock() for the process's manager). Completion
// routines never run under it: they run on the thread whose outermost hold of the lock ends (the
// finishing worker, the thread that scheduled or cancelled, the dispatcher at shutdown), after
// the release, and before that thread's call returns. Records schedule and cancel tasks while
// holding the configuration write lock, and completion routines take the configuration lock, so
// running them under this lock could deadlock. A completion routine may call every operation.
//
// Time is whole seconds since 1970 from an injectable clock (time() unless given).
#pragma once

#include "platform/event.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using dyntask_fn = void (*)(void* user);

class dyntask_manager;

struct dyntask_record {
  uint32_t due = 0;          // seconds since 1970
  uint32_t interval = 0;     // seconds from the end of a run to the next start; 0: once
  int64_t key = 0;           // 0: anonymous
  dyntask_fn task = nullptr;
  dyntask_fn completion = nullptr;  // may be null
  void* user = nullptr;      // owned by the caller
  dyntask_manager* owner = nullptr;
  const char* name = nullptr;  // the caller's fixed text
  std::thread::id worker;    // the thread running the task; none while queued
  bool cancelled = false;
  bool caller_flag = false;
  bool rearmed = false;
  uint64_t serial = 0;       // order of insertion
};

class dyntask_manager {
 public:
  using clock_fn = std::function<uint32_t()>;

  explicit dyntask_manager(clock_fn clock = nullptr);
  dyntask_manager(const dyntask_manager&) = delete;
  dyntask_manager& operator=(const dyntask_manager&) = delete;
  // Waits for the task threads still running (a manager that is destroyed must have been shut down).
  ~dyntask_manager();

  void lock();
  void unlock();

  // False when the name or the task function is missing.
  bool schedule(const char* name, dyntask_fn task, dyntask_fn completion, void* user, uint32_t due,
                uint32_t interval, bool caller_flag, int64_t key);
  // False for key 0. Marks the first running task with the key cancelled (it is not interrupted),
  // cancels the first queued one (its completion runs); answers whether either was found.
  bool cancel(int64_t key);
  // Completes and drops every queued task, marks the running ones cancelled; the
  // reschedule-allowed flag is clear until those completion routines have run.
  bool shutdown();
  // Waits up to `ms` for the task threads still running to end; false when some still run. Not
  // with the manager's lock held (a task that ends takes it).
  bool wait_threads(uint32_t ms);
  // The running record of the calling thread, or null. Valid while the caller holds the lock.
  dyntask_record* current();
  // See dyntask_rebind_current.
  bool rebind_current(dyntask_fn task, uint32_t due, int64_t key, bool allowed_when_cancelled);

  bool reschedule_allowed();
  void set_reschedule_allowed(bool allowed);

  // The dispatcher: runs until `shutdown_event` is set (null: until stop_dispatcher), then shuts
  // the manager down. Answers false when it could not run (no wake event could be made).
  bool run_dispatcher(platform::waitable* shutdown_event);
  // Makes the dispatcher scan again now (for a clock that was moved).
  void wake();

  // Names and due times of the queued tasks, in queue order (for diagnostics and tests).
  std::vector<std::pair<std::string, uint32_t>> queued() const;
  size_t running_count();

 private:
  struct deferred;
  using record_list = std::list<dyntask_record>;

  uint32_t now() const;
  record_list::iterator insert(dyntask_record record, bool& first);
  void reschedule(const dyntask_record& record);
  bool cancel_queued(int64_t key, bool& found);
  void finish(record_list::iterator running);
  void finalize(deferred& d);
  bool queued_has(int64_t key) const;
  void set_wake();
  static void worker_main(dyntask_manager* self, record_list::iterator running);

  clock_fn clock_;
  mutable std::recursive_mutex lock_;
  int depth_ = 0;                        // guarded by lock_: holds of the owning thread
  std::vector<std::unique_ptr<deferred>> deferred_;  // guarded by lock_: to run at release
  record_list queue_;                    // guarded by lock_, in due order
  record_list running_;                  // guarded by lock_
  record_list completing_;               // guarded by lock_: cancelled, completion running
  bool reschedule_allowed_ = true;       // guarded by lock_
  uint64_t next_serial_ = 1;             // guarded by lock_
  std::unique_ptr<platform::event> wake_;  // guarded by lock_; null while no dispatcher runs

  std::mutex threads_lock;
  std::condition_variable threads_done;
  int threads_ = 0;  // guarded by threads_lock: task threads not yet ended
};

// The process's task manager (made on first use, never destroyed: task threads may outlive main).
dyntask_manager& dyntask_global();

void dyntask_lock();
void dyntask_unlock();
bool dyntask_schedule(const char* name, dyntask_fn task, dyntask_fn completion, void* user, uint32_t due,
                      uint32_t interval, bool caller_flag, int64_t key);
bool dyntask_cancel(int64_t key);
bool dyntask_shutdown();
// The process's manager's wait_threads.
bool dyntask_wait_threads(uint32_t ms);
// Lock held by the caller.
bool dyntask_current(dyntask_record*& out);
// For a thread running a task: re-arms its record to run again at `due` (interval 0, caller flag
// cleared, task function replaced when one is given); a cancelled record only when allowed, its
// key is not 0 and no queued task has that key. For any other thread: with a key other than 0 and
// allowed, gives every queued task with the key the same changes; answers whether there was one.
bool dyntask_rebind_current(dyntask_fn task, uint32_t due, void* unused1, void* unused2, int64_t key,
                            bool allowed_when_cancelled);
bool dyntask_reschedule_allowed();
void dyntask_set_reschedule_allowed(bool allowed);
// The dispatcher thread's body: runs until `shutdown` is set; without it, until the service's
// shutdown event "Global\kx7_shutdown_req" opened by name is (the wake event alone when that event
// does not exist). The service passes its own handle: the name is a file of the layer root, which
// may be gone by the time the thread starts.
void dyntask_dispatcher(platform::event* shutdown = nullptr);
