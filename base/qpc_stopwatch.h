// The service's millisecond stopwatch on the high-resolution counter.
//
// The counter is CLOCK_MONOTONIC in nanoseconds (frequency 1e9), standing in for
// QueryPerformanceCounter: it never goes back with the wall clock. A stopwatch whose counter cannot
// be read is invalid and answers 0. Header-only. A stopwatch is a value; reading it is thread-safe.
#pragma once

#include <cstdint>
#include <ctime>

class qpc_stopwatch {
 public:
  qpc_stopwatch() noexcept { restart(); }

  // Takes a new start count (and frequency).
  void restart() noexcept {
    frequency_ = 1000000000u;
    invalid_ = !read_counter(start_);
  }

  // Whole milliseconds since the start: floor((now - start) / frequency * 1000); 0 when invalid.
  uint64_t elapsed_ms() const noexcept {
    uint64_t now;
    if (invalid_ || frequency_ == 0 || !read_counter(now) || now < start_) return 0;
    uint64_t ticks = now - start_;
    return ticks / frequency_ * 1000 + ticks % frequency_ * 1000 / frequency_;
  }

  bool invalid() const noexcept { return invalid_; }
  uint64_t start_count() const noexcept { return start_; }
  uint64_t frequency() const noexcept { return frequency_; }

 private:
  static bool read_counter(uint64_t& out) noexcept {
    struct timespec ts;
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    out = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    return true;
  }

  uint64_t start_ = 0;
  uint64_t frequency_ = 0;
  bool invalid_ = true;
};
