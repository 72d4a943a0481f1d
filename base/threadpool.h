// kx::ThreadpoolDynamic: runs work items on worker threads that grow with the backlog (at most 50)
// and retire after 10 s idle (never below 1); the queue holds about 1000 items before submitters
// wait. A work item derives from kx::threadwork and implements Run; the pool holds items by shared
// ownership, runs each once on some worker, then signals the item's completion event (OnComplete).
// Each queued item wakes at most one idle worker, the one that went idle last, so that threads not
// needed reach their idle time-out.
//
// All pool operations are safe from any thread. The pool's state is shared with its workers, so a
// worker that outlives its pool (one that did not end within the shutdown time-out: threads
// cannot be killed safely here, so it is detached and takes no more work) never touches freed
// memory. Lock order: none; the table, queue and wake locks are never held together.
#pragma once

#include "base/sync.h"
#include "platform/event.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>

namespace kx {

class IThreadwork;

class IThreadpool {
 public:
  // Binds the item to this pool (SetThreadpoolPtrImpl).
  virtual void OnSubmit(IThreadwork& item);
  // Signals the item's completion.
  virtual void OnComplete(IThreadwork& item);
  virtual ~IThreadpool() = default;
  virtual int submitwork(std::shared_ptr<IThreadwork> item) = 0;
  // Takes ownership of the item.
  virtual int submitwork(IThreadwork* item);
  virtual size_t GetQueueSize() = 0;
  virtual bool IsRunning() = 0;
  virtual platform::event* GetShutdownEvent() = 0;
  virtual int start() = 0;
  virtual bool shutdown(uint32_t timeout_ms) = 0;
};

class IThreadwork {
 public:
  virtual ~IThreadwork() = default;
  virtual void Run() = 0;
  virtual platform::event* GetCompletionEventHandle() = 0;
  virtual IThreadpool* GetThreadpoolPtr() = 0;
  virtual IThreadpool& GetThreadpoolRef() = 0;
  virtual void SetThreadpoolPtrImpl(IThreadpool* pool) = 0;
  virtual void SignalCompletion() = 0;
};

// Base of work items: the owning pool and a completion event made on first demand. Thread-safe.
class threadwork : public IThreadwork {
 public:
  threadwork() = default;
  threadwork(const threadwork&) = delete;
  threadwork& operator=(const threadwork&) = delete;

  // The completion event, made first when missing (manual reset; reset when the item is submitted).
  platform::event* GetCompletionEventHandle() override;
  IThreadpool* GetThreadpoolPtr() override { return pool_.load(); }
  // Throws std::runtime_error when the item belongs to no pool.
  IThreadpool& GetThreadpoolRef() override;
  // Throws std::runtime_error when the item belongs to another pool.
  void SetThreadpoolPtrImpl(IThreadpool* pool) override;
  void SignalCompletion() override;

 private:
  manualresetevent& GetCompletionEvent();

  critical_section lock_;                 // guards completion_'s creation
  std::atomic<IThreadpool*> pool_{nullptr};
  std::unique_ptr<manualresetevent> completion_;
};

class threadpool_shutdown_exception : public std::exception {
 public:
  const char* what() const noexcept override { return "threadpool_shutdown_exception"; }
};

class ThreadpoolDynamic : public IThreadpool {
 public:
  ThreadpoolDynamic();
  ThreadpoolDynamic(const ThreadpoolDynamic&) = delete;
  ThreadpoolDynamic& operator=(const ThreadpoolDynamic&) = delete;
  // shutdown(10000).
  ~ThreadpoolDynamic() override;

  using IThreadpool::submitwork;
  // Queues the item, waiting without limit while the queue is full; answers the thread count.
  // Throws threadpool_shutdown_exception when the pool is not running (also when it stopped while
  // the caller waited), std::runtime_error for a null item or one bound to another pool.
  int submitwork(std::shared_ptr<IThreadwork> item) override;
  // The same, for callers that must not block: false when the queue stayed full for timeout_ms.
  bool try_submitwork(std::shared_ptr<IThreadwork> item, uint32_t timeout_ms);

  size_t GetQueueSize() override;
  bool IsRunning() override;
  platform::event* GetShutdownEvent() override;
  // Starts the minimum number of threads; answers the thread count. Throws std::runtime_error
  // when threads of an earlier run are still in the table.
  int start() override;
  // Stops the workers and drops the queued items unrun. True when every worker ended in time;
  // one that did not is reported on standard output, detached and takes no more work.
  bool shutdown(uint32_t timeout_ms) override;

  // Idle time after which a thread above the minimum ends (10000 ms unless set; for tests).
  void SetIdleTimeout(uint32_t ms);
  // Threads in the table.
  size_t GetThreadCount();

  struct state;

 private:
  int submit_impl(std::shared_ptr<IThreadwork> item, uint32_t timeout_ms, bool& queued);
  int Grow(int extra);

  std::shared_ptr<state> s_;
};

}  // namespace kx
