// Pattern language, compiled block and matcher results of the regular-expression engine.
#include "base/regex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/containers.h"
#include "base/memq.h"
#include "base/regex_internal.h"
#include "platform/errors.h"

namespace {

// Puts the new program in an owning regex_ptr, so it is released when the caller's scope ends. A
// refused pattern still yields a program to read `error` from. The pattern travels through
// c_str(), so a zero byte inside it would end it early.
regex_ptr compile(const std::string& p, uint16_t flags = 0) {
  return regex_ptr(regex_compile(p.c_str(), flags));
}

// "start,len" of every capture index of the first match, or "none".
std::string find(const std::string& pat, const std::string& text, uint16_t flags = 0) {
  auto prog = compile(pat, flags);
  // A refused pattern prints its code, so a table row that fails to compile cannot pass for one
  // that merely found nothing.
  if (prog->error != 0) return "error " + std::to_string(prog->error);
  regex_capture caps[10];
  // `groups` does not count the whole match, hence the 1 added: "(a)|b" has one group and prints
  // two entries. The clamp keeps n within caps.
  uint32_t n = uint32_t(prog->groups) + 1;
  if (n > 10) n = 10;
  if (!regex_search(prog.get(), text.data(), text.data(), text.size(), caps, n)) return "none";
  std::string r;
  for (uint32_t k = 0; k < n; ++k) {
    if (k) r += ' ';
    // A null start means the group took no part in the match. A group that matched nothing has a
    // start and length 0, so "(a?)*b" on "b" prints "0,1 0,0", not "0,1 -".
    if (!caps[k].start)
      r += "-";
    else
      r += std::to_string(caps[k].start - text.data()) + "," + std::to_string(caps[k].length);
  }
  return r;
}

std::string replace(const std::string& pat, const std::string& text, const std::string& rep,
                    uint16_t flags = 0) {
  // The program is used without looking at `error`, so a refused pattern can be passed to see that
  // the text comes through unchanged. The text goes by length, while the replacement ends at its
  // first zero byte.
  auto prog = compile(pat, flags);
  MemQ out(4096);
  regex_replace(prog.get(), out, text.data(), text.size(), rep.c_str());
  return out.to_string();
}

// `text` is a std::string so that a row can hold a zero byte or a long built-up run. `pattern` is
// a C string and can name a zero byte only through an escape.
struct Case {
  const char* pattern;
  uint16_t flags;
  std::string text;
  const char* expect;  // spans as find() prints them
};

// Rows are matched from the text start, and what counts is the exact span of each group.
// Alternatives are taken in written order, not by length: in "(a|ab)(c|bcd)" on "abcd" the first
// group takes "a", "c" fails at index 1, and "bcd" then gives "0,4 0,1 1,3".
TEST(RegexMatch, Results) {
  // A repeated group reports its last pass, while a group inside it keeps an older value if the
  // last pass skipped it: "((a)|b)+" on "ab" ends with group 1 at 1,1 and group 2 still at 0,1.
  // The leftmost start that can match wins: "a{,2}b" on "aaab" fails at 0, where three letters
  // precede the b, and matches at 1 with length 3.
  const Case cases[] = {
      {"a*", 0, "", "0,0"},
      {"(a)|b", 0, "b", "0,1 -"},
      {"(a|ab)(c|bcd)", 0, "abcd", "0,4 0,1 1,3"},
      {"(a)+", 0, "aaa", "0,3 2,1"},
      {"a*?b", 0, "aab", "0,3"},
      {"a.*b", 0, "axbyb", "0,5"},
      {"a.*?b", 0, "axbyb", "0,3"},
      {"x(?=y)", 0, "xy", "0,1"},
      {"x(?!y)", 0, "xy", "none"},
      {"(?<=a)b", 0, "ab", "1,1"},
      {"(?>a*)a", 0, "aaaa", "none"},
      {"[\\x80-\\xff]", 0, "a\xe9", "1,1"},
      {"\\bfoo\\b", 0, "a foo.", "2,3"},
      {"\\bfoo\\b", 0, "afoo", "none"},
      {"(\\w+)\\s\\1", 0, "abc abc", "0,7 0,3"},
      {"\\1(a)", 0, "aa", "none"},
      {"a$", 0, "a\n", "0,1"},
      {"a$", 0, "a\nb", "none"},
      {"a$", rx_multiline, "a\nb", "0,1"},
      {"^b", rx_multiline, "a\nb", "2,1"},
      {"^b", 0, "a\nb", "none"},
      {"\\s", 0, "\r\n", "none"},
      {"\\s+", 0, "a \t b", "1,3"},
      {"(?i)abc", 0, "xABC", "1,3"},
      {"(?i:a)b", 0, "Ab", "0,2"},
      {"(?i:a)b", 0, "AB", "none"},
      {"\\iab\\Ic", 0, "ABc ABC", "0,3"},
      {"(?<=ab|c)x", 0, "abx", "2,1"},
      {"(?<=ab|c)x", 0, "cx", "1,1"},
      {"(?<=ab|c)x", 0, "bx", "none"},
      {"*a", rx_lenient, "x*a", "1,2"},
      {"[]a]+", 0, "x]a]", "1,3"},
      {"[a-]+", 0, "x-a-", "1,3"},
      {"[z-a]+", rx_lenient, "0abz", "1,3"},
      {"abc*", 0, "abccc", "0,5"},
      {"(abc)*", 0, "abcabcab", "0,6 3,3"},
      {"a{2}", 0, "aaa", "0,2"},
      {"a{2,}", 0, "aaaa", "0,4"},
      {"a{,2}b", 0, "aaab", "1,3"},
      {"a{1,2}?", 0, "aa", "0,1"},
      {"(?:(a)|b)+", 0, "ab", "0,2 0,1"},
      {"((a)|b)+", 0, "ab", "0,2 1,1 0,1"},
      {"(a?)*b", 0, "b", "0,1 0,0"},
      {"(a*)*b", 0, std::string(40, 'a') + "c", "none"},
      {"(a*)+b", 0, std::string(40, 'a') + "b", "0,41 40,0"},
      {"(\\d+)-(\\d+)", 0, "tel 12-345", "4,6 4,2 7,3"},
      {"\\<ab", 0, "cab ab", "4,2"},
      {"ab\\>", 0, "abc ab", "4,2"},
      {"\\>", 0, "a b", "1,0"},  // never at the text start
      {"\\Bb", 0, "ab b", "1,1"},
      {"\\z", 0, "a\n", "2,0"},
      {"\\Z", 0, "a\n", "1,0"},
      {"\\Aa", 0, "ba", "none"},
      {"x|", 0, "y", "0,0"},
      {"(|x)y", 0, "xy", "0,2 0,1"},
      {"a**", 0, "aaa", "0,3"},
      {".", 0, "\n", "none"},
      {".", rx_dotall, "\n", "0,1"},
      {"a  b # comment", rx_extended, "ab", "0,2"},
      {"[\\d\\s]+", 0, "x1 2\t3", "1,5"},
      {"[^\\w]", 0, "ab_9-", "4,1"},
      {"\\x41\\x4a", 0, "AJ", "0,2"},
      {"\\xg", 0, "\\xg", "0,3"},
      {"(?#note)a", 0, "a", "0,1"},
      {"(?-i)a", rx_icase, "A", "none"},
      {"A", rx_icase, "a", "0,1"},
      {"[a-c]+", rx_icase, "xAbC", "1,3"},
      {"(a)\\1", rx_icase, "aA", "0,2 0,1"},
      {".*x", 0, "abxcx\nx", "0,5"},
      {".*x", rx_dotall, "abxcx\nzz", "0,5"},
      {".*$", 0, "ab\ncd", "3,2"},
      {".*", rx_dotall, "ab\ncd", "0,5"},
      {"k.+\\z", 0, "k\nk1", "2,2"},
      {"(?=(a))", 0, "a", "0,0 0,1"},
      {"(?!(a))b", 0, "b", "0,1 -"},
      {"(a|b)*?c", 0, "abc", "0,3 1,1"},
      {"(?:a|b)*?b", 0, "aab", "0,3"},
      {"\\0", 0, std::string("a\0", 2), "none"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed text
  // names the failing row.
  for (const auto& c : cases)
    EXPECT_EQ(find(c.pattern, c.text, c.flags), c.expect)
        << "pattern " << c.pattern << " on \"" << c.text << "\"";
}

TEST(RegexCompile, Errors) {
  // These are compiled with flags 0. Most of the same mistakes are accepted under rx_lenient, as
  // the second list shows, so an error code here belongs to the strict reading.
  const std::pair<const char*, int32_t> cases[] = {
      {"a\\", rx_err_trailing_backslash}, {"*a", rx_err_nothing_to_repeat},
      {"\\b*", rx_err_nothing_to_repeat}, {"(?#abc", rx_err_paren},
      {"(?<", rx_err_paren},              {"a)", rx_err_paren},
      {"(a", rx_err_paren},               {"(?(a)b)", rx_err_group_syntax},
      {"(?{a})", rx_err_group_syntax},    {"(?q)", rx_err_group_syntax},
      {"(?<x)", rx_err_group_syntax},     {"(?i-m-s)", rx_err_group_syntax},
      {"[abc", rx_err_set},               {"[a-", rx_err_set},
      {"[z-a]", rx_err_range},            {"a{2", rx_err_brace},
      {"a{x}", rx_err_brace},             {"(?<=a+)x", rx_err_lookbehind},
      {"(?<=ab|c*)x", rx_err_lookbehind},
  };
  for (const auto& [pat, err] : cases) {
    auto p = compile(pat);
    EXPECT_EQ(p->error, err) << pat;
    // A refused pattern still gives a block of 300 bytes, the offset at which code begins in a
    // compiled one, so it is a header with no code after it.
    EXPECT_EQ(regex_program_size(p.get()), 300u) << pat;
    std::string text = "aaaa";
    // Searching with a refused program must simply find nothing, though the text holds letters
    // that several of these patterns ask for. No captures are wanted, so the array is null with a
    // count of 0.
    EXPECT_FALSE(regex_search(p.get(), text.data(), text.data(), text.size(), nullptr, 0)) << pat;
  }
  // Lenient forms compile.
  for (const char* pat : {"a\\", "*a", "(?<=a+)x", "(?#abc", "a)b", "(a", "(?(a)", "(?qa)", "[abc",
                          "[z-a]", "(?i-m-s)x", "(?<x)"}) {
    EXPECT_EQ(compile(pat, rx_lenient)->error, 0) << pat;
  }
  // An unclosed brace is refused in lenient mode too, unlike the unclosed group and set above.
  EXPECT_EQ(compile("a{2", rx_lenient)->error, rx_err_brace);
  // The strict refusals above come from "a+" and "c*" inside the look-behind, whose length is not
  // fixed. One of known length compiles.
  EXPECT_EQ(compile("(?<=a)b")->error, 0);
  EXPECT_EQ(compile("a{1,")->error, rx_err_brace);
  // The stray ")" ends the pattern, so "b" is dropped: the match in "xab" is "a" at 1 with length
  // 1, not "ab" with length 2.
  EXPECT_EQ(find("a)b", "xab", rx_lenient), "1,1");
  EXPECT_EQ(find("(?<x)", "x)", rx_lenient), "0,1");  // "(?<" dropped, then ")" ends it
  // The unknown letter is skipped and "ab" remains as the body. One span is printed, so the group
  // does not capture.
  EXPECT_EQ(find("(?qab)", "ab", rx_lenient), "0,2");
}

TEST(RegexCompile, LongPatternAndNull) {
  // The two lengths sit on either side of the limit: 255 characters compile and 256 are refused.
  std::string p255(255, 'a'), p256(256, 'a');
  auto ok = compile(p255);
  EXPECT_EQ(ok->error, 0);
  EXPECT_EQ(find(p255, std::string(300, 'a')), "0,255");
  auto longp = compile(p256);
  EXPECT_EQ(longp->error, rx_err_too_long);
  EXPECT_EQ(regex_program_size(longp.get()), 300u);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(longp.get());
  // Bytes 0 to 3 are left out because the nonzero error code lies there. The rest of the header
  // must be zero, so a refused block carries no leftovers of a partial compile.
  for (int k = 4; k < 300; ++k) ASSERT_EQ(b[k], 0) << k;
  std::string text(300, 'a');
  EXPECT_FALSE(regex_search(longp.get(), text.data(), text.data(), text.size(), nullptr, 0));
  // A null pattern yields a program with an error code, not a null pointer, so `error` can be read
  // as usual. A null program, in contrast, has size 0.
  auto null = regex_ptr(regex_compile(nullptr, 0));
  EXPECT_EQ(null->error, rx_err_no_pattern);
  EXPECT_EQ(regex_program_size(nullptr), 0u);
}

// Copies the whole block, header and code, into a vector that can be compared and that outlives
// the program.
std::vector<uint8_t> bytes(const regex_program* p) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + regex_program_size(p));
}

TEST(RegexCompile, BlockLayout) {
  // A repeat of exactly one adds nothing to the block. Comparing raw bytes also requires each byte
  // to be set the same way on both compiles, padding included. The temporary programs live until
  // the end of the full expression, long enough for the copies.
  EXPECT_EQ(bytes(compile("a{1}").get()), bytes(compile("a").get()));
  EXPECT_EQ(bytes(compile("(a{1,1})").get()), bytes(compile("(a)").get()));

  auto p = compile("a{2}");
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p.get());
  EXPECT_EQ(p->code_offset, 300);
  const uint8_t* code = b + 300;
  // The op shares its byte with flag bits such as alt_mark, so it has to be masked before
  // comparing.
  ASSERT_EQ(code[0] & rxi::op_mask, rxi::op_repeat);
  // The least count is at offset 8 of the repeat instruction and the greatest at 12. For "a{2}"
  // both are 2.
  EXPECT_EQ(rxi::rd32(code + 8), 2);
  EXPECT_EQ(rxi::rd32(code + 12), 2);
  EXPECT_EQ(p->subprog_size, 8);  // the pattern and the repeated item

