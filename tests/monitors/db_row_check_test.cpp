// Expression texts of the row conditions and their evaluation by the expression engine.
#include "monitors/db_row_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using group = std::vector<std::pair<std::string, std::string>>;  // {mode, value}

// Turns the condition tree of a row check into expression text and evaluates that text against a
// number or a string. condition_node builds the tree: groups below the root, conditions with mode
// and value below each group. The two helpers after it return the generated text, or a marker when
// the node is refused. The evaluation test passes the same text on to comp_adoqa, which has to
// compile it before it can evaluate.
xml_ptr condition_node(const std::vector<group>& groups) {
  xml_ptr n(xml_new());
  // The root gets a plain value here and each group below an @meta child; neither is a condition,
  // and the expected texts show that both are skipped.
  xml_set_value(n.get(), "@kind", "skipped");
  for (const group& g : groups) {
    xml_obj* gn = xml_add_new_child(n.get(), "group");
    xml_add_new_child(gn, "@meta");
    for (const auto& [mode, value] : g) {
      xml_obj* c = xml_add_new_child(gn, "cond");
      xml_set_value(c, "mode", mode.c_str());
      xml_set_value(c, "value", value.c_str());
    }
  }
  return n;
}

std::string math_text(const std::vector<group>& groups) {
  MemQ q;
  xml_ptr n = condition_node(groups);
  return math_condition_text(n.get(), "m", &q) ? q.to_string() : "<refused>";
}

std::string text_text(const std::vector<group>& groups) {
  MemQ q;
  xml_ptr n = condition_node(groups);
  return text_condition_text(n.get(), "t", &q) ? q.to_string() : "<refused>";
}

}  // namespace

TEST(DbRowCheck, ExpressionTexts) {
  // Conditions within a group are joined by && and the groups by ||, so 15 fits the first group
  // and 0 the second, while 20 fits neither.
  EXPECT_EQ(math_text({{{"gte", "10"}, {"lt", "20"}}, {{"eq", "0"}}}),
            "( ( $m >= 10 ) && ( $m < 20 ) ) || ( ( $m == 0 ) )");
  // The upper-case LT matches no known mode and falls through to "not equal". Modes are
  // case-sensitive here, unlike the mode of the row count check.
  EXPECT_EQ(math_text({{{"gt", "1"}, {"lte", "2"}, {"ne", "3"}, {"LT", "4"}}}),
            "( ( $m > 1 ) && ( $m <= 2 ) && ( $m != 3 ) && ( $m != 4 ) )");
  // Texts are written as @"..." where nothing needs escaping, so a backslash alone stays single. A
  // double quote forces the ordinary form with escapes. For seek the text is first escaped as a
  // pattern and then as a literal, so a.b becomes the pattern a\.b and is written with two
  // backslashes.
  const struct {
    const char* mode;
    const char* value;
    const char* expected;
  } texts[] = {
      {"rx", "^a.b$", "( ( rxis( @\"^a.b$\", $t )  ) )"},
      {"nrx", "x", "( ( 0 == rxis( @\"x\", $t )  ) )"},
      {"seek", "a.b", "( ( rxis( \"a\\\\.b\", $t )  ) )"},
      {"seek", "say \"x\"", "( ( rxis( \"say \\\\\\\"x\\\\\\\"\", $t )  ) )"},
      {"seek", "ab", "( ( rxis( @\"ab\", $t )  ) )"},
      {"eq", "say \"hi\" \\", "( ( $t == \"say \\\"hi\\\" \\\\\" ) )"},
      {"eq", "c:\\x", "( ( $t == @\"c:\\x\" ) )"},
      {"other", "v", "( ( $t != @\"v\" ) )"},
  };
  for (const auto& t : texts) EXPECT_EQ(text_text({{{t.mode, t.value}}}), t.expected) << t.mode << " " << t.value;
}

