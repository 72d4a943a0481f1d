// Runs one function over the indexes 0..count-1 on several threads at once: the calling thread and
// up to `threads`-1 helpers take the next index from a shared counter until none is left, so uneven
// items balance themselves. Returns when every call has returned. The function must be safe to call
// from several threads at once and must not throw. `threads` 0 means the machine's core count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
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