  // Sets compile to their smallest form.
  auto first_op = [](const char* pat, uint16_t fl = 0) {
    // q must stay alive while byte 300, the first one of the code, is read; the value is copied
    // out before the program is released.
    auto q = compile(pat, fl);
    return int(reinterpret_cast<const uint8_t*>(q.get())[300] & rxi::op_mask);
  };
  // The form depends on the members. Three characters fit a list even when adjacent, a longer run
  // becomes a range, and "[a-z0]" needs a map because 0 lies outside the run. Five separate
  // letters also go to a map.
  EXPECT_EQ(first_op("[a]"), rxi::op_char);
  EXPECT_EQ(first_op("[abc]"), rxi::op_charlist);
  EXPECT_EQ(first_op("[a-z]"), rxi::op_range);
  EXPECT_EQ(first_op("[a-z0]"), rxi::op_charmap);
  EXPECT_EQ(first_op("[^a]"), rxi::op_charmap);
  EXPECT_EQ(first_op("[abcde]"), rxi::op_charmap);
  // Ignoring case turns the one member into two, "a" and "A", so the single-character form no
  // longer fits.
  EXPECT_EQ(first_op("[a]", rx_icase), rxi::op_charlist);
  EXPECT_EQ(first_op("\\d"), rxi::op_range);
  EXPECT_EQ(first_op("\\s"), rxi::op_charlist);
  EXPECT_EQ(first_op("ab"), rxi::op_string);
  EXPECT_EQ(first_op("a", rx_icase), rxi::op_char_i);
  // A leading ".*" is folded into one instruction: to the end of the text when the dot takes line
  // breaks, to the end of the line when "$" follows.
  EXPECT_EQ(first_op(".*", rx_dotall), rxi::op_rest);
  EXPECT_EQ(first_op(".*$"), rxi::op_rest_of_line);

