// The short run of the benchmarks: with KX_BENCH_SHORT set in the environment (the CI's check that
// they still build and run), each benchmark runs one iteration over a small size; otherwise the
// full figures. Sizes and durations chosen at registration or at run time alike.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace kx_bench {

inline bool short_run() {
  static const bool on = [] {
    const char* v = std::getenv("KX_BENCH_SHORT");
    return v && *v && *v != '0';
  }();
  return on;
}

// The iteration count of a benchmark that fixes its own.
inline int64_t iterations(int64_t full) { return short_run() ? 1 : full; }

// A size or a duration: the full one, or the small one in a short run.
template <class T>
inline T sized(T full, T small) {
  return short_run() ? small : full;
}

}  // namespace kx_bench
