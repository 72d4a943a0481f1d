/*
 * Pins down how typed values turn into numbers and truth values, and which integer type holds the
 * result of an operation. Most cases sit on either side of a limit, so a changed threshold or
 * width shows at once.
 */
#include "base/typed_value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(TypedValue, DoubleToIntegerRounding) {
  // Positive fractions here go up from somewhere between .4555 and .4556, not from one half, while
  // negative ones are cut off: -2.7 gives -2. NaN and values beyond 64 bits give INT64_MIN.
  struct { double d; int64_t want; } cases[] = {
      {2.5, 3}, {2.45, 2}, {2.4556, 3}, {2.4555, 2}, {-2.7, -2}, {-2.2, -2}, {0.0, 0},
      {0.46, 1}, {-0.9, 0}, {1e18 + 0.0, 1000000000000000000LL},
      {NAN, INT64_MIN}, {1e300, INT64_MIN}, {-1e300, INT64_MIN},
  };
  for (auto& c : cases) EXPECT_EQ(double_to_int64(c.d), c.want) << c.d;
  // Rounds up to 4294967297 and keeps the low 32 bits, which leaves 1.
  EXPECT_EQ(double_to_uint32(4294967296.5), 1u);
  EXPECT_EQ(double_to_uint32(7.6), 8u);
}

bool truth(typed_value v) { return typed_value_truth(&v); }

TEST(TypedValue, Truth) {
  EXPECT_FALSE(typed_value_truth(nullptr));
  EXPECT_TRUE(truth(tv_from_bytes("", 0)));
  EXPECT_TRUE(truth(tv_from_double(5e-5)));
  EXPECT_TRUE(truth(tv_from_double(-5e-5)));
  EXPECT_FALSE(truth(tv_from_double(4.9e-5)));
  EXPECT_FALSE(truth(tv_from_double(-4.9e-5)));
  EXPECT_FALSE(truth(tv_make_null()));
  // Only the type's own width counts: garbage above it is ignored.
  typed_value v = tv_from_i64(0x100);
  // 0x100 has a zero low byte, so it is false as tv_uint8 but 256, and true, as tv_uint16.
  v.type = tv_uint8;
  EXPECT_FALSE(typed_value_truth(&v));
  v.type = tv_uint16;
  EXPECT_TRUE(typed_value_truth(&v));
  for (uint32_t t : {tv_regex, tv_varref, tv_notset}) {
    typed_value o = typed_value_make(t);
    o.v.u64 = 1;
    EXPECT_FALSE(typed_value_truth(&o));
  }
}

TEST(TypedValue, VariantToInt64) {
  bool num = true;
  EXPECT_EQ(variant_to_int64(nullptr, &num), 0);
  EXPECT_FALSE(num);
  // Text is not parsed, even when it is all digits: the result is 0 and num turns false.
  typed_value s = tv_from_bytes("12", 3);
  EXPECT_EQ(variant_to_int64(&s, &num), 0);
  EXPECT_FALSE(num);
  typed_value v{};
  v.v.u64 = 0xFFFFFFFFFFFFFFFFull;
  struct { uint32_t type; int64_t want; } cases[] = {
      {tv_int64, -1}, {tv_uint32, 4294967295LL}, {tv_int32, -1}, {tv_uint16, 65535},
      {tv_int16, -1}, {tv_uint8, 255}, {tv_int8, -1},
  };
  for (auto& c : cases) {
    v.type = c.type;
    EXPECT_EQ(variant_to_int64(&v, &num), c.want) << c.type;
    EXPECT_TRUE(num);
  }
  typed_value d = tv_from_double(-2.7);
  EXPECT_EQ(variant_to_int64(&d), -2);
}

TEST(TypedValue, ResultType) {
  // The left type stays while r fits and otherwise widens: 300 takes tv_uint8 to tv_uint16. A
  // negative r leaves tv_uint8 as it is.
  struct { uint32_t left; int64_t r; uint32_t want; } cases[] = {
      {tv_uint8, 251, tv_uint8}, {tv_uint8, -5, tv_uint8}, {tv_uint8, 300, tv_uint16},
      {tv_uint8, 70000, tv_uint32}, {tv_uint8, 5000000000LL, tv_int64},
      {tv_uint16, 65536, tv_uint32}, {tv_uint32, 4294967295LL, tv_uint32}, {tv_uint32, 4294967296LL, tv_int64},
      {tv_int32, 2147483648LL, tv_int64}, {tv_int32, -2147483648LL, tv_int32},
      {tv_int8, -129, tv_int16}, {tv_int16, 40000, tv_int32}, {tv_int8, 100000, tv_int32},
      {tv_int64, 1, tv_int64}, {tv_double, 1, tv_double}, {tv_varref, 1, tv_varref},
      {tv_string, 1, tv_notset}, {99, 1, tv_notset},
  };
  for (auto& c : cases) EXPECT_EQ(typed_value_result_type(c.left, c.r), c.want) << c.left << " " << c.r;
  // Starting from all ones makes any overwritten upper byte visible.
  typed_value v = tv_from_i64(-1);
  ASSERT_TRUE(typed_value_store_int(&v, tv_uint8, 251));
  EXPECT_EQ(v.v.u8, 251);
  EXPECT_EQ(v.v.u64 >> 8, 0xFFFFFFFFFFFFFFull);  // bytes above the width are left alone
  EXPECT_FALSE(typed_value_store_int(&v, tv_double, 1));
}

}  // namespace