  // Alternative marks: all instructions up to the last op 4.
  auto alt = compile("ab|c|d");
  // The offsets follow from the instruction sizes: "ab" takes 8 bytes, and each op 4 and single
  // character takes 2, so c is at 10, d at 14 and the closing op 1 at 16. The last alternative has
  // no op 4 after it and stays unmarked.
  const uint8_t* ac = reinterpret_cast<const uint8_t*>(alt.get()) + 300;
  EXPECT_TRUE(ac[0] & rxi::alt_mark);       // "ab"
  EXPECT_TRUE(ac[8] & rxi::alt_mark);       // op 4
  EXPECT_TRUE(ac[10] & rxi::alt_mark);      // c
  EXPECT_TRUE(ac[12] & rxi::alt_mark);      // op 4
  EXPECT_FALSE(ac[14] & rxi::alt_mark);     // d
  EXPECT_FALSE(ac[16] & rxi::alt_mark);     // op 1
}

TEST(RegexCompile, FirstMapAndAnchoring) {
  auto p = compile(".x");
  // `first` tells which bytes can begin a match. The dot excludes the line break here, so its
  // entry is off while a blank's is on.
  EXPECT_TRUE(p->first[' ']);
  EXPECT_FALSE(p->first['\n']);
  auto q = compile("(?:foo|bar)\\d");
  // Both alternatives contribute their first letter; "o" occurs only further in.
  EXPECT_TRUE(q->first['f']);
  EXPECT_TRUE(q->first['b']);
  EXPECT_FALSE(q->first['o']);
  auto e = compile("a*");
  // "a*" can match nothing, so a match may begin at any byte. A narrower map would make the search
  // skip valid empty matches.
  for (int c = 0; c < 256; ++c) ASSERT_TRUE(e->first[c]);
  auto i = compile("(?i)k");
  EXPECT_TRUE(i->first['k']);
  EXPECT_TRUE(i->first['K']);
  EXPECT_TRUE(compile("^ab")->anchored);
  // Anchoring must hold for every alternative. "\\Aab|^c" qualifies, while "^a|b" below does not,
  // because b may match anywhere.
  EXPECT_TRUE(compile("\\Aab|^c")->anchored);
  EXPECT_TRUE(compile("(^a)b")->anchored);
  // With rx_multiline "^" also matches after a line break, so trying just the search start would
  // lose matches.
  EXPECT_FALSE(compile("^ab", rx_multiline)->anchored);
  EXPECT_FALSE(compile("^a|b")->anchored);
  EXPECT_FALSE(compile("^ab", rx_no_analysis)->anchored);
  auto na = compile("x", rx_no_analysis);
  // Without analysis the map is full and `anchored` stays off, so neither rules out a start
  // position.
  for (int c = 0; c < 256; ++c) ASSERT_TRUE(na->first[c]);

  // An anchored program is tried at the search start only.
  std::string text = "xab ab";
  auto anc = compile("^ab");
  EXPECT_FALSE(regex_search(anc.get(), text.data(), text.data(), text.size(), nullptr, 0));
  // "^" refers to the text start, not the search start: "ab" stands at index 1, but the text still
  // begins at "x". The next call moves both pointers to 1, and then it matches. The length counts
  // from the search start, hence 5 of the 6 bytes.
  EXPECT_FALSE(regex_search(anc.get(), text.data(), text.data() + 1, text.size() - 1, nullptr, 0));
  EXPECT_TRUE(regex_search(anc.get(), text.data() + 1, text.data() + 1, 5, nullptr, 0));
}

