// Doubles to integers toward zero without undefined behaviour: NaN gives 0 and values beyond the
// integer type's range give its nearest end. Values that come from requests ("nan", "inf", 1e300)
// pass through here wherever a design says "truncate".
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

template <class Int = int32_t>
constexpr Int trunc_clamp(double v) noexcept {
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// A double as a float, beyond the float range clamped to +-infinity (the conversion is undefined there).
constexpr float float_clamp(double v) noexcept {
  if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}
