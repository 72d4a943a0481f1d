// A count of detached worker threads of one kind, so that shutdown (and a test) can wait until
// none runs. `begin` before the thread starts, `end` as its last step (also when it failed to start).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class worker_tally {
 public:
  void begin() {
    std::lock_guard<std::mutex> g(lock_);
    ++running_;
  }
  void end() {
    {
      std::lock_guard<std::mutex> g(lock_);
      --running_;
    }
    idle_.notify_all();
  }
  // True when no worker runs within `timeout_ms`.
  bool wait_idle(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> g(lock_);
    return idle_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return running_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable idle_;
  int running_ = 0;
};