TEST(RegexCompile, NoAnalysisMatchesTheSame) {
  const char* pats[] = {"a.*b", "(x+x+)+y", ".*foo", "(?:a|b)*c", "^\\w+$", "a(?=b)", ".*$"};
  // The line break in the text makes the dot, "^" and "$" behave differently under the three flag
  // sets.
  std::string text = "zzaxxbfoo ab\nxxxy c";
  for (const char* pat : pats) {
    for (uint16_t fl : {uint16_t(0), uint16_t(rx_dotall), uint16_t(rx_multiline)}) {
      // The analysis may save attempts but must not change a result, so the same pattern is run
      // with and without it.
      auto a = compile(pat, fl), b = compile(pat, fl | rx_no_analysis);
      regex_capture ca[4], cb[4];
      bool ma = regex_search(a.get(), text.data(), text.data(), text.size(), ca, 4);
      bool mb = regex_search(b.get(), text.data(), text.data(), text.size(), cb, 4);
      // Captures are compared only after a match, since a failed search leaves the arrays
      // unwritten. On a match the entries beyond the groups are cleared, so comparing all four is
      // well defined.
      ASSERT_EQ(ma, mb) << pat;
      if (ma) {
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(ca[k].start, cb[k].start) << pat << " " << k;
          EXPECT_EQ(ca[k].length, cb[k].length) << pat << " " << k;
        }
      }
    }
  }
}

