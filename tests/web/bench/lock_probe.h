// The write-lock hold of a request as a reader sees it: a thread takes and releases the
// configuration read lock over and over while the request runs and keeps its longest wait. An
// optional check runs under each of the reader's holds (to see what a reader can observe). Every
// wait is kept, for its spread beside the longest.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "config/config_lock.h"

namespace kx_bench {

class lock_probe {
 public:
  explicit lock_probe(std::function<void()> under_read_lock = nullptr) : check_(std::move(under_read_lock)) {
    reader_ = std::thread([this] {
      while (!done_.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        config_lock_wait_read();
        const auto waited = std::chrono::steady_clock::now() - t0;
        if (check_) check_();
        config_lock_done_reading();
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(waited).count();
        if (us > longest_us_.load()) longest_us_.store(us);
        waits_ms_.push_back(double(us) / 1000.0);
        // Writers have no precedence (base/swmrg.h): a reader that took the lock again at once would
        // keep the request's writer out for seconds, which no page does.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~lock_probe() { stop(); }
  lock_probe(const lock_probe&) = delete;
  lock_probe& operator=(const lock_probe&) = delete;

  // Ends the probe; answers the longest wait in ms.
  double stop() {
    done_.store(true);
    if (reader_.joinable()) reader_.join();
    return double(longest_us_.load()) / 1000.0;
  }
  // Every wait in ms, in the order taken; complete once stop() has returned.
  const std::vector<double>& waits() const { return waits_ms_; }

 private:
  std::function<void()> check_;
  std::atomic<bool> done_{false};
  std::atomic<int64_t> longest_us_{0};
  std::vector<double> waits_ms_;  // the reader thread's alone until it is joined
  std::thread reader_;
};

}  // namespace kx_bench
