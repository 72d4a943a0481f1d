// Markup grammar scanner: rule definition, linking, matching and captures.
#include "base/rx_grammar.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int32_t rule(const rx_grammar& g, const char* name) {
  const auto* r = g.find_rule(name);
  return r ? r->code_offset : -1;
}

std::string cap(rx_grammar& g, const char* name) {
  int32_t len = 0;
  const char* p = g.get_capture(rule(g, name), &len);
  return p ? std::string(p, size_t(len)) : "<null>";
}

// Matched length of a one-rule grammar, -1 for no match.
int run1(const char* pattern, const char* text, bool dotall = false, bool multiline = false) {
  rx_grammar g;
  EXPECT_TRUE(g.define(pattern, "r"));
  EXPECT_TRUE(g.compile());
  g.dotall = dotall;
  g.multiline = multiline;
  int32_t len = 0;
  return g.match_rule(rule(g, "r"), text, &len) ? len : -1;
}

TEST(RxGrammar, DefineAndCompile) {
  rx_grammar g;
  EXPECT_TRUE(g.define("a", std::string(47, 'n').c_str()));
  EXPECT_FALSE(g.define("a", std::string(48, 'n').c_str()));
  EXPECT_TRUE(g.define("x(:missing:)", "caller"));
  EXPECT_FALSE(g.compile());

  rx_grammar h;
  EXPECT_TRUE(h.define("x(:Later:)", "first"));
  EXPECT_TRUE(h.define("y", "later"));
  EXPECT_TRUE(h.compile());
  EXPECT_FALSE(h.compile());
  EXPECT_FALSE(h.define("z", "more"));
  ASSERT_NE(h.find_rule("FIRST"), nullptr);
  EXPECT_EQ(h.find_rule("firstx"), nullptr);
  EXPECT_NE(h.find_rule("firstx", 5), nullptr);
  int32_t len = 0;
  EXPECT_TRUE(h.match_rule(rule(h, "first"), "xy", &len));
  EXPECT_EQ(len, 2);
}

TEST(RxGrammar, TagCapture) {
  rx_grammar g;
  ASSERT_TRUE(g.define("<(:$tagname:)[^>]*>", "tag"));
  ASSERT_TRUE(g.define("[a-zA-Z]+", "tagname"));
  ASSERT_TRUE(g.compile());
  const char* text = "<img src=x>";
  int32_t len = 0;
  ASSERT_TRUE(g.match_rule(rule(g, "tag"), text, &len));
  EXPECT_EQ(len, 11);
  EXPECT_EQ(cap(g, "tagname"), "img");
  EXPECT_EQ(cap(g, "tagname"), "<null>");
}

TEST(RxGrammar, CapturesInOrderAndTruncate) {
  rx_grammar g;
  ASSERT_TRUE(g.define("((:$w:) *)+", "words"));
  ASSERT_TRUE(g.define("\\w+", "w"));
  ASSERT_TRUE(g.compile());
  int32_t len = 0;
  ASSERT_TRUE(g.match_rule(rule(g, "words"), "one two three", &len));
  EXPECT_EQ(len, 13);
  EXPECT_EQ(g.capture_count(), 3u);
  EXPECT_EQ(cap(g, "w"), "one");
  EXPECT_EQ(cap(g, "w"), "two");
  g.truncate_captures(0);
  EXPECT_EQ(cap(g, "w"), "<null>");
  // A failing run leaves no captures behind.
  ASSERT_FALSE(g.match_rule(rule(g, "words"), "", &len));
  EXPECT_EQ(g.capture_count(), 0u);
}

TEST(RxGrammar, Dialect) {
  struct C {
    const char* pattern;
    const char* text;
    int expect;
  };
  const C cases[] = {
      {"abc", "abcd", 3},
      {"abc", "abx", -1},
      {"\\iabc", "ABC", 3},
      {"a(\\ib)c", "aBc", 3},
      {"a(\\ib)c", "aBC", -1},
      {"ab*", "abbbc", 4},    // the quantifier takes the last character only
      {"a*", "aaab", 3},      // at the end: takes all, never gives back
      {"a*a", "aaa", 3},      // gives back where the rest needs it
      {"a*?b", "aab", 3},
      {"a{2}", "aaa", 2},
      {"a{ 1 , 2 }", "aaa", 2},
      {"(ab|a)c", "ac", 2},
      {"(a|ab)c", "abc", 3},  // the first alternative fails the rest of the rule
      {"x(?=y)", "xy", 1},
      {"x(?!y)", "xy", -1},
      {"x(?!y)", "xz", 1},
      {"a(?#comment)b", "ab", 2},
      {"[]a]+", "]a]x", 3},
      {"[^<]*", "ab<c", 2},
      {"\\d+\\s\\w", "12 x", 4},
      {"\\x41\\xz", "Axz", 3},  // \x without hex digits is x
      {"a)b", "a)b", 3},      // a ')' at the top level is a literal
      {"*a", "*a", 2},        // a quantifier with nothing before it is a literal
      {"a\\Gb", "ab", 2},
      {"^a", "a", 1},
      {"a$", "a", 1},
      {"a$", "a\n", 1},
      {"a$", "a\nb", -1},
      {"a\\b", "a b", 1},
      {"a\\B", "ab", 1},
      {"\\<ab\\>", "ab ", 2},
      {"\\>", "a", -1},         // no word ends at the start
      {"a\\z", "a", 1},
      {"<!--.*?-->", "<!-- x -->rest", 10},
      {"a.*", "abc\r\ndef", 3},  // the rest of the line, without its CR
      {"a.+", "a", -1},
      {"a.*", "a", 1},
      {"a{2", "aa", 1},          // an unclosed brace ends the pattern
  };
  for (const auto& c : cases) EXPECT_EQ(run1(c.pattern, c.text), c.expect) << c.pattern << " on " << c.text;
}