TEST(RegexCompile, ByteCopyRunsTheSame) {
  auto p = compile("(\\w+)@(\\w+)\\.(?:com|org)\\b.*?(\\d{2,})", rx_icase);
  ASSERT_EQ(p->error, 0);
  uint32_t size = 0;
  // The second form returns success and stores the size, which is the number of bytes a copy has
  // to hold.
  ASSERT_TRUE(regex_program_size(p.get(), &size));
  // Copy to an odd address inside a larger buffer, then destroy the original.
  std::vector<uint8_t> buf(size + 3);
  std::memcpy(buf.data() + 3, p.get(), size);
  std::string text = "mail: Bob@Example.ORG, call 0123!";
  regex_capture a[5], b[5];
  ASSERT_TRUE(regex_search(p.get(), text.data(), text.data(), text.size(), a, 5));
  // The original is released before the copy runs, so the block must not depend on pointers into
  // itself. The captures in `a` stay valid because they point into `text`.
  p.reset();
  auto* copy = reinterpret_cast<const regex_program*>(buf.data() + 3);
  ASSERT_TRUE(regex_search(copy, text.data(), text.data(), text.size(), b, 5));
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(a[k].start, b[k].start);
    EXPECT_EQ(a[k].length, b[k].length);
  }
  // The lazy ".*?" gives way at the first place where two digits follow, and the greedy "\\d{2,}"
  // then takes all four.
  EXPECT_EQ(std::string(b[3].start, size_t(b[3].length)), "0123");
  EXPECT_EQ(b[4].start, nullptr);  // beyond the groups
  EXPECT_EQ(b[4].index, 0);
}

