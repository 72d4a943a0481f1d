// String and value helpers: RFC 4648 Base64, wildcard matching against fnmatch and a plain
// backtracking reference, number formatting and parsing, scanning and in-place editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fnmatch.h>

#include "base/bitq.h"
#include "base/memq.h"
#include "base/natural_order.h"
#include "base/strutil.h"
#include "base/typed_value.h"

namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"Man", "TWFu"},
      {"Ma", "TWE="}};
  for (auto& [plain, encoded] : vectors) {
    EXPECT_STREQ(base64_encode(plain.data(), static_cast<ptrdiff_t>(plain.size())).get(),
                 encoded.c_str());
    // A length of -1 makes the encoder read up to the terminator; the result must equal that of
    // the explicit length.
    EXPECT_STREQ(base64_encode(plain.c_str(), -1).get(), encoded.c_str());
    char buf[16];
    EXPECT_EQ(base64_decode(encoded.c_str(), buf, sizeof buf), plain.size());
    EXPECT_EQ(std::string(buf), plain);

    BitQ in;
    in.append(plain.data(), plain.size());
    MemQ out;
    base64_encode_to(out, in);
    EXPECT_EQ(out.read_string(), encoded);
  }
  // Every byte value, zero included, goes through once, so the length is given explicitly and the
  // result compared with memcmp rather than as a string.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  sz_ptr enc = base64_encode(all.data(), 256);
  char back[300];
  ASSERT_EQ(base64_decode(enc.get(), back, sizeof back), 256u);
  EXPECT_EQ(std::memcmp(back, all.data(), 256), 0);
}

TEST(Base64, DecodeStopsAndNeverOverruns) {
  // Filled with 'x' and no terminator, so a terminator found later can only have come from the
  // decoder.
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(base64_decode(" \tTQ==", buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, "M");
  // sizeof(buf) holds the terminator: "foobar" is cut to three bytes.
  EXPECT_EQ(base64_decode("Zm9vYmFy", buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf, 4), std::string("foo\0", 4));
  EXPECT_EQ(base64_decode("Zm9v!YmFy", buf, sizeof buf), 3u);  // stops at a foreign character
  EXPECT_EQ(base64_decode("Zm9v", buf, 0), 0u);
  EXPECT_EQ(base64_decode(nullptr, buf, sizeof buf), 0u);
}

// Plain backtracking reference of the documented semantics, for patterns without sets or escapes.
bool reference_match(const char* t, const char* p) {
  // An empty pattern matches only an empty text.
  if (!*p) return !*t;
  if (*p == '*') {
    if (!p[1]) return true;
    // The star tries each suffix of the text, the empty one at the terminator included, before it
    // gives up.
    for (const char* s = t;; ++s) {
      if (reference_match(s, p + 1)) return true;
      if (!*s) return false;
    }
  }
  // Text has run out while the pattern still wants a character; this also keeps '?' from matching
  // the terminator.
  if (!*t) return false;
  if (*p == '?' || *p == *t) return reference_match(t + 1, p + 1);
  return false;
}

TEST(Wildcard, AgreesWithFnmatchAndReference) {
  // A fixed seed gives the same patterns and texts in each run, so a failure can be repeated.
  std::mt19937 rng(42);
  const char pattern_chars[] = "ab*?*";
  const char text_chars[] = "abc";
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string pat, text;
    for (int n = rng() % 7; n > 0; --n) pat += pattern_chars[rng() % 5];
    // About a quarter of the patterns end in a set. Those are checked against fnmatch alone,
    // because the reference would read '[' as a plain character.
    if (rng() % 4 == 0) pat += rng() % 2 ? "[ab]" : "[^a-b]";
    for (int n = rng() % 8; n > 0; --n) text += text_chars[rng() % 3];
    bool fn = fnmatch(pat.c_str(), text.c_str(), 0) == 0;
    EXPECT_EQ(wildcard_match(text.c_str(), pat.c_str()), fn) << "'" << text << "' vs '" << pat << "'";
    if (pat.find('[') == std::string::npos) {
      EXPECT_EQ(wildcard_match(text.c_str(), pat.c_str()), reference_match(text.c_str(), pat.c_str()));
    }
    ++checked;
  }
  EXPECT_EQ(checked, 20000);
}