TEST(RxGrammar, DotAndLineOptions) {
  EXPECT_EQ(run1("a.", "a\r\n"), -1);  // not the CR
  EXPECT_EQ(run1("a\r.", "a\r\n"), -1);  // not the LF of a CR LF pair
  EXPECT_EQ(run1("a.", "a\n"), 2);       // a lone LF is fine
  EXPECT_EQ(run1("a.", "a\r", true), 2);
  EXPECT_EQ(run1("a.*", "abc\ndef", true), 7);
  EXPECT_EQ(run1("a$\nb", "a\nb", false, false), -1);
  EXPECT_EQ(run1("a$\nb", "a\nb", false, true), 3);
  EXPECT_EQ(run1("a\n^b", "a\nb", false, true), 3);
  EXPECT_EQ(run1("a\n^b", "a\nb", false, false), -1);
}

TEST(RxGrammar, HtmlLinkGrammar) {
  rx_grammar g;
  g.dotall = g.multiline = 1;
  ASSERT_TRUE(g.define("<!--.*?-->", "comment"));
  ASSERT_TRUE(g.define("(:comment:)|[ \\r\\n\\t]", "ws"));
  ASSERT_TRUE(g.define("[a-zA-Z0-9_\\-]+", "ename"));
  ASSERT_TRUE(g.define("\"(\\\\.|[^\"])*\"|'(\\\\.|[^'])*'|[^ \\r\\n\\t<>]+", "edata"));
  ASSERT_TRUE(g.define("(:$ename:)(:ws:)*=(:ws:)*(:$edata:)", "combo"));
  ASSERT_TRUE(g.define("[a-zA-Z0-9_!\\-]+", "tagname"));
  ASSERT_TRUE(g.define("\\w+", "flag"));
  ASSERT_TRUE(g.define("((:ws:)*((:combo:)|(:$flag:)))+", "getlist"));
  ASSERT_TRUE(g.define("<(:ws:)*/?(:$tagname:)(:getlist:)*?(:ws:)*/?>", "tag"));
  ASSERT_TRUE(g.define("[^<]*", "htmldata"));
  ASSERT_TRUE(g.compile());

  const char* page = "<a href=\"/x.html\" class=big>link</a>";
  int32_t len = 0;
  ASSERT_TRUE(g.match_rule(rule(g, "tag"), page, &len));
  EXPECT_EQ(len, 28);
  EXPECT_EQ(cap(g, "tagname"), "a");
  EXPECT_EQ(cap(g, "ename"), "href");
  EXPECT_EQ(cap(g, "edata"), "\"/x.html\"");
  EXPECT_EQ(cap(g, "ename"), "class");
  EXPECT_EQ(cap(g, "edata"), "big");
  g.truncate_captures(0);
  ASSERT_TRUE(g.match_rule(rule(g, "htmldata"), page + 28, &len));
  EXPECT_EQ(len, 4);
  ASSERT_TRUE(g.match_rule(rule(g, "comment"), "<!-- a -- b -->", &len));
  EXPECT_EQ(len, 15);
}

TEST(RxGrammar, DeepRecursionFailsCleanly) {
  rx_grammar g;
  ASSERT_TRUE(g.define("\\((:nest:)?\\)", "nest"));
  ASSERT_TRUE(g.compile());
  std::string deep(20000, '(');
  deep += std::string(20000, ')');
  int32_t len = 0;
  EXPECT_FALSE(g.match_rule(rule(g, "nest"), deep.c_str(), &len));
  EXPECT_TRUE(g.match_rule(rule(g, "nest"), "((()))", &len));
  EXPECT_EQ(len, 6);
}

}  // namespace
