/*
 * Compiles small expressions and reads the resulting program block directly: constant table,
 * opcode words, text pool and header counters. An evaluation takes source text through parsing,
 * compiling and running, and keeps a separate flag for each stage, so a test can show that a text
 * passed the parser and was turned down by the compiler. The size tests also run an accepted
 * program, to prove that a large input still gives the right sum.
 */
#include "base/bp_comp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/regex.h"
#include "bp_test_util.h"

namespace {

using bp_test::evaluation;

// Copies the opcode words so that a whole stream can be compared at once. The const_cast only
// serves to call code(); nothing is written through the pointer.
std::vector<uint16_t> code_of(const bp_program* p) {
  const uint16_t* c = const_cast<bp_program*>(p)->code();
  return std::vector<uint16_t>(c, c + p->opcode_count());
}

TEST(BpComp, LiteralTypes) {
  // The value picks the type: uint32 ends at 4294967294, so 4294967295 is already int64. A wrapped
  // literal is typed after wrapping, hence 2^64 + 1 becomes a uint32 of 1. Hex is int64 even when
  // small. Addresses put their first part in the top byte, and a star leaves the remaining bytes
  // zero.
  struct { const char* text; uint32_t type; uint64_t bits; } cases[] = {
      {"4294967294", tv_uint32, 4294967294u},
      {"4294967295", tv_int64, 4294967295u},
      {"0", tv_uint32, 0},
      {"-1", tv_int32, 0xFFFFFFFFu},
      {"-2147483648", tv_int32, 0x80000000u},
      {"-2147483649", tv_int64, uint64_t(-2147483649LL)},
      {"18446744073709551617", tv_uint32, 1},  // wraps in 64 bits
      {"0x10", tv_int64, 16},
      {"0XfF", tv_int64, 255},
      {"0x123456789abcdef01", tv_int64, 0x23456789abcdef01ull},  // the first digit is pushed out
      {"192.168.1.10", tv_uint32, 0xC0A8010Au},
      {"10.*", tv_uint32, 0x0A000000u},
      {"10.0.*", tv_uint32, 0x0A000000u},
      {"0.0.0.0", tv_uint32, 0},
  };
  for (auto& c : cases) {
    evaluation e(c.text);
    ASSERT_TRUE(e.compiled) << c.text;
    const typed_value& k = e.program()->constants()[0];
    EXPECT_EQ(k.type, c.type) << c.text;
    // Narrow types are compared by their low 32 bits, so the rest of the union plays no part.
    uint64_t bits = c.type == tv_uint32 || c.type == tv_int32 ? k.v.u32 : k.v.u64;
    EXPECT_EQ(bits, c.bits) << c.text;
  }
  evaluation d("-1.25");
  ASSERT_TRUE(d.compiled);
  EXPECT_EQ(d.program()->constants()[0].type, tv_double);
  EXPECT_EQ(d.program()->constants()[0].v.d, -1.25);
  // The lexer accepts these as operands by their form; the number and range of the parts are
  // checked only when compiling.
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1.", "1.2.3.4.5.6.7.8.9.10.11.12.1"}) {
    evaluation e(bad);
    EXPECT_TRUE(e.parsed) << bad;
    EXPECT_FALSE(e.compiled) << bad;
  }
}

TEST(BpComp, StringLiteralsAndEscapes) {
  // \x takes at most two hex digits and stops early at another character, so \x4k is byte 4
  // followed by k. With no digit at all the x itself stays. An unknown escape just loses its
  // backslash, while a raw @ string keeps it.
  struct { const char* text; std::string bytes; } cases[] = {
      {"\"\\x4k\"", std::string("\x04k", 2)},
      {"\"\\x41\"", "A"},
      {"\"\\x4\"", "\x04"},
      {"\"\\xg\"", "xg"},
      {"\"\\q\"", "q"},
      {"\"a\\\"b\"", "a\"b"},
      {"\"\\\\\"", "\\"},
      {"\"\\f\\n\\r\\t\\v\"", "\f\n\r\t\v"},
      {"@\"a\\d\"", "a\\d"},
      {"\"\"", ""},
  };
  for (auto& c : cases) {
    evaluation e(c.text);
    ASSERT_TRUE(e.compiled) << c.text;
    const typed_value& k = e.program()->constants()[0];
    ASSERT_EQ(k.type, tv_string);
    ASSERT_EQ(k.length, c.bytes.size() + 1) << c.text;  // the NUL is counted
    EXPECT_EQ(std::string(k.v.str, k.length - 1), c.bytes) << c.text;
    EXPECT_EQ(k.v.str[k.length - 1], '\0');
    // The pointer is inside the block's own pool.
    EXPECT_GE(k.v.str, e.program()->text_pool());
    EXPECT_LT(k.v.str, e.program()->text_pool() + e.program()->text_size);
  }
}

TEST(BpComp, CodeAndConstants) {
  evaluation e("1 + 2");
  ASSERT_TRUE(e.compiled);
  // A word with the top bit set pushes the constant whose index is in the low 15 bits; 3 is the
  // number of +, and 0x7FFF closes the stream.
  EXPECT_EQ(code_of(e.program()), (std::vector<uint16_t>{0x8000, 0x8001, 3, 0x7FFF}));
  EXPECT_EQ(e.program()->kind_tag, bp_kind_generic);
  EXPECT_EQ(e.program()->greatest_depth, 2u);
  // stack_size is in bytes: both operands are on the stack before + runs, so it is two values.
  EXPECT_EQ(e.program()->stack_size, 2 * sizeof(typed_value));
  EXPECT_TRUE(bp_program_usable(e.program()));

  evaluation same("7 * 7 + 7");
  // Equal numbers share one entry, so the three 7s need a single constant.
  EXPECT_EQ(same.program()->constant_count(), 1u);
  evaluation strs("\"a\" == \"a\"");
  EXPECT_EQ(strs.program()->constant_count(), 2u);  // two pool offsets

  // A reversed node is emitted in source order.
  evaluation rev("1 - 2 * 3");
  // 0 is * and 4 is -. If the product were pushed before the 1, the subtraction would compute 6 -
  // 1 instead of 1 - 6.
  EXPECT_EQ(code_of(rev.program()), (std::vector<uint16_t>{0x8000, 0x8001, 0x8002, 0, 4, 0x7FFF}));
}

