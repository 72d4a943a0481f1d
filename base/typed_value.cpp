/*
 * Converts tagged values between their own widths, 64-bit integers and doubles, and chooses the
 * type of an arithmetic result. Integers are widened on reading and cut to size on storing.
 * typed_value_result_type only names a type; typed_value_store_int can then put the result into
 * that width.
 */
#include "base/typed_value.h"

#include <cmath>

// Each case reads just its own member, so stale bytes above it do no harm: the byte 0xFF gives 255
// as tv_uint8 and -1 as tv_int8.
int64_t typed_value_int(const typed_value* v) {
  switch (v->type) {
    case tv_int64: return v->v.i64;
    case tv_uint32: return int64_t(v->v.u32);
    case tv_int32: return v->v.i32;
    case tv_uint16: return v->v.u16;
    case tv_int16: return v->v.i16;
    case tv_uint8: return v->v.u8;
    case tv_int8: return v->v.i8;
    default: return 0;
  }
}

// Only the low bits are kept: 300 stored as tv_uint8 becomes 44, and 200 as tv_int8 becomes -56.
bool typed_value_store_int(typed_value* v, uint32_t type, int64_t x) {
  switch (type) {
    case tv_int64: v->v.i64 = x; break;
    case tv_uint32: v->v.u32 = uint32_t(x); break;
    case tv_int32: v->v.i32 = int32_t(uint32_t(x)); break;
    case tv_uint16: v->v.u16 = uint16_t(x); break;
    case tv_int16: v->v.i16 = int16_t(uint16_t(x)); break;
    case tv_uint8: v->v.u8 = uint8_t(x); break;
    case tv_int8: v->v.i8 = int8_t(uint8_t(x)); break;
    default: return false;
  }
  v->type = type;
  return true;
}

bool typed_value_truth(const typed_value* v) {
  if (!v) return false;
  if (typed_value_is_integer(v->type)) return typed_value_int(v) != 0;
  if (v->type == tv_string) return true;
  if (v->type == tv_double) return v->v.d >= 5e-5 || v->v.d <= -5e-5;
  return false;
}

int64_t double_to_int64(double d) {
  // 2^63 is exact as a double; anything at or beyond it (or NaN) has no 64-bit value.
  if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return INT64_MIN;
  double whole = std::trunc(d);
  int64_t i = int64_t(whole);
  if (d - whole > 0.45555 && i != INT64_MAX) i++;
  return i;
}

// NaN and out-of-range values give 0, the low half of INT64_MIN.
uint32_t double_to_uint32(double d) { return uint32_t(uint64_t(double_to_int64(d))); }

int64_t variant_to_int64(const typed_value* v, bool* is_number) {
  bool number = v && typed_value_is_number(v->type);
  if (is_number) *is_number = number;
  if (!number) return 0;
  return v->type == tv_double ? double_to_int64(v->v.d) : typed_value_int(v);
}

uint32_t typed_value_result_type(uint32_t left_type, int64_t r) {
  switch (left_type) {
    case tv_int64: return tv_int64;
    case tv_uint8:
      // There is no lower bound, so 3 - 5 stays tv_uint8 and is stored as 254, while 200 + 100
      // moves on to tv_uint16.
      if (r <= 255) return tv_uint8;
      [[fallthrough]];
    case tv_uint16:
      if (r <= 65535) return tv_uint16;
      [[fallthrough]];
    case tv_uint32: return r <= 4294967295LL ? tv_uint32 : tv_int64;
    case tv_int8:
      if (r >= -128 && r <= 127) return tv_int8;
      [[fallthrough]];
    case tv_int16:
      if (r >= -32768 && r <= 32767) return tv_int16;
      [[fallthrough]];
    case tv_int32: return (r >= INT32_MIN && r <= INT32_MAX) ? tv_int32 : tv_int64;
    case tv_double:
    case tv_null:
    case tv_regex:
    case tv_varref: return left_type;
    default: return tv_notset;
  }
}
