/*
 * Runs expressions from text to result and checks result types along with values, because the type
 * depends on the operands. Fixed tables cover the rules and their edges, with check for runs that
 * succeed and check_fails for programs that compile but fail when run. The second half holds a
 * reference evaluator, ref_value and the ref_ functions, which works without the engine. A
 * generator builds random text and its expected value side by side, and the last test compares the
 * two over thousands of expressions.
 */
#include "base/bp_exec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "bp_test_util.h"

namespace {

using bp_test::evaluation;
using bp_test::vars;

// An expected integer result. The value is stored as extended by its type, so a word with all bits
// set is 4294967295 for tv_uint32 but -1 for tv_int32.
struct expect_case {
  const char* text;
  uint32_t type;
  int64_t value;  // integers, compared by typed_value_int
};

// A failed ASSERT leaves only this helper, so the caller's loop goes on to its next row.
void check(const expect_case& c, const vars& v = {}) {
  evaluation e(c.text, v);
  ASSERT_TRUE(e.ran) << c.text << " " << e.message;
  EXPECT_EQ(e.value.type, c.type) << c.text;
  EXPECT_EQ(typed_value_int(&e.value), c.value) << c.text;
}

// Compilation is asserted first, so the failure is known to come from the run. A failed run must
// leave an unsigned 0 as its result, not a half-computed value.
void check_fails(const char* text, const vars& v = {}) {
  evaluation e(text, v);
  ASSERT_TRUE(e.compiled) << text;
  EXPECT_FALSE(e.ran) << text;
  EXPECT_EQ(e.value.type, tv_uint32) << text;
  EXPECT_EQ(e.value.v.u32, 0u) << text;
}

// Variables bring in the 8- and 16-bit types, which literals never have. $str has length 5 without
// a NUL, whereas a string literal counts its NUL.
const vars kVars = {
    {"$u8", tv_from_u8(200)},    {"$u8_5", tv_from_u8(5)},      {"$u8_0", tv_from_u8(0)},
    {"$i32max", tv_from_i32(2147483647)}, {"$u16max", tv_from_u16(65535)}, {"$i64m1", tv_from_i64(-1)},
    {"$str", tv_from_bytes("HeLLo", 5)},  {"$i8", tv_from_i8(-128)},       {"$i16", tv_from_i16(-2)},
};

TEST(BpExec, Arithmetic) {
  // Integers are computed in 64 bits, and the left operand decides where the result type starts.
  // $u8 + 100 is 300, too big for uint8, so it becomes uint16; $i8 - 1 is -129 and becomes int16.
  // A negative result does not widen an unsigned type but wraps in it: $u8_5 - 10 is -5, stored as
  // 251.
  expect_case cases[] = {
      {"7 / 2", tv_uint32, 3},
      {"-7 / 2", tv_int32, -3},
      {"-7 % 2", tv_int32, -1},
      {"10 - 2 * 3 - 1", tv_uint32, 5},  // the grouping rule: 10 - ((2 * 3) - 1)
      {"( 10 - 2 * 3 ) - 1", tv_uint32, 3},
      {"$u8 + 100", tv_uint16, 300},
      {"$u8_5 - 10", tv_uint8, 251},
      {"$i32max + 1", tv_int64, 2147483648LL},
      {"$u16max + 1", tv_uint32, 65536},
      {"$i8 - 1", tv_int16, -129},
      {"1 - 2", tv_uint32, 4294967295LL},  // unsigned left operands wrap
      {"4294967294 + 5", tv_int64, 4294967299LL},
      {"0x7fffffffffffffff + 1", tv_int64, INT64_MIN},
      {"-9223372036854775808 / -1", tv_int64, INT64_MIN},  // wraps instead of trapping
      {"-9223372036854775808 % -1", tv_int64, 0},
      {"toi( 7 )", tv_uint32, 7},
  };
  for (auto& c : cases) check(c, kVars);
  // One double operand is enough to make the whole operation a double one, so this gives 3.5 where
  // 7 / 2 gives 3.
  evaluation d("7.0 / 2");
  ASSERT_TRUE(d.ran);
  EXPECT_EQ(d.value.type, tv_double);
  EXPECT_EQ(d.value.v.d, 3.5);
  evaluation m("7.5 % 2");
  ASSERT_TRUE(m.ran);
  EXPECT_EQ(m.value.v.d, 1.5);
  evaluation mix("1 + 0.5");
  EXPECT_EQ(mix.value.type, tv_double);
  EXPECT_EQ(mix.value.v.d, 1.5);
  // A double divisor closer to zero than 0.00005 counts as zero, so 0.00001 and 0.00004 both fail.
  // Strings take no part in arithmetic, and toi refuses a double.
  for (const char* f : {"1 / 0", "1 % 0", "1.5 % 0.00001", "1.5 / 0.00004", "1 + \"a\"", "\"a\" + 1", "\"a\" * \"b\"",
                        "toi( 2.5 )"})
    check_fails(f);
}

TEST(BpExec, Comparisons) {
  // Doubles are equal when they differ by less than 0.00005: 1.00001 equals 1, but 1.0001 does
  // not. Integers compare by their signed value whatever their types, so 4294967294 > -1 holds.
  // String equality ignores case.
  expect_case cases[] = {
      {"1.00001 == 1", tv_uint32, 1},  {"1.0001 == 1", tv_uint32, 0},  {"1.0001 != 1", tv_uint32, 1},
      {"1.00001 != 1", tv_uint32, 0},  {"-1 < 1", tv_uint32, 1},       {"4294967294 > -1", tv_uint32, 1},
      {"$i64m1 < 0", tv_uint32, 1},    {"2 <= 2.00001", tv_uint32, 1}, {"3 >= 3", tv_uint32, 1},
      {"\"abc\" == \"ABC\"", tv_uint32, 1}, {"\"abc\" != \"abd\"", tv_uint32, 1},
      {"\"hello\" == $str", tv_uint32, 1},  // literal with its NUL against a variable without
      {"\"hell\" == $str", tv_uint32, 0},
      {"\"\" == \"\"", tv_uint32, 1},
      {"$str < 1", tv_uint32, 1},       // a string left operand counts as 0 against an integer
      {"$str == 0", tv_uint32, 1},
  };
  for (auto& c : cases) check(c, kVars);
  // The rule that a string counts as 0 covers a left string against an integer only; a double on
  // the right, or a string on the right of an integer, fails the run.
  for (const char* f : {"$str < 1.5", "1 < $str", "1 == \"1\""}) check_fails(f, kVars);
}

// For the bit operators the right operand is extended with zeros from its own width. In
// 0x123456789 & -1 the mask is therefore 0xFFFFFFFF, and the top digit is lost.
TEST(BpExec, ShiftsAndBits) {
  // Types up to 32 bits take the count modulo 32, so 1 << 40 is 1 << 8, or 256, and the result is
  // cut to the left type: 200 << 1 is 400, of which uint8 keeps 144. A 64-bit value does not
  // reduce the count: from 64 on, a left shift gives 0 and a right shift gives the sign. A double
  // on the left is rounded to int64 first, so 2.6 << 1 is 3 << 1.
  expect_case cases[] = {
      {"-1 >> 1", tv_int32, 2147483647},  // narrow values shift in zeros
      {"$i64m1 >> 1", tv_int64, -1},
      {"$i64m1 >> 64", tv_int64, -1},
      {"1 << 40", tv_uint32, 256},        // the count is taken modulo 32
      {"1 << 31", tv_uint32, 2147483648LL},
      {"$u8 << 1", tv_uint8, 144},
      {"$u8 << 8", tv_uint8, 0},
      {"0x1 << 63", tv_int64, INT64_MIN},
      {"0x1 << 64", tv_int64, 0},
      {"2.6 << 1", tv_int64, 6},
      {"8 >> 1.5", tv_uint32, 2},         // a double count is rounded: 1.5 -> 2
      {"0x123456789 & -1", tv_int64, 0x23456789},
      {"$i8 | 1", tv_int8, -127},
      {"$i16 & 0xff", tv_int16, 0xfe},
      {"6 ^ 3", tv_uint32, 5},
      {"2.6 | 0", tv_int64, 3},
      {"~ $u8_0", tv_uint8, 255},
      {"~ 0", tv_uint32, 4294967295LL},
      {"~ 1.5", tv_int64, -3},
      {"! 0.3", tv_uint32, 1},
      {"! 0.5", tv_uint32, 0},
      {"! $u8_0", tv_uint32, 1},
  };
  for (auto& c : cases) check(c, kVars);
  // Strings are refused on either side here, unlike with && and ||.
  for (const char* f : {"\"a\" << 1", "1 << \"a\"", "\"a\" & 1", "1 | \"a\"", "~ \"a\"", "! \"a\""}) check_fails(f);
}

TEST(BpExec, BooleansNeverFail) {
  // A string is true even when empty, and a double is true from 0.00005 away from zero. The result
  // is 1 or 0, never the operand itself: 0 || 2 gives 1.
  expect_case cases[] = {
      {"\"\" && 1", tv_uint32, 1},      {"0.00004 || 0", tv_uint32, 0}, {"-0.00005 && 1", tv_uint32, 1},
      {"$u8 && 0", tv_uint32, 0},       {"0 || 2", tv_uint32, 1},
      {"$a && ! $b || $c", tv_uint32, 0},  // $a && (! $b || $c) with $a false
  };
  vars v = kVars;
  v["$a"] = tv_from_u32(0);
  v["$b"] = tv_from_u32(1);
  v["$c"] = tv_from_u32(1);
  for (auto& c : cases) check(c, v);
}

TEST(BpExec, Toi) {
  // The text gets its type by range, much as a literal does: 12 is uint32, -5 is int32 and
  // 4294967296 needs int64.
  expect_case cases[] = {
      {"toi( \"12\" )", tv_uint32, 12},
      {"toi( \"-5\" )", tv_int32, -5},
      {"toi( \"4294967296\" )", tv_int64, 4294967296LL},
      {"toi( \"-2147483649\" )", tv_int64, -2147483649LL},
      {"toi( $str ) == 0", tv_uint32, 1},  // null, and a non-number left operand counts as 0
  };
  for (auto& c : cases) check(c, kVars);
  // Text that is not a number from end to end gives null, and the run still counts as a success.
  for (const char* t : {"toi( \"5x\" )", "toi( \"\" )", "toi( \"-\" )"}) {
    evaluation e(t);
    ASSERT_TRUE(e.ran) << t;
    EXPECT_EQ(e.value.type, tv_null) << t;
  }
}

TEST(BpExec, Regex) {
  // Index 0 is the whole match and 1 the first group.
  evaluation g("rxget( \"b(c+)\" , 1 , \"abccd\" )");
  ASSERT_TRUE(g.ran);
  EXPECT_EQ(g.value.type, tv_string);
  EXPECT_EQ(g.text(), "cc");
  evaluation whole("rxget( \"b(c+)\" , 0 , \"abccd\" )");
  EXPECT_EQ(whole.text(), "bcc");
  // An index past the last group gives null, not a failed run.
  evaluation beyond("rxget( \"b(c+)\" , 2 , \"abccd\" )");
  ASSERT_TRUE(beyond.ran);
  EXPECT_EQ(beyond.value.type, tv_null);
  // The pattern matches through its second branch, so group 1 exists but took no part.
  evaluation unused("rxget( \"(a)|b\" , 1 , \"b\" )");
  ASSERT_TRUE(unused.ran);
  EXPECT_EQ(unused.value.type, tv_null);
  evaluation nomatch("rxget( \"z\" , 0 , \"b\" )");
  EXPECT_EQ(nomatch.value.type, tv_null);
  evaluation onvar("rxget( \"l+\" , 0 , $str ) == \"ll\"", kVars);
  EXPECT_EQ(onvar.value.v.u32, 0u);  // "LL" in "HeLLo": the pattern is case-sensitive
  // The regex needs the capital L to match, but == ignores case, so the captured LL equals ll.
  evaluation cap("rxget( \"L+\" , 0 , $str ) == \"ll\"", kVars);
  ASSERT_TRUE(cap.ran);
  EXPECT_EQ(cap.value.v.u32, 1u);

  // rxis searches anywhere in the subject unless the pattern is anchored. The \d row uses a raw
  // string, which keeps the backslash for the regex.
  expect_case is[] = {
      {"rxis( \"c$\" , \"abc\" )", tv_uint32, 1},  // the literal's NUL is not searched
      {"rxis( \"^a\" , \"abc\" )", tv_uint32, 1},
      {"rxis( \"x\" , \"abc\" )", tv_uint32, 0},
      {"rxis( @\"\\d+\" , \"a12\" )", tv_uint32, 1},
      {"rxis( \"a{2\" , \"a{2\" )", tv_uint32, 0},  // a pattern that failed to compile matches nothing
      {"rxis( \"L\" , $str ) && 1", tv_uint32, 1},
  };
  for (auto& c : is) check(c, kVars);
  // The subject must be a string; a number is not converted.
  check_fails("rxis( \"a\" , 1 )");
  check_fails("rxget( \"a\" , 0 , 5 )");
}

TEST(BpExec, ProgramsAndExecutorsMustMatch) {
  // A generic program does not run on a plain executor; a plain one runs anywhere, but its rxis fails.
  evaluation gen("1 + 2");
  // The starting value differs from the expected one in type and number, so the checks below prove
  // that a refused run overwrites it.
  typed_value out = tv_from_i64(77);
  bp_exec_base plain;
  EXPECT_FALSE(plain.run(gen.program(), &out));
  EXPECT_EQ(out.type, tv_uint32);
  EXPECT_EQ(out.v.u32, 0u);
  // The result pointer may be null when the program is refused.
  EXPECT_FALSE(plain.run(gen.program(), nullptr));
  evaluation base("1 + 2", {}, false);
  ASSERT_TRUE(base.compiled);
  ASSERT_TRUE(plain.run(base.program(), &out));
  EXPECT_EQ(out.v.u32, 3u);
  bp_exec_generic generic;
  // The block just ran on another executor and gives the same answer here, so a run neither ties
  // it to an executor nor uses it up.
  ASSERT_TRUE(generic.run(base.program(), &out));
  EXPECT_EQ(out.v.u32, 3u);
  // The plain compiler leaves the pattern as a string, and even the generic executor's counterpart
  // in this evaluation has no compiled regex to run, so rxis fails.
  evaluation rx("rxis( \"a\" , \"a\" )", {}, false);
  ASSERT_TRUE(rx.compiled);
  EXPECT_FALSE(rx.ran);
  EXPECT_FALSE(generic.run(nullptr, &out));
}

TEST(BpExec, VariablesAndReruns) {
  // An unknown variable is found out only when the program is run.
  evaluation missing("$nope + 1", {});
  ASSERT_TRUE(missing.compiled);
  EXPECT_FALSE(missing.ran);
  EXPECT_EQ(missing.value.type, tv_uint32);
  EXPECT_EQ(missing.value.v.u32, 0u);
  // A program runs any number of times and sees fresh variable values each time.
  evaluation e("$x * 2", {{"$x", tv_from_u32(4)}});
  ASSERT_TRUE(e.ran);
  EXPECT_EQ(e.value.v.u32, 8u);
  // A second executor runs the block that e compiled. It needs the name list of that same
  // compiler, because the references in the constants are resolved through it.
  bp_test::var_exec ex;
  auto* vc = static_cast<bp_test::var_comp*>(e.comp.get());
  // The variable changes from uint32 to double, and the result type follows without compiling
  // again. The executor holds a pointer to this map, so the map must live until the run is over.
  vars now = {{"$x", tv_from_double(1.25)}};
  ex.names = &vc->names;
  ex.values = &now;
  typed_value out;
  ASSERT_TRUE(ex.run(e.program(), &out));
  EXPECT_EQ(out.type, tv_double);
  EXPECT_EQ(out.v.d, 2.5);
}

// ---------------------------------------------------------------------------------------------
// Random fully parenthesised expressions against an evaluator written from the rules alone.

struct ref_value {
  // Once false, the other fields mean nothing, and the failure is passed up through every
  // enclosing operator.
  bool ok = true;
  uint32_t type = tv_uint32;
  int64_t i = 0;  // integers: the value extended by its type
  double d = 0;
};

// Cuts x to the width of type t and extends it back by that type's sign rule: -5 as type 5 is 251,
// and 200 as type 6 is -56. The numbers are the engine's type tags, where 0 is int64, odd ones are
// unsigned and the other even ones signed.
int64_t canonical(uint32_t t, int64_t x) {
  switch (t) {
    case 1: return int64_t(uint32_t(x));
    case 2: return int32_t(uint32_t(x));
    case 3: return uint16_t(x);
    case 4: return int16_t(uint16_t(x));
    case 5: return uint8_t(x);
    case 6: return int8_t(uint8_t(x));
    default: return x;
  }
}
bool ref_int(uint32_t t) { return t <= 6; }
int ref_width(uint32_t t) { return t == 0 ? 64 : (t <= 2 ? 32 : (t <= 4 ? 16 : 8)); }
uint64_t low_bits(const ref_value& v) {
  int w = ref_width(v.type);
  // The 64-bit case is handled apart because shifting by 64 is undefined. Narrow values come out
  // extended with zeros: an int8 of -128 gives 0x80.
  return w == 64 ? uint64_t(v.i) : (uint64_t(v.i) & ((uint64_t(1) << w) - 1));
}
// Adds one when the fraction is above 0.45555, so 2.6 gives 3 and 2.4 gives 2. A negative fraction
// never passes the test, so -2.6 gives -2.
int64_t ref_round(double d) {
  double t = std::trunc(d);
  return int64_t(t) + ((d - t) > 0.45555 ? 1 : 0);
}
double ref_double(const ref_value& v) { return v.type == tv_double ? v.d : double(v.i); }
// Doubles are not rounded here, unlike in the ! operator: 0.3 is true for &&, yet ! 0.3 is 1.
bool ref_truth(const ref_value& v) {
  return ref_int(v.type) ? v.i != 0 : std::fabs(v.d) >= 5e-5;
}

// Unsigned types climb 8 -> 16 -> 32 -> 64 while the value is above the range (negatives stay);
// signed types climb while it is outside.
uint32_t ref_result_type(uint32_t left, int64_t r) {
  static const uint32_t unsigned_chain[] = {5, 3, 1, 0};
  static const uint32_t signed_chain[] = {6, 4, 2, 0};
  static const int64_t umax[] = {255, 65535, 4294967295LL};
  static const int64_t smax[] = {127, 32767, 2147483647LL};
  // int64 is the last step of both chains, so it stays as it is whatever the result.
  if (left == 0) return 0;
  bool is_unsigned = left == 1 || left == 3 || left == 5;
  const uint32_t* chain = is_unsigned ? unsigned_chain : signed_chain;
  // The search starts at the left operand's own type, so a result never gets narrower: a uint32
  // left operand giving 5 stays uint32.
  int k = 0;
  while (chain[k] != left) k++;
  for (; k < 3; k++) {
    // The unsigned test has no lower bound. With a uint8 on the left, 300 moves on to uint16,
    // while -5 stays and is later cut to 251 by make_int.
    if (is_unsigned ? r <= umax[k] : (r >= -smax[k] - 1 && r <= smax[k])) return chain[k];
  }
  return 0;
}

ref_value fail_value() {
  ref_value v;
  v.ok = false;
  return v;
}
ref_value make_int(uint32_t t, int64_t x) {
  ref_value v;
  v.type = t;
  // Storing the extended form is what lets later comparisons and truth tests use i directly,
  // without looking at the type.
  v.i = canonical(t, x);
  return v;
}
ref_value make_double(double d) {
  ref_value v;
  v.type = tv_double;
  v.d = d;
  return v;
}

ref_value ref_binary(const std::string& op, const ref_value& l, const ref_value& r) {
  // This holds for && and || too: there is no short circuit, so ( 0 && ( 1 / 0 ) ) fails as a
  // whole.
  if (!l.ok || !r.ok) return fail_value();
  bool ints = ref_int(l.type) && ref_int(r.type);
  if (op == "+" || op == "-" || op == "*" || op == "/" || op == "%") {
    if (ints) {
      // Unsigned arithmetic gives the wanted wrap; the same overflow on signed values would be
      // undefined.
      uint64_t a = uint64_t(l.i), b = uint64_t(r.i);
      uint64_t res;
      if (op == "+") res = a + b;
      else if (op == "-") res = a - b;
      else if (op == "*") res = a * b;
      else {
        if (b == 0) return fail_value();
        // INT64_MIN / -1 is 2^63, which does not fit in int64. In 128 bits the division is
        // defined, and the cast back wraps it to INT64_MIN.
        __int128 q = op == "/" ? __int128(l.i) / __int128(r.i) : __int128(l.i) % __int128(r.i);
        res = uint64_t(q);
      }
      int64_t s = int64_t(res);
      // The type is chosen from the result after the 64-bit wrap, not from the exact mathematical
      // one.
      return make_int(ref_result_type(l.type, s), s);
    }
    double a = ref_double(l), b = ref_double(r);
    if ((op == "/" || op == "%") && std::fabs(b) < 5e-5) return fail_value();
    if (op == "+") return make_double(a + b);
    if (op == "-") return make_double(a - b);
    if (op == "*") return make_double(a * b);
    if (op == "/") return make_double(a / b);
    return make_double(std::fmod(a, b));
  }
  if (op == "<" || op == "<=" || op == ">" || op == ">=" || op == "==" || op == "!=") {
    bool res;
    if (ints) {
      // Both values are already extended by their types, so one signed comparison serves all mixes
      // of signed and unsigned.
      res = op == "<" ? l.i < r.i : op == "<=" ? l.i <= r.i : op == ">" ? l.i > r.i
          : op == ">=" ? l.i >= r.i : op == "==" ? l.i == r.i : l.i != r.i;
    } else {
      // Only == and != use the tolerance; the order operators compare exactly. Writing != as the
      // negation of == also settles NaN, which is unequal to everything.
      double a = ref_double(l), b = ref_double(r);
      res = op == "<" ? a < b : op == "<=" ? a <= b : op == ">" ? a > b : op == ">=" ? a >= b
          : op == "==" ? std::fabs(a - b) < 5e-5 : !(std::fabs(a - b) < 5e-5);
    }
    return make_int(1, res);
  }
  if (op == "&&") return make_int(1, ref_truth(l) && ref_truth(r));
  if (op == "||") return make_int(1, ref_truth(l) || ref_truth(r));
  if (op == "<<" || op == ">>") {
    // 8- and 16-bit counts are extended with zeros, so an int8 of -1 counts as 255. A 64-bit count
    // is cut to its low 32 bits.
    uint32_t count = r.type == tv_double ? uint32_t(ref_round(r.d))
                     : ref_width(r.type) >= 32 ? uint32_t(r.i) : uint32_t(low_bits(r));
    if (l.type == 0 || l.type == tv_double) {
      // Counts of 64 and more are decided by hand because C++ leaves such shifts undefined.
      int64_t x = l.type == 0 ? l.i : ref_round(l.d);
      int64_t res = op == "<<" ? (count >= 64 ? 0 : int64_t(uint64_t(x) << count))
                               : (count >= 64 ? (x < 0 ? -1 : 0) : x >> count);
      return make_int(0, res);
    }
    // The left value enters with zeros above its width, so a right shift brings in zeros even for
    // signed types: an int32 of -1 shifted by 1 gives 2147483647.
    uint64_t x = low_bits(l);
    count %= 32;
    return make_int(l.type, int64_t(op == "<<" ? x << count : x >> count));
  }
  // & ^ |
  uint64_t mask = r.type == tv_double ? uint64_t(ref_round(r.d)) : low_bits(r);
  uint64_t x = l.type == tv_double ? uint64_t(ref_round(l.d)) : low_bits(l);
  // The result keeps the left operand's type, whatever the right one is; a double on the left
  // turns into int64.
  uint32_t t = l.type == tv_double ? 0 : l.type;
  uint64_t res = op == "&" ? (x & mask) : op == "^" ? (x ^ mask) : (x | mask);
  return make_int(t, int64_t(res));
}

ref_value ref_unary(const std::string& op, const ref_value& v) {
  if (!v.ok) return fail_value();
  // Strings never occur in generated text, so toi either hands an integer through unchanged or
  // fails on a double.
  if (op == "toi") return v.type == tv_double ? fail_value() : v;
  if (op == "!") return make_int(1, (v.type == tv_double ? ref_round(v.d) : v.i) == 0);
  if (v.type == tv_double) return make_int(0, ~ref_round(v.d));  // ~
  // make_int cuts the complement to the operand's width, so ~ on a uint8 of 0 gives 255.
  return make_int(v.type, ~v.i);
}

// Each call that returns text also fills in the value that text must have. The fixed seed makes
// every run test the same expressions, so a failure can be repeated.
struct generator {
  std::mt19937_64 rng{20261215};
  vars variables;
  std::map<std::string, ref_value> ref_vars;