TEST(DbRowCheck, RefusedNodes) {
  MemQ q;
  EXPECT_FALSE(math_condition_text(nullptr, "m", &q));
  xml_ptr empty = condition_node({});
  EXPECT_FALSE(math_condition_text(empty.get(), "m", &q));
  xml_ptr no_conditions = condition_node({{}});
  EXPECT_FALSE(text_condition_text(no_conditions.get(), "t", &q));
  xml_ptr ok = condition_node({{{"eq", "1"}}});
  EXPECT_FALSE(math_condition_text(ok.get(), "m", nullptr));
  xml_ptr no_value(xml_new());
  // The condition has a mode but no value, which refuses the whole node.
  xml_set_value(xml_add_new_child(xml_add_new_child(no_value.get(), "g"), "c"), "mode", "eq");
  EXPECT_FALSE(math_condition_text(no_value.get(), "m", &q));
  EXPECT_EQ(q.count(), 0u);  // a refused node leaves nothing behind
}

TEST(DbRowCheck, EvaluatesNumbersAndTexts) {
  const struct {
    bool numeric;
    std::vector<group> groups;
    double number;
    const char* text;
    bool expected;
  } cases[] = {
      {true, {{{"gte", "10"}, {"lt", "20"}}, {{"eq", "0"}}}, 15, nullptr, true},
      {true, {{{"gte", "10"}, {"lt", "20"}}, {{"eq", "0"}}}, 0, nullptr, true},
      {true, {{{"gte", "10"}, {"lt", "20"}}, {{"eq", "0"}}}, 20, nullptr, false},
      {true, {{{"eq", "2.5"}}}, 2.5, nullptr, true},
      {false, {{{"seek", "a.b"}}}, 0, "xxa.byy", true},
      {false, {{{"seek", "a.b"}}}, 0, "axb", false},
      {false, {{{"seek", "(1+1)*2 \"q\""}}}, 0, "is (1+1)*2 \"q\"!", true},
      {false, {{{"seek", "(1+1)*2"}}}, 0, "11*2", false},
      {false, {{{"rx", "^a.b$"}}}, 0, "axb", true},
      {false, {{{"nrx", "^a"}}}, 0, "ba", true},
      {false, {{{"eq", "Plain"}}}, 0, "plain", true},  // the language compares texts without case
      {false, {{{"ne", "plain"}}}, 0, "", true},
      {false, {{{"eq", "say \"hi\""}}}, 0, "say \"hi\"", true},
  };
  for (const auto& c : cases) {
    comp_adoqa checker(c.numeric);
    MemQ q;
    xml_ptr n = condition_node(c.groups);
    ASSERT_TRUE(c.numeric ? math_condition_text(n.get(), "m", &q) : text_condition_text(n.get(), "t", &q));
    ASSERT_TRUE(checker.compile(q)) << q.to_string();
    EXPECT_FALSE(checker.compile(q));  // compiles once
    checker.number = c.number;
    if (c.text) {
      checker.text = c.text;
      checker.has_text = true;
    }
    // Starts as the opposite of the expected result, so an evaluate() that returns true without
    // setting it fails the comparison.
    bool truth = !c.expected;
    ASSERT_TRUE(checker.evaluate(truth)) << q.to_string();
    EXPECT_EQ(truth, c.expected) << q.to_string();
  }
  comp_adoqa bad(true);
  MemQ q;
  q.append("( ( $m >= ");
  EXPECT_FALSE(bad.compile(q));
  bool truth = true;
  // After a failed compile there is no expression to run, so evaluate() has to report failure too.
  EXPECT_FALSE(bad.evaluate(truth));
  // has_text is left unset, so the expression compiles but $t has no value, and evaluate() must
  // fail instead of comparing with an empty text.
  comp_adoqa no_text(false);
  MemQ t;
  t.append("$t == @\"x\"");
  ASSERT_TRUE(no_text.compile(t));
  EXPECT_FALSE(no_text.evaluate(truth));
}
