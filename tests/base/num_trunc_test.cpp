// Doubles to integers and floats without undefined conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/num_trunc.h"

TEST(NumTrunc, ClampsAndMapsNanToZero) {
  const double inf = std::numeric_limits<double>::infinity();
  struct { double in; int32_t out; } cases[] = {
      {2.9, 2}, {-2.9, -2}, {0.0, 0}, {std::nan(""), 0}, {inf, INT32_MAX}, {-inf, INT32_MIN},
      {1e300, INT32_MAX}, {-1e300, INT32_MIN}, {2147483647.5, INT32_MAX}, {-2147483648.7, INT32_MIN},
  };
  for (auto c : cases) EXPECT_EQ(trunc_clamp(c.in), c.out) << c.in;
  EXPECT_EQ(trunc_clamp<int16_t>(40000.0), INT16_MAX);
  EXPECT_EQ(trunc_clamp<int64_t>(1e19), INT64_MAX);
  EXPECT_EQ(float_clamp(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(float_clamp(-1e300), -std::numeric_limits<float>::infinity());
}