TEST(RegexMatch, CaptureListAndArray) {
  auto p = compile("(a)|(b)");
  std::string text = "xb";
  item_stack caps;
  ASSERT_TRUE(item_stack_init(&caps, sizeof(regex_capture), nullptr));
  // The list variant sizes its output itself: one entry for the whole match and one per group, 3
  // here. The match lies at index 1, so the call moves forward from the search start.
  ASSERT_TRUE(regex_match_at(p.get(), text.data(), text.data(), text.size(), &caps));
  ASSERT_EQ(caps.count, 3u);
  auto* c0 = static_cast<regex_capture*>(item_stack_at(&caps, 0));
  auto* c1 = static_cast<regex_capture*>(item_stack_at(&caps, 1));
  auto* c2 = static_cast<regex_capture*>(item_stack_at(&caps, 2));
  EXPECT_EQ(c0->start, text.data() + 1);
  EXPECT_EQ(c1->start, nullptr);
  EXPECT_EQ(c1->length, 0);
  // An unused group of the pattern keeps its own number. Entries beyond the groups, tested below,
  // have index 0 instead.
  EXPECT_EQ(c1->index, 1);
  EXPECT_EQ(c2->start, text.data() + 1);
  EXPECT_EQ(c2->index, 2);
  // c0, c1 and c2 point into the list, so it is destroyed after their last use.
  item_stack_destroy(&caps);

  regex_capture arr[5];
  // The nines make it visible whether a call wrote an entry.
  for (auto& c : arr) c = regex_capture{text.data(), 9, 9};
  // A length of 1 leaves just "x", so the "b" behind it must not be found.
  EXPECT_FALSE(regex_search(p.get(), text.data(), text.data(), 1, arr, 5));
  EXPECT_EQ(arr[0].length, 9);  // untouched on no match
  ASSERT_TRUE(regex_search(p.get(), text.data(), text.data(), text.size(), arr, 5));
  // The array has five entries and the pattern fills three. The surplus ones are cleared, so no
  // nines remain.
  EXPECT_EQ(arr[3].start, nullptr);
  EXPECT_EQ(arr[3].index, 0);
  EXPECT_EQ(arr[4].index, 0);

  // Null arguments.
  EXPECT_FALSE(regex_match_at(nullptr, text.data(), text.data(), 2, nullptr));
  EXPECT_FALSE(regex_match_at(p.get(), nullptr, text.data(), 2, nullptr));
  EXPECT_FALSE(regex_match_at(p.get(), text.data(), nullptr, 2, nullptr));
}

