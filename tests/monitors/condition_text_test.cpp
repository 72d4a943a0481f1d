// The expression texts of stored condition lists, and what the expression engine makes of them.
#include <gtest/gtest.h>

#include <string>

#include "base/bp_comp.h"
#include "base/bp_exec.h"
#include "base/bp_lexer.h"
#include "base/xml.h"
#include "monitors/condition_text.h"

namespace {

xml_ptr parse(const std::string& text) { return xml_ptr(xml_parse(text.c_str())); }

std::string cond(const char* mode, const std::string& value) {
  return std::string("<c><mode>") + mode + "</mode><value>" + value + "</value></c>";
}

TEST(ConditionText, math_example_groups_and_operators) {
  auto node = parse("<math><g>" + cond("gte", "10") + cond("lt", "20") + "</g><g>" + cond("eq", "0") +
                    "</g></math>");
  ASSERT_TRUE(node);
  std::string out;
  ASSERT_TRUE(math_condition_text(node.get(), "m", &out));
  EXPECT_EQ(out, "( ( $m >= 10 ) && ( $m < 20 ) ) || ( ( $m == 0 ) )");

  const struct {
    const char* mode;
    const char* text;
  } ops[] = {{"lt", "$v < 3"}, {"gt", "$v > 3"}, {"lte", "$v <= 3"}, {"gte", "$v >= 3"},
             {"eq", "$v == 3"}, {"ne", "$v != 3"}, {"EQ", "$v != 3"}};
  for (const auto& o : ops) {
    std::string t;
    ASSERT_TRUE(math_condition_text(parse("<math><g>" + cond(o.mode, "3") + "</g></math>").get(), "v", &t));
    EXPECT_EQ(t, std::string("( ( ") + o.text + " ) )") << o.mode;
  }
}

TEST(ConditionText, text_modes_and_literals) {
  const struct {
    const char* mode;
    const char* value;
    const char* text;
  } cases[] = {
      {"eq", "abc", "$t == @\"abc\""},
      {"ne", "abc", "$t != @\"abc\""},
      {"rx", "^a.c$", "rxis( @\"^a.c$\", $t ) "},
      {"nrx", "a\\d", "0 == rxis( @\"a\\d\", $t ) "},
      {"seek", "plain", "rxis( @\"plain\", $t ) "},
      {"seek", "a.b(c)", "rxis( \"a\\\\.b\\\\(c\\\\)\", $t ) "},  // pattern escapes doubled in the literal
      {"seek", "say \"x.y\"", "rxis( \"say \\\\\\\"x\\\\.y\\\\\\\"\", $t ) "},
      // A double quote switches to the escaped form: backslashes and quotes get a backslash.
      {"eq", "say \"hi\" \\o/", "$t == \"say \\\"hi\\\" \\\\o/\""},
  };
  for (const auto& c : cases) {
    xml_ptr node(xml_new());
    xml_obj* g = xml_add_new_child(node.get(), "g");
    xml_obj* k = xml_add_new_child(g, "c");
    xml_add_value(k, "mode", c.mode);
    xml_add_value(k, "value", c.value);
    std::string out;
    ASSERT_TRUE(text_condition_text(node.get(), "t", &out)) << c.mode;
    EXPECT_EQ(out, std::string("( ( ") + c.text + " ) )") << c.mode << " " << c.value;
  }
}

TEST(ConditionText, refuses_incomplete_lists) {
  std::string out;
  EXPECT_FALSE(math_condition_text(nullptr, "m", &out));
  EXPECT_FALSE(text_condition_text(parse("<text/>").get(), "t", &out));
  EXPECT_FALSE(text_condition_text(parse("<text><g/></text>").get(), "t", &out));
  EXPECT_FALSE(math_condition_text(parse("<math><g><c><mode>eq</mode></c></g></math>").get(), "m", &out));
  EXPECT_FALSE(math_condition_text(parse("<math><g><c><value>1</value></c></g></math>").get(), "m", &out));
  EXPECT_FALSE(math_condition_text(parse("<math><g>" + cond("eq", "1") + "</g></math>").get(), "m", nullptr));
}

// An escaped literal compiles back to the exact text: a value with quotes and backslashes matches
// itself and nothing else.
class string_var_comp : public bp_comp_generic {
 public:
  bool resolve_variable(const char* text, uint32_t length, typed_value* out) override {
    if (length < 2 || text[0] != '$') return false;
    *out = typed_value_make(tv_varref);
    return true;
  }
};
class string_var_exec : public bp_exec_generic {
 public:
  explicit string_var_exec(const std::string& v) : v_(v) {}
  bool load_variable(const typed_value*, typed_value* out) override {
    *out = tv_from_bytes(v_.data(), uint32_t(v_.size()));
    return true;
  }

 private:
  const std::string& v_;
};

bool holds(const char* mode, const std::string& value, const std::string& variable) {
  xml_ptr node(xml_new());
  xml_obj* k = xml_add_new_child(xml_add_new_child(node.get(), "g"), "c");
  xml_add_value(k, "mode", mode);
  xml_add_value(k, "value", value.c_str());
  std::string text;
  if (!text_condition_text(node.get(), "x", &text)) return false;
  bp_lexer_generic lexer;
  const char* message = nullptr;
  const char* end = nullptr;
  lexer.root = lexer.parse(text.c_str(), uint32_t(text.size()), &message, &end);
  EXPECT_TRUE(lexer.root) << text << ": " << (message ? message : "");
  string_var_comp comp;
  EXPECT_TRUE(comp.compile(&lexer)) << text;
  string_var_exec exec(variable);
  typed_value out{};
  EXPECT_TRUE(exec.run(comp.program(), &out)) << text;
  return typed_value_int(&out) != 0;
}

TEST(ConditionText, escaped_values_match_themselves) {
  const std::string tricky = "Rack \"7\" \\ (a.b) [x]*";
  EXPECT_TRUE(holds("eq", tricky, tricky));
  EXPECT_FALSE(holds("eq", tricky, "Rack 7"));
  EXPECT_TRUE(holds("seek", tricky, "in " + tricky + " here"));
  EXPECT_FALSE(holds("seek", tricky, "Rack \"7\" \\ (aXb) [x]*"));
  EXPECT_TRUE(holds("rx", "^Rack \"[0-9]\"", tricky));
  EXPECT_TRUE(holds("nrx", "^Shelf", tricky));
}

}  // namespace
