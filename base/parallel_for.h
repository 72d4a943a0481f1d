// Runs one function over the indexes 0..count-1 on several threads at once: the calling thread and
// up to `threads`-1 helpers take the next index from a shared counter until none is left, so uneven
// items balance themselves. Returns when every call has returned. The function must be safe to call
// from several threads at once and must not throw. `threads` 0 means the machine's core count.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

template <class Fn>
void parallel_for(size_t count, size_t threads, Fn&& fn) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(threads, count);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) fn(i);
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads > 1 ? threads - 1 : 0);
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& h : helpers) h.join();
}

// Threads kept for many short runs of the same kind as parallel_for: starting and joining threads
// for every run costs more than a small run's work. run() is as parallel_for with this team's
// threads (the caller is one of them); one run at a time, from one thread at a time.
class parallel_team {
 public:
  explicit parallel_team(size_t threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    helpers_.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) helpers_.emplace_back([this] { serve(); });
  }
  parallel_team(const parallel_team&) = delete;
  parallel_team& operator=(const parallel_team&) = delete;
  ~parallel_team() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& h : helpers_) h.join();
  }
  size_t size() const { return helpers_.size() + 1; }

  template <class Fn>
  void run(size_t count, Fn&& fn) {
    if (count <= 1 || helpers_.empty()) {
      for (size_t i = 0; i < count; ++i) fn(i);
      return;
    }
    {
      std::lock_guard<std::mutex> l(m_);
      job_.fn = const_cast<void*>(static_cast<const void*>(&fn));
      job_.call = [](void* f, size_t i) { (*static_cast<std::remove_reference_t<Fn>*>(f))(i); };
      job_.count = count;
      next_.store(0, std::memory_order_relaxed);
      open_ = true;
      ++generation_;
    }
    wake_.notify_all();
    work(job_);
    // Every index is taken; helpers that joined may still be running theirs. Helpers that wake
    // later find the run closed and take nothing of it.
    std::unique_lock<std::mutex> l(m_);
    open_ = false;
    done_.wait(l, [this] { return active_ == 0; });
  }

 private:
  struct job {
    void* fn = nullptr;
    void (*call)(void*, size_t) = nullptr;
    size_t count = 0;
  };
  void work(const job& j) {
    for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < j.count;) j.call(j.fn, i);
  }
  void serve() {
    uint64_t seen = 0;
    for (;;) {
      job j;
      {
        std::unique_lock<std::mutex> l(m_);
        wake_.wait(l, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        if (!open_) continue;
        ++active_;
        j = job_;
      }
      work(j);
      std::lock_guard<std::mutex> l(m_);
      if (--active_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> helpers_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  job job_;  // the current run; written under m_ only while no helper is active
  std::atomic<size_t> next_{0};
  uint64_t generation_ = 0;
  size_t active_ = 0;  // helpers inside the current run
  bool open_ = false;
  bool stop_ = false;
};