TEST(RegexMatch, SearchStartAndLookBehindLimit) {
  std::string text = "abcabc";
  auto p = compile("(?<=c)a");
  regex_capture c[1];
  // The search begins at index 1, so the first candidate is the "a" at 3, with the "c" at 2 before
  // it.
  ASSERT_TRUE(regex_search(p.get(), text.data(), text.data() + 1, 5, c, 1));
  EXPECT_EQ(c[0].start - text.data(), 3);
  // Look-behind sees text before the search start, not before the text start.
  ASSERT_TRUE(regex_search(p.get(), text.data() + 2, text.data() + 3, 3, c, 1));
  // The search start is the same as in the previous call. Moving the text start from 2 to 3 hides
  // the "c", and the look-behind fails.
  EXPECT_FALSE(regex_search(p.get(), text.data() + 3, text.data() + 3, 3, c, 1));
  // A search start at the end makes one attempt.
  auto e = compile("a*");
  ASSERT_TRUE(regex_search(e.get(), text.data(), text.data() + 6, 0, c, 1));
  EXPECT_EQ(c[0].start - text.data(), 6);
  EXPECT_EQ(c[0].length, 0);
  // The length bounds the text: no byte beyond it is read.
  auto q = compile("abc$");
  // The buffer goes on with another "abc", yet "$" holds after three bytes because the given
  // length is the end of the text.
  EXPECT_TRUE(regex_search(q.get(), text.data(), text.data(), 3, c, 1));
}

TEST(RegexReplace, Expansion) {
  EXPECT_EQ(replace("a", "banana", "[\\&]"), "b[a]n[a]n[a]");
  // An empty match is found before each letter and at the end. After each one a byte has to be
  // copied to move on, or the loop would stay in place.
  EXPECT_EQ(replace("x*", "abc", "-"), "-a-b-c-");
  EXPECT_EQ(replace("(\\w+)=(\\w+)", "k=v, a=b", "\\2:\\1"), "v:k, b:a");
  // The second match leaves group 1 unset, and the pattern has no group 3. Both insert nothing.
  EXPECT_EQ(replace("(a)|b", "ab", "<\\1\\3>"), "<a><>");
  EXPECT_EQ(replace("b", "abc", "\\n\\t\\x41\\\\"), "a\n\tA\\c");
  EXPECT_EQ(replace("b", "abc", std::string("x\\0y")), std::string("ax\0yc", 5));
  EXPECT_EQ(replace("z", "abc", "-"), "abc");
  EXPECT_EQ(replace("c$", "abc", "C"), "abC");
  EXPECT_EQ(replace("\\Ga", "aab", "x"), "xxb");  // \G follows the end of the last match
  // "^" keeps meaning the start of the whole text while the replacement goes on, so only the first
  // "a" changes.
  EXPECT_EQ(replace("^a", "aaa", "x"), "xaa");
  // Both digits belong to the group number. Reading "\\1" and then a literal "2" would give "x2".
  EXPECT_EQ(replace("(x)", "x", "\\12"), "");  // group 12 does not exist
  EXPECT_EQ(replace("a(", "abc", "-"), "abc");  // a pattern with an error never matches

  auto p = compile("a");
  MemQ out(64);
  regex_replace(nullptr, out, "a", 1, "b");
  regex_replace(p.get(), out, nullptr, 1, "b");
  regex_replace(p.get(), out, "a", 1, nullptr);
  // With a null argument nothing is written, not even the unchanged text.
  EXPECT_EQ(out.count(), 0u);
}

TEST(RegexMatch, StepLimitIsAClearNoMatch) {
  // Exponential without a memo: alternatives inside a repeat.
  auto p = compile("(a|aa)*c");
  std::string text(60, 'a');
  // Cleared first, so that the timeout code checked below can only come from this call.
  platform::set_last_error(0);
  // The last argument is the step budget. The ways to split 60 letters into ones and twos grow
  // exponentially, and no "c" ends the text, so 100000 steps run out.
  EXPECT_EQ(regex_match_status(p.get(), text.data(), text.data(), text.size(), nullptr, 0, 100000),
            regex_step_limit);
  EXPECT_EQ(platform::last_error(), platform::ERROR_TIMEOUT);
  // A long text with heavy backtracking neither overflows the stack nor loops forever.
  std::string big(200000, 'a');
  auto q = compile("(?:a|b)*(?:a|b)*c");
  // The text has no "c", so both a completed no match and a spent budget are acceptable here.
  EXPECT_NE(regex_match_status(q.get(), big.data(), big.data(), big.size(), nullptr, 0, 2000000),
            regex_matched);
  // Nested greedy repeats use the memo: linear, no step limit.
  auto m = compile("(a*)*b");
  std::string as(1000, 'a');
  EXPECT_EQ(regex_match_status(m.get(), as.data(), as.data(), as.size(), nullptr, 0, 20000000),
            regex_no_match);
  MemQ out(64);
  // Running out of steps makes the replacement return false, and the output then holds the
  // original text.
  EXPECT_FALSE(regex_replace(p.get(), out, text.data(), text.size(), "x", 0, 100000));
  EXPECT_EQ(out.to_string(), text);
}

