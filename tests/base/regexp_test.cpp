// RegExp over the engine: the e-mail check of the first run, case modes, backreferences and the
// capture records a search leaves.
#include "base/regexp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Holds copies of what a search left behind, so they can be checked after run() has destroyed its
// RegExp.
struct search_result {
  bool compiled = false;
  bool found = false;
  size_t end = 0;
  std::vector<regexp_capture> caps;
};

search_result run(const std::string& pattern, uint32_t flags, const std::string& subject, size_t from = 0) {
  search_result r;
  RegExp re;
  // The outcome is recorded but does not stop the function, so a refused pattern is also searched
  // with and must find nothing.
  r.compiled = re.Compile(pattern.c_str(), flags);
  re.subject_start = subject.data();
  re.subject_end = subject.data() + subject.size();
  // `from` moves the search start and leaves subject_start alone. Capture starts therefore count
  // from the subject, while end_offset counts from `from`.
  regexp_search_state st{&re, subject.data() + from};
  regexp_search(st);
  r.found = st.found;
  r.end = st.end_offset;
  r.caps = re.captures;
  return r;
}

// Each pass of the group needs at least one character other than "@" before its "@", and one must
// follow the last. "a@@b" fails because the second pass would have nothing between the signs.
constexpr const char* kMail = "^\\s*([^@]+@)+[^@]+\\s*$";

TEST(RegExp, PatternCasesAsOneTable) {
  struct row {
    const char* what;
    const char* pattern;
    uint32_t flags;
    const char* subject;
    bool found;
  };
  // Bit 0 of the flags asks for exact case, so 0 ignores it. In "(a+)b\\1" on "aabAA" the group
  // holds "aa", and the reference accepts "AA" only without that bit. A prefix in the pattern
  // outranks the flags.
  const row rows[] = {
      {"one at sign between other characters", kMail, 0, "admin@example.test", true},
      {"no dot after the at sign", kMail, 0, "x@y", true},
      {"blanks and tabs around it", kMail, 0, " \t admin@example.test \t", true},
      {"two at signs, the group repeats", kMail, 0, "a@b@c", true},
      {"ends with the at sign", kMail, 0, "x@", false},
      {"begins with the at sign", kMail, 0, "@x", false},
      {"no at sign", kMail, 0, "admin", false},
      {"two at signs together", kMail, 0, "a@@b", false},
      {"empty", kMail, 0, "", false},
      {"backreference ignores case without the exact bit", "(a+)b\\1", 0, "aabAA", true},
      {"backreference compares exactly with the exact bit", "(a+)b\\1", 1, "aabAA", false},
      {"backreference with the same case", "(a+)b\\1", 1, "aabaa", true},
      {"backreference to a group the pattern lacks", "(a)\\2", 0, "aa", false},
      {"backreference in the other alternative", "(a)x|\\1", 0, "b", false},
      {"\\i prefix ignores case whatever the flags", "\\i(cpu)", 1, "Local CPU", true},
      {"\\I prefix compares exactly whatever the flags", "\\I(cpu)", 0, "Local CPU", false},
      {"flags 0 ignore case", "memory", 0, "MEMORY", true},
      {"flags 1 compare exactly", "memory", 1, "MEMORY", false},
  };
  for (const row& r : rows) {
    // Adds the row's description to a failure message.
    SCOPED_TRACE(r.what);
    const search_result got = run(r.pattern, r.flags, r.subject);
    EXPECT_EQ(got.found, r.found);
  }
}

TEST(RegExp, CaptureRecordsAndEndOffset) {
  // The last repeat of the group is recorded; the end offset counts from the search's start.
  search_result r = run(kMail, 0, " a@b@c ");
  ASSERT_TRUE(r.found);
  // The leading blank is index 0, the group takes "a@" at 1 and then "b@" at 3, and "c" with the
  // closing blank ends at 7.
  EXPECT_EQ(r.end, 7u);
  ASSERT_EQ(r.caps.size(), 2u);
  EXPECT_EQ(r.caps[0].start, 0);
  EXPECT_EQ(r.caps[0].length, 7);
  EXPECT_EQ(r.caps[1].group, 1);
  EXPECT_EQ(r.caps[1].start, 3);
  EXPECT_EQ(r.caps[1].length, 2);

  // A group outside the match stays at length -1; a search from an inner start measures from there.
  r = run("(x)|(b+)", 1, "aabbc", 1);
  ASSERT_TRUE(r.found);
  // The match "bb" covers indexes 2 and 3 and ends at 4. Less the search start of 1, that is 3,
  // while the capture below still starts at 2.
  EXPECT_EQ(r.end, 3u);
  ASSERT_EQ(r.caps.size(), 3u);
  // Length -1 marks a group that took no part, as opposed to 0 for an empty match.
  EXPECT_EQ(r.caps[1].length, -1);
  EXPECT_EQ(r.caps[2].start, 2);
  EXPECT_EQ(r.caps[2].length, 2);
}

TEST(RegExp, RefusedPatternsAndMissingSubjects) {
  search_result r = run("(unclosed", 0, "unclosed");
  EXPECT_FALSE(r.compiled);
  EXPECT_FALSE(r.found);
  // No records appear, not even one for the whole match.
  EXPECT_TRUE(r.caps.empty());

  RegExp re;
  ASSERT_TRUE(re.Compile("a", 0));
  regexp_search_state st{&re};
  regexp_search(st);  // no subject set
  EXPECT_FALSE(st.found);
  // A failed compile drops the earlier program.
  EXPECT_FALSE(re.Compile("[", 0));
  EXPECT_FALSE(re.compiled());
}

TEST(RegExp, MultiLineAnchors) {
  const std::string subject = "one\ntwo";
  RegExp re;
  ASSERT_TRUE(re.Compile("^two", 0));
  re.subject_start = subject.data();
  re.subject_end = subject.data() + subject.size();
  regexp_search_state st{&re};
  regexp_search(st);
  EXPECT_FALSE(st.found);
  // The mode is set after Compile and takes effect on the next search without another call to it.
  // The same state object is reused, so the search has to overwrite `found`.
  re.multi_line = true;
  regexp_search(st);
  EXPECT_TRUE(st.found);
  EXPECT_EQ(re.captures[0].start, 4);
}

}  // namespace