  uint64_t pick(uint64_t n) { return rng() % n; }

  int64_t interesting() {
    static const int64_t edges[] = {0, 1, 2, 3, 7, 31, 32, 63, 64, 127, 128, 255, 256, 32767, 65535, 65536,
                                    2147483647LL, -1, -2, -128, -129, -32768, 4294967294LL};
    // One time in three a random number is used; the random shift spreads it over all magnitudes,
    // where unshifted ones would nearly all be huge. Otherwise a value at or near a type limit or
    // shift width is taken.
    if (pick(3) == 0) return int64_t(rng()) >> pick(64);
    return edges[pick(sizeof edges / sizeof edges[0])];
  }

  generator() {
    // 24 variables over eight types give three of each, so $v0, $v8 and $v16 are all int64.
    const uint32_t types[] = {0, 1, 2, 3, 4, 5, 6, 8};
    for (int k = 0; k < 24; k++) {
      uint32_t t = types[k % 8];
      std::string name = "$v" + std::to_string(k);
      typed_value tv = typed_value_make(t);
      ref_value rv;
      if (t == tv_double) {
        // Dividing by 8 keeps the value exact in binary.
        double d = double(interesting() % 100000) / 8.0;
        tv.v.d = d;
        rv = make_double(d);
      } else {
        int64_t x = interesting();
        tv.v.u64 = rng();  // garbage above the width must not matter
        typed_value_store_int(&tv, t, x);
        rv = make_int(t, x);
      }
      variables[name] = tv;
      ref_vars[name] = rv;
    }
  }