TEST(RegexMatch, LongTextsUseNoMachineStack) {
  std::string big(1 << 17, 'x');
  big += "END";
  regex_capture c[3];
  auto p = compile("(x|y)+(E)ND");
  ASSERT_TRUE(regex_search(p.get(), big.data(), big.data(), big.size(), c, 3));
  EXPECT_EQ(c[0].length, int32_t(big.size()));
  // The group keeps its last pass. The 131072 letters occupy indexes 0 to 131071, so it starts at
  // 131071.
  EXPECT_EQ(c[1].start - big.data(), (1 << 17) - 1);
  auto lazy = compile("((?:x|y)+?)E");
  // The lazy repeat has to grow one letter at a time up to the "E", which makes the backtracking
  // path as long as the text.
  ASSERT_TRUE(regex_search(lazy.get(), big.data(), big.data(), big.size(), c, 2));
  EXPECT_EQ(c[1].length, 1 << 17);
}

// The matcher reuses its stacks and memo between searches on one thread: a search must give the
// same result whatever ran before it (a longer text, a spent step budget, another program).
TEST(RegexMatch, SearchesInARowMatchFreshOnes) {
  struct Run {
    const char* pattern;
    std::string text;
  };
  // The order matters: costly rows come before cheap ones, so stale memo entries or a spent budget
  // would show in the row that follows.
  const Run runs[] = {
      {"(a*)*b", std::string(3000, 'a') + "b"},  // memo over a long text
      {"(a*)*b", "aab"},                          // then a short one
      {"(a|aa)*c", std::string(40, 'a')},         // stops at the step budget
      {"(a|ab)(c|bcd)", "xxabcd"},
      {"((?:x|y)+?)E", "xyxyE"},
      {"(?<=a)b|c", "zab"},
      {"(a*)*b", "ab"},
      {"^(\\w+)\\s*=\\s*(\\w*)$", "name = value"},
      {"[0-9]+", "abc 123"},
      {"x", ""},
  };
  // Writes status and spans into one string, which keeps a step limit apart from an ordinary no
  // match. The captures are read only on a match, as they are not set otherwise.
  auto once = [](const regex_program* p, const std::string& t) {
    regex_capture c[4];
    uint32_t n = std::min<uint32_t>(uint32_t(p->groups) + 1, 4);
    regex_status st = regex_match_status(p, t.data(), t.data(), t.size(), c, n, 200000);
    std::string r = std::to_string(int(st));
    if (st == regex_matched)
      for (uint32_t k = 0; k < n; ++k)
        r += c[k].start ? " " + std::to_string(c[k].start - t.data()) + "," +
                              std::to_string(c[k].length)
                        : " -";
    return r;
  };
  std::vector<regex_ptr> progs;
  std::vector<std::string> fresh;
  for (const Run& r : runs) {
    progs.push_back(compile(r.pattern));
    // The reference result comes from a newly compiled program, while the one kept in `progs` is
    // run again and again below.
    fresh.push_back(once(compile(r.pattern).get(), r.text));
  }
  for (int round = 0; round < 3; ++round)
    for (size_t k = 0; k < std::size(runs); ++k) {
      // In round 1 the ten rows run from 9 down to 0, so each is preceded by a different neighbour
      // than in the forward rounds.
      size_t i = round == 1 ? std::size(runs) - 1 - k : k;  // forward, backward, forward
      EXPECT_EQ(once(progs[i].get(), runs[i].text), fresh[i]) << runs[i].pattern << " round " << round;
      // The immediate second run checks that a program is not disturbed by its own leftovers.
      EXPECT_EQ(once(progs[i].get(), runs[i].text), fresh[i]) << runs[i].pattern << " again";
    }
}

}  // namespace