TEST(BpComp, RegexEmbedding) {
  evaluation e("rxget( \"(b+)\" , 1 , \"abbc\" )");
  ASSERT_TRUE(e.compiled);
  // pattern string (not pushed), regex, index, subject
  EXPECT_EQ(code_of(e.program()), (std::vector<uint16_t>{0x8001, 0x8002, 0x8003, 0x7FFE, 21, 0x7FFF}));
  const typed_value* k = e.program()->constants();
  EXPECT_EQ(k[0].type, tv_string);
  ASSERT_EQ(k[1].type, tv_regex);
  // The constant points at a header with the compiled regex directly behind it, and its length
  // covers both.
  auto* head = static_cast<const bp_regex_header*>(k[1].v.ptr);
  EXPECT_EQ(head->zero, 0u);
  // pattern_offset counts from the start of the pool and leads to the same bytes as the string
  // constant.
  EXPECT_EQ(e.program()->text_pool() + head->pattern_offset, k[0].v.str);
  auto* rx = reinterpret_cast<const regex_program*>(head + 1);
  EXPECT_EQ(k[1].length, sizeof(bp_regex_header) + regex_program_size(rx));
  EXPECT_EQ(rx->groups, 1);

  // The plain compiler embeds nothing: the pattern stays a string.
  evaluation b("rxis( \"x\" , \"x\" )", {}, false);
  // Compiling succeeds all the same; such a program fails when it is run.
  ASSERT_TRUE(b.compiled);
  EXPECT_EQ(b.program()->kind_tag, bp_kind_base);
  for (uint32_t i = 0; i < b.program()->constant_count(); i++) EXPECT_NE(b.program()->constants()[i].type, tv_regex);
}

TEST(BpComp, Variables) {
  // The plain compiler refuses variables, even when a value is supplied.
  evaluation plain("$a + 1", {{"$a", tv_from_u32(1)}}, false);
  EXPECT_TRUE(plain.parsed);
  EXPECT_FALSE(plain.compiled);
  EXPECT_FALSE(plain.comp->usable());
  EXPECT_EQ(plain.program()->error, 1);
  evaluation g("$a + $b + $a", {{"$a", tv_from_u32(1)}, {"$b", tv_from_u32(2)}});
  ASSERT_TRUE(g.compiled);
  EXPECT_EQ(g.program()->constant_count(), 2u);
  // The table holds a reference, not the value, so a later run can see a new value.
  EXPECT_EQ(g.program()->constants()[0].type, tv_varref);
  // A missing value alone does not stop the compiler, as $nope in the executor tests shows; here
  // the name itself is refused.
  evaluation refused("$refused == 1");
  EXPECT_FALSE(refused.compiled);
}

TEST(BpComp, RefusesWhatItCannotCompile) {
  bp_comp_base c;
  bp_lexer_generic empty;
  EXPECT_FALSE(c.compile(&empty));  // no root
  EXPECT_FALSE(c.compile(nullptr));
  bp_lexer_generic lx;
  lx.root = lx.parse("1", 1, nullptr, nullptr);
  EXPECT_TRUE(c.compile(&lx));
  EXPECT_FALSE(c.compile(&lx));  // compiles once
  // The refused second call leaves the first result intact.
  EXPECT_TRUE(c.usable());
}

// Balanced sums keep the tree shallow, so only the constant limit stops them.
std::string balanced_sum(int first, int count) {
  if (count == 1) return std::to_string(first);
  // Halving keeps 32768 leaves within 15 levels, and since the leaves all differ, no two share a
  // constant.
  int half = count / 2;
  return "( " + balanced_sum(first, half) + " + " + balanced_sum(first + half, count - half) + " )";
}

TEST(BpComp, ConstantLimit) {
  // Indexes 0 to 32767 just fill the 15 bits an opcode word has for them; one more constant does
  // not fit.
  evaluation ok(balanced_sum(0, 32768).c_str());
  EXPECT_TRUE(ok.compiled);
  EXPECT_TRUE(ok.ran);
  EXPECT_EQ(ok.value.v.u32, 32767u * 32768u / 2);
  evaluation over(balanced_sum(0, 32769).c_str());
  EXPECT_TRUE(over.parsed);
  EXPECT_FALSE(over.compiled);
}

TEST(BpComp, DeepTreesFailInsteadOfOverflowingTheStack) {
  std::string chain = "1";
  // Without parentheses, every further operator still adds a level to the tree.
  for (int i = 0; i < 5000; i++) chain += " - 1";
  evaluation deep(chain.c_str());
  EXPECT_TRUE(deep.parsed);
  EXPECT_FALSE(deep.compiled);
  std::string shorter = "1";
  for (int i = 0; i < 1000; i++) shorter += " + 1";
  evaluation fine(shorter.c_str());
  EXPECT_TRUE(fine.ran);
  EXPECT_EQ(fine.value.v.u32, 1001u);
}

}  // namespace