  std::string leaf(ref_value* out) {
    switch (pick(4)) {
      case 0: {  // decimal literal: type by range
        int64_t x = interesting();
        if (x == INT64_MIN) x = 0;
        *out = make_int(x >= 0 && x < 4294967295LL ? 1 : (x < 0 && x >= -2147483648LL ? 2 : 0), x);
        // The range test above repeats the compiler's rule for literals, including that 4294967295
        // is already int64.
        return std::to_string(x);
      }
      case 1: {
        char buf[32];
        // Steps of 1/64 need exactly six decimals, so the text holds the value in full. Reading
        // the buffer back gives the number the lexer should see.
        double d = double(int64_t(pick(20001)) - 10000) / 64.0;
        std::snprintf(buf, sizeof buf, "%.6f", d);
        *out = make_double(std::strtod(buf, nullptr));
        return buf;
      }
      case 2: {
        uint64_t x = rng() >> pick(64);
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(x));
        *out = make_int(0, int64_t(x));
        return buf;
      }
      default: {
        // The 24 must agree with the loop in the constructor; a name beyond it would have no value
        // to expect.
        std::string name = "$v" + std::to_string(pick(24));
        *out = ref_vars[name];
        return name;
      }
    }
  }

  std::string expr(int depth, ref_value* out) {
    // Depth 0 forces a leaf, so the recursion ends; the early leaves above that give trees of
    // uneven shape.
    if (depth == 0 || pick(4) == 0) return leaf(out);
    static const char* const binary[] = {"*", "/", "%", "+", "-", "<<", ">>", "<", "<=", ">", ">=",
                                         "==", "!=", "&", "^", "|", "&&", "||"};
    static const char* const unary[] = {"~", "!", "toi"};
    if (pick(6) == 0) {
      std::string op = unary[pick(3)];
      ref_value v;
      std::string inner = expr(depth - 1, &v);
      *out = ref_unary(op, v);
      return op == "toi" ? "toi( " + inner + " )" : "( " + op + " " + inner + " )";
    }
    std::string op = binary[pick(sizeof binary / sizeof binary[0])];
    ref_value l, r;
    // The two sides are built in separate statements, which fixes the order of the random draws
    // and keeps the sequence repeatable.
    std::string a = expr(depth - 1, &l);
    std::string b = expr(depth - 1, &r);
    *out = ref_binary(op, l, r);
    // Full parentheses take the engine's grouping rule out of play, so the reference needs no
    // precedence. The blanks matter, because the lexer refuses an operator written against its
    // operands.
    return "( " + a + " " + op + " " + b + " )";
  }
};