TEST(Wildcard, OwnElements) {
  struct Case {
    const char* text;
    const char* pattern;
    bool exact, nocase;
  };
  // The element \1 takes a run of digits, at least one: it matches "12" in "12ab" but fails on
  // "ab". \x42 is the character 'B', and \x with no digit after it is a plain 'x'. Sets compare by
  // exact case even in the nocase variant, so [a-c] does not take 'A'. In "[^b]]" the first ']'
  // ends the set and the second is literal.
  for (Case c : std::vector<Case>{
           {"abc123", "a*\\1", true, true},
           {"abc", "a?c", true, true},
           {"abbc", "a?c", false, false},
           {"ABC", "[a-c]bc", false, false},
           {"ABC", "a\\x42c", false, true},
           {"aBc", "a\\x42c", true, true},
           {"a\tb\nc\rd", "a\\tb\\nc\\rd", true, true},
           {"\x11", "\\x1", true, true},  // one digit: the byte of that digit twice
           {"x", "\\x", true, true},
           {"a*b", "a\\*b", true, true},
           {"a", "a*", true, true},
           {"", "*", true, true},
           {"12ab", "\\1ab", true, true},
           {"ab", "\\1ab", false, false},
           {"a]", "[^b]]", true, true},
           {"b", "[abc", true, true},  // a set without "]" takes the rest of the pattern
           {"abc", "ABC", false, true},
       }) {
    EXPECT_EQ(wildcard_match(c.text, c.pattern), c.exact) << c.text << " " << c.pattern;
    EXPECT_EQ(wildcard_match_nocase(c.text, c.pattern), c.nocase) << c.text << " " << c.pattern;
  }
  // Many stars against a long text that fails: linear retries, not exponential.
  std::string text(20000, 'a');
  EXPECT_FALSE(wildcard_match(text.c_str(), "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(Numbers, HexAndDecimal) {
  EXPECT_EQ(hex_to_u32("0X1aF"), 0x1AFu);
  // Reading stops after the eight digits that fill 32 bits, so the 9 is ignored; the 64-bit form
  // below likewise stops after sixteen.
  EXPECT_EQ(hex_to_u32("123456789"), 0x12345678u);
  EXPECT_EQ(hex_to_u32("G1"), 0u);
  EXPECT_EQ(hex_to_u64("0xfedcba9876543210ff"), 0xFEDCBA9876543210ull);
  EXPECT_STREQ(hex_encode("\x01\xAB\xff", 3).get(), "01ABFF");
  EXPECT_EQ(hex_encode(nullptr, 3), nullptr);
  int64_t i;
  uint64_t u;
  EXPECT_TRUE(sz_to_int64("-9223372036854775808", i));
  EXPECT_EQ(i, INT64_MIN);
  // One past INT64_MAX is a failure, not a clamped value; trailing text and an empty string fail
  // too.
  EXPECT_FALSE(sz_to_int64("9223372036854775808", i));
  EXPECT_FALSE(sz_to_int64("12x", i));
  EXPECT_FALSE(sz_to_int64("", i));
  EXPECT_TRUE(sz_to_uint64("18446744073709551615", u));
  EXPECT_FALSE(sz_to_uint64("18446744073709551616", u));
}

TEST(Numbers, FormatFixed) {
  char buf[400];
  struct Case {
    int width;
    double v;
    int decimals;
    const char* want;
  };
  // The result is padded on the left to the width. A negative value that rounds to zero loses its
  // sign, zero decimals still keep the point, and 9.999 carries into a new digit, which just fits
  // in 5.
  for (Case c : std::vector<Case>{{8, 123.456, 2, "  123.46"},
                                  {8, -0.5, 2, "   -0.50"},
                                  {8, -0.000000001, 2, "    0.00"},
                                  {8, 0.125, 2, "    0.13"},  // half up
                                  {6, 42, 0, "   42."},
                                  {5, 9.999, 2, "10.00"}}) {
    ASSERT_TRUE(format_fixed(buf, c.width, c.v, c.decimals)) << c.v;
    EXPECT_STREQ(buf, c.want);
  }
  // 123.45 needs six characters, so a width of 5 fails instead of cutting digits.
  EXPECT_FALSE(format_fixed(buf, 5, 123.45, 2));   // integer digits do not fit
  EXPECT_FALSE(format_fixed(buf, 5, -12.5, 2));    // the sign does not fit
  EXPECT_FALSE(format_fixed(buf, 2, 1, 2));        // the point does not fit
  ASSERT_TRUE(format_fixed(buf, 348, 1e300, 2));   // the widest callers' field
  EXPECT_EQ(std::strlen(buf), 348u);
  EXPECT_EQ(buf[348 - 3], '.');
}

TEST(Numbers, Ipv4) {
  // An empty part, as in "1..2.3", is accepted, and a quote may follow the address where a letter
  // may not.
  for (const char* ok : {"10.0.0.1", "10.0.0.1:80", " \t192.168.1.255/24", "1..2.3", "10.0.0.1'x"})
    EXPECT_TRUE(is_ipv4_address(ok)) << ok;
  for (const char* bad : {"10.0.0.256", "10.0.1", "10.0.0.1x", "a.b.c.d", "1000.0.0.1", "10.0.0.1234"})
    EXPECT_FALSE(is_ipv4_address(bad)) << bad;
  const char* end = nullptr;
  const char* text = " 192.168.1.20:80";
  // The first part goes into the lowest byte, whatever the byte order of the machine.
  EXPECT_EQ(parse_ipv4(text, &end), 192u | 168u << 8 | 1u << 16 | 20u << 24);
  EXPECT_STREQ(end, ":80");
  // Unlike is_ipv4_address, parse_ipv4 does no range check here: 300 keeps its low byte, 44.
  EXPECT_EQ(parse_ipv4("1.2.3.300"), 1u | 2u << 8 | 3u << 16 | (300u & 255) << 24);
}

TEST(Text, VariantToText) {
  // Turns a null result into "(null)", so that an unknown type such as 99 can be compared as a
  // string.
  auto text = [](typed_value v, bool raw = false, bool lines = false) {
    sz_ptr p = variant_to_text(&v, raw, lines);
    return p ? std::string(p.get()) : std::string("(null)");
  };
  EXPECT_EQ(text(tv_from_i64(-5000000000)), "-5000000000");
  EXPECT_EQ(text(tv_from_u32(4000000000u)), "4000000000");
  EXPECT_EQ(text(tv_from_i8(-3)), "-3");
  EXPECT_EQ(text(tv_from_double(1.5)), "1.500000");
  EXPECT_EQ(text(tv_make_null()), "null");
  EXPECT_EQ(text(typed_value_make(tv_regex)), "void");
  EXPECT_EQ(text(typed_value_make(tv_notset)), "not set");
  EXPECT_EQ(text(typed_value_make(99)), "(null)");
  EXPECT_EQ(text(tv_from_bytes("\x01\x02", 2)), "hex:  01 02");
  EXPECT_EQ(text(tv_from_bytes("abc", 4)), "abc");  // a literal's terminator is allowed
  // Line breaks count as unprintable and force the hex form, unless the third argument allows
  // them; the second argument passes the bytes through unchanged.
  EXPECT_EQ(text(tv_from_bytes("a\r\nb", 4)), "hex:  61 0d 0a 62");
  EXPECT_EQ(text(tv_from_bytes("a\r\nb", 4), false, true), "a\r\nb");
  EXPECT_EQ(text(tv_from_bytes("\x01z", 2), true), "\x01z");
  EXPECT_EQ(text(tv_from_bytes("Gerät", 6)), "Gerät");
  EXPECT_EQ(variant_to_text(nullptr, false, false), nullptr);
}

TEST(Text, BuildingAndConversions) {
  EXPECT_STREQ(sz_concat("ab", nullptr).get(), "ab");
  EXPECT_STREQ(sz_replace_nocase("Hello hello HELLO", "hello", "x").get(), "x x x");
  EXPECT_STREQ(sz_replace_nocase("aaa", "a", "aa").get(), "aaaaaa");  // no rescanning
  // C3 A9 and the four-byte sequence decode as UTF-8, the latter to a surrogate pair. The lone E9
  // at the end is not valid UTF-8 and is taken as the code point of the same value.
  EXPECT_EQ(sz_to_wide("A\xC3\xA9\xF0\x9F\x98\x80\xE9"), std::u16string(u"A\u00e9\U0001F600\u00e9"));
  EXPECT_EQ(sz_to_bstr(""), std::u16string());
}

TEST(Text, InPlaceEditing) {
  char t1[] = " \t ab c\t ";
  // The text moves to the front of the buffer, and the returned pointer is its new end: "ab c" has
  // 4 characters.
  EXPECT_EQ(sz_trim(t1), t1 + 4);
  EXPECT_STREQ(t1, "ab c");
  char t2[] = "a//b///c/";
  EXPECT_EQ(sz_squeeze_char(t2, '/') - t2, 6);
  EXPECT_STREQ(t2, "a/b/c/");
  char t3[] = "a.b.c";
  sz_replace_char(t3, '.', '_');
  EXPECT_STREQ(t3, "a_b_c");
  char t4[] = "  \"ab\" ";
  sz_unquote(t4);
  EXPECT_STREQ(t4, "ab");
  char t5[] = "\"";
  // A single quote character is no pair, so it stays, and the returned pointer is again the end of
  // the text.
  EXPECT_EQ(sz_unquote(t5), t5 + 1);
  EXPECT_STREQ(t5, "\"");
  // %41 gives 'A', %4 with one digit gives byte 4, and a percent sign with no hex digit after it
  // stays. The flag decides whether '+' becomes a blank (false) or is kept (true).
  char t6[] = "a+b%41%4%zz%";
  url_decode(t6, false);
  EXPECT_STREQ(t6, "a bA\x04%zz%");
  char t7[] = "a+b";
  url_decode(t7, true);
  EXPECT_STREQ(t7, "a+b");
}

TEST(Text, Scanning) {
  char out[4];
  const char* text = "abcdef,rest";
  // The copy is cut to three characters and a terminator, yet the returned pointer stands at the
  // comma, so scanning can go on after a token that did not fit.
  EXPECT_EQ(sz_token(text, out, ",;", sizeof out), text + 6);
  EXPECT_STREQ(out, "abc");
  const char* s = "one two one";
  EXPECT_EQ(sz_find(s, "one"), s);
  // Not found is reported as the end of the text, not as null; callers must test for the
  // terminator.
  EXPECT_EQ(sz_find(s, "six"), s + 11);
  EXPECT_EQ(sz_find_after(s, "two"), s + 7);
  EXPECT_EQ(sz_rfind(s, "one"), s + 8);
  // The limit of 10 cuts through the last "one", which spans 8 to 11, so the first is found. With
  // no match, the next call returns the end of the limited part, s + 5.
  EXPECT_EQ(sz_rfind(s, "one", 10), s);
  EXPECT_EQ(sz_rfind(s, "six", 5), s + 5);
  EXPECT_EQ(sz_rfind_after(s, "one"), s + 11);
  EXPECT_EQ(sz_skip_blanks(" \t x"), std::string("x"));
  // The comma, the escaped quote and the open parenthesis inside the quotes do not count; the
  // argument ends at the comma at offset 10.
  const char* arg = "\"a,\\\"(b\" x, y";
  EXPECT_EQ(*sz_skip_arg(arg), ',');
  EXPECT_EQ(sz_skip_arg(arg) - arg, 10);

  // The call moves c past what it read, and the loop tests the source character, so the decoded
  // zero does not end it. \x4 gives 4 here, not the doubled digit of the wildcard patterns, \xg
  // gives 'x' and leaves 'g' for the next call, and a final backslash stands for itself.
  const char* c = "\\0\\x41\\x4\\xg\\f\\n\\r\\t\\v\\qz\\";
  std::vector<int> got;
  while (*c) got.push_back(static_cast<unsigned char>(sz_unescape_char(c)));
  EXPECT_EQ(got, (std::vector<int>{0, 0x41, 4, 'x', 'g', 12, 10, 13, 9, 11, 'q', 'z', '\\'}));
}

// Sizes for a person: whole bytes below 1 KB, then one decimal below ten units, never rounded up
// past what the size holds.
TEST(ByteSizeText, UnitsOfTheSize) {
  // Values are cut, not rounded: 10239 bytes are 9.999 KB and show as 9.9 KB, and 1048575 stays at
  // 1023 KB instead of turning into 1.0 MB.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},          {1, "1 byte"},          {1023, "1023 bytes"},   {1024, "1.0 KB"},
      {1536, "1.5 KB"},        {10239, "9.9 KB"},      {10240, "10 KB"},       {1048575, "1023 KB"},
      {1048576, "1.0 MB"},     {246823772160ull, "229 GB"}, {1099511627776ull, "1.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_size_text(bytes), text) << bytes;
}

// Names with numbers sort as a person counts; texts equal but for case or leading zeros by bytes.
TEST(NaturalTextLess, NumbersCountAsNumbers) {
  std::vector<std::string> v{"Processor 10", "processor 2", "Processor 1", "Processor 11", "Disk C", "disk b",
                             "Processor 02", "Processor", "Processor 1a"};
  // "Processor 02" and "processor 2" tie as text and number, so bytes decide, and 'P' sorts before
  // 'p'.
  std::sort(v.begin(), v.end(), natural_text_less);
  EXPECT_EQ(v, (std::vector<std::string>{"disk b", "Disk C", "Processor", "Processor 1", "Processor 1a",
                                         "Processor 02", "processor 2", "Processor 10", "Processor 11"}));
  // std::sort needs a strict order, so a text must not be less than itself.
  EXPECT_FALSE(natural_text_less("a", "a"));
  EXPECT_TRUE(natural_text_less("x9", "x10"));
  EXPECT_FALSE(natural_text_less("x10", "x9"));
}

}  // namespace
