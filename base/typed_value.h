// typed_value: the tagged value of the expression engine, of SNMP variables and of client options.
//
// A 32-bit type code and a 64-bit payload. Narrow integers occupy only their own width of the
// payload (the bytes above carry no meaning and are neither read nor cleared by operations on that
// type). Strings (7) and compiled regular expressions (10) hold a byte length/size and a pointer
// to storage the value does NOT own: a program block's text pool or a variable provider's storage;
// the value lives only as long as that storage. A string from a literal counts its terminating NUL
// in its length; strings from variables and captures need not have one.
//
// The value is a trivially copyable record; all functions here are pure and thread-safe.
#pragma once

#include <cstdint>

enum typed_value_type : uint32_t {
  tv_int64 = 0,
  tv_uint32 = 1,
  tv_int32 = 2,
  tv_uint16 = 3,
  tv_int16 = 4,
  tv_uint8 = 5,
  tv_int8 = 6,
  tv_string = 7,
  tv_double = 8,
  tv_null = 9,     // producers leave the number 1 in the low word
  tv_regex = 10,   // size of {header + compiled program}, pointer into a program block
  tv_varref = 11,  // a number only one compiler/executor subclass pair understands
  tv_notset = 12,  // never stored; the result-type rule answers it to fail an operation
};

struct typed_value {
  uint32_t type;
  uint32_t length;  // types 7 and 10: byte length / size; otherwise unused
  union {
    int64_t i64;
    uint64_t u64;
    uint32_t u32;
    int32_t i32;
    uint16_t u16;
    int16_t i16;
    uint8_t u8;
    int8_t i8;
    double d;
    const char* str;  // type 7
    const void* ptr;  // type 10
  } v;
};
static_assert(sizeof(typed_value) == 16);

inline typed_value typed_value_make(uint32_t type) {
  typed_value t{};
  t.type = type;
  return t;
}
inline typed_value tv_from_i64(int64_t x) { typed_value t = typed_value_make(tv_int64); t.v.i64 = x; return t; }
inline typed_value tv_from_u32(uint32_t x) { typed_value t = typed_value_make(tv_uint32); t.v.u32 = x; return t; }
inline typed_value tv_from_i32(int32_t x) { typed_value t = typed_value_make(tv_int32); t.v.i32 = x; return t; }
inline typed_value tv_from_u16(uint16_t x) { typed_value t = typed_value_make(tv_uint16); t.v.u16 = x; return t; }
inline typed_value tv_from_i16(int16_t x) { typed_value t = typed_value_make(tv_int16); t.v.i16 = x; return t; }
inline typed_value tv_from_u8(uint8_t x) { typed_value t = typed_value_make(tv_uint8); t.v.u8 = x; return t; }
inline typed_value tv_from_i8(int8_t x) { typed_value t = typed_value_make(tv_int8); t.v.i8 = x; return t; }
inline typed_value tv_from_double(double x) { typed_value t = typed_value_make(tv_double); t.v.d = x; return t; }
inline typed_value tv_make_null() { typed_value t = typed_value_make(tv_null); t.v.u32 = 1; return t; }
// A string over bytes the value does not own; length as stored (a literal's counts its NUL).
inline typed_value tv_from_bytes(const char* bytes, uint32_t length) {
  typed_value t = typed_value_make(tv_string);
  t.length = length;
  t.v.str = bytes;
  return t;
}

inline bool typed_value_is_integer(uint32_t type) { return type <= tv_int8; }
inline bool typed_value_is_number(uint32_t type) { return type <= tv_int8 || type == tv_double; }
inline bool typed_value_is_signed(uint32_t type) {
  return type == tv_int64 || type == tv_int32 || type == tv_int16 || type == tv_int8;
}

// An integer value (types 0-6) as 64 bits, extended by its own type: unsigned with zeros,
// signed with its sign. 0 for other types.
int64_t typed_value_int(const typed_value* v);
// Stores x in the width of an integer type (the bytes above that width are left alone) and sets
// the type. False (value unchanged) for a type that is no integer type.
bool typed_value_store_int(typed_value* v, uint32_t type, int64_t x);

// Truth: missing is false; an integer is true when not zero in its own width; a string is always
// true (even empty); a double is true when |x| >= 5e-5; every other type is false.
bool typed_value_truth(const typed_value* v);

// Double to integer: truncate toward zero, then add one when the part cut off exceeds 0.45555
// (2.5 -> 3, 2.45 -> 2, -2.7 -> -2: a negative value is never raised). NaN and values outside
// the 64-bit range give INT64_MIN, as the processor's conversion does.
int64_t double_to_int64(double d);
// The same rounding, answering the low 32 bits (counts and indexes).
uint32_t double_to_uint32(double d);

// Types 0-6 widened by their type, 8 by double_to_int64; *is_number true for those eight types.
// Missing values and every other type (a string is never read as a number) give 0, flag false.
int64_t variant_to_int64(const typed_value* v, bool* is_number = nullptr);

// Result type of integer arithmetic (* / % + - toi) from the left operand's type and the 64-bit
// result: unsigned left types wrap on negative results and widen on overflow; signed ones widen
// when the result leaves their range; 8-11 keep their type; anything else gives 12 (not set).
uint32_t typed_value_result_type(uint32_t left_type, int64_t result);