TEST(BpExec, RandomExpressionsMatchReference) {
  generator g;
  int failures = 0, succeeded = 0, doubles = 0;
  // Ten failures end the loop, so a broken rule does not flood the log.
  for (int n = 0; n < 4000 && failures < 10; n++) {
    ref_value want;
    std::string text = g.expr(1 + int(g.pick(5)), &want);
    evaluation e(text.c_str(), g.variables);
    // Every generated text is valid, so the expected failures, such as a zero divisor, must come
    // from the run and not from the compiler.
    ASSERT_TRUE(e.compiled) << text << " " << e.message;
    // When both sides fail they agree, and there is no value to compare.
    bool same = e.ran == want.ok;
    if (same && want.ok) {
      same = e.value.type == want.type;
      // Doubles are compared bit by bit, which tells 0.0 from -0.0; any two NaNs count as equal.
      if (same && want.type == tv_double)
        same = std::memcmp(&e.value.v.d, &want.d, sizeof(double)) == 0 || (std::isnan(want.d) && std::isnan(e.value.v.d));
      else if (same)
        same = typed_value_int(&e.value) == want.i;
    }
    if (!same) {
      failures++;
      ADD_FAILURE() << text << "\n engine: ran=" << e.ran << " type=" << e.value.type
                    << " int=" << typed_value_int(&e.value) << " d=" << e.value.v.d
                    << "\n reference: ok=" << want.ok << " type=" << want.type << " int=" << want.i
                    << " d=" << want.d;
    }
    if (want.ok) succeeded++;
    if (want.ok && want.type == tv_double) doubles++;
  }
  // The generator must exercise both outcomes and both number kinds.
  EXPECT_GT(succeeded, 1000);
  EXPECT_GT(doubles, 100);
}

}  // namespace
