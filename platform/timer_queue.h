// One-shot timer queues (CreateTimerQueue / CreateTimerQueueTimer) and waitable timers.
//
// A timer_queue runs the callbacks of its timers on one thread of its own, each once, when its time
// has come. delete_timer cancels a timer that has not fired; the destructor cancels every pending
// timer and waits for a callback that is running, so no callback outlives its queue (never destroy a
// queue from inside one of its callbacks). Thread-safe.
//
// A waitable_timer is a waitable (platform/waitable.h) that becomes ready when the time it was set
// to has passed: a manual-reset one stays ready until it is set again or cancelled.
#pragma once

#include "platform/waitable.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

using timer_id = uint64_t;  // 0 is no timer

class timer_queue {
 public:
  timer_queue() = default;
  ~timer_queue();
  timer_queue(const timer_queue&) = delete;
  timer_queue& operator=(const timer_queue&) = delete;

  // Runs `callback` once, due_ms from now. 0 with last_error set when the thread cannot start.
  timer_id create_timer(uint32_t due_ms, std::function<void()> callback);
  // True when the timer was still pending and will not run; false when it ran, runs or is unknown.
  // With wait, a callback of the timer that is running on another thread finishes first.
  bool delete_timer(timer_id id, bool wait);
  size_t pending_count();

 private:
  struct entry {
    timer_id id;
    std::function<void()> callback;
  };
  void run();

  std::mutex lock_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, entry> due_;
  timer_id next_ = 0;
  timer_id running_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

class waitable_timer final : public waitable {
 public:
  // Null with last_error set when no descriptor is available.
  static std::unique_ptr<waitable_timer> create(bool manual_reset);
  ~waitable_timer() override;

  // Not ready now; ready due_ms from now (SetWaitableTimer with a relative time).
  bool set(uint32_t due_ms);
  // Not ready, and stays so until set again.
  bool cancel();
  bool is_set() const;

  uint32_t close() override;
  int wait_fd() const override { return fd_; }
  bool wait_acquire() override;

 private:
  waitable_timer(int fd, bool manual) : fd_(fd), manual_(manual) {}
  int fd_;
  bool manual_;
};

}  // namespace platform
