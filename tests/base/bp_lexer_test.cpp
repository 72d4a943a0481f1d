/*
 * Checks the lexer through the tree, the message and the stop position it returns. show writes a
 * tree back as fully parenthesised text, so a grouping can be compared as a string, and parse
 * wraps one lexer run for the tables of shapes, messages and operand kinds. Where a test looks at
 * node slots, the stop position, the length or the base class, it drives a lexer of its own. Nodes
 * belong to the lexer that made them, so it has to outlive their use.
 */
#include "base/bp_lexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {


// The position in the table is the operator's number, so the order matters: * is 0 and toi is 22.
// The separator has a number outside the table and must be tested first.
std::string op_token(uint16_t op) {
  static const char* const t[] = {"*", "/", "%", "+", "-", "<<", ">>", "<", "<=", ">", ">=", "==", "!=",
                                  "&", "^", "|", "~", "&&", "||", "!", "rxis", "rxget", "toi"};
  if (op == bp_op_separator) return ",";
  return op < 23 ? t[op] : "?";
}

// The tree in source order, fully parenthesised.
std::string show(const bp_node* n) {
  if (!n) return "<null>";
  // An operand points into the source text, where more may follow, so its length decides where it
  // ends.
  if (!n->is_operator) return std::string(n->text, n->text_length);
  // The helpers return operands in source order even for a reversed node, whose slots hold them
  // the other way round.
  const bp_node* a = bp_node_first_operand(n);
  const bp_node* b = bp_node_second_operand(n);
  if (n->unary) return "(" + op_token(n->op) + " " + show(a) + ")";
  // The second operand is itself a comma node holding index and subject, so the output reads
  // rxget("(x)" (1 , $b)).
  if (n->op == bp_op_rxget) return "rxget(" + show(a) + " " + show(b) + ")";
  return "(" + show(a) + " " + op_token(n->op) + " " + show(b) + ")";
}

// The strings are copies, but root points into the lexer kept by parse and is valid only until
// parse is called again.
struct parsed {
  std::string tree;
  std::string message;
  const bp_node* root;
};

parsed parse(const char* text) {
  static std::unique_ptr<bp_lexer_generic> keep;  // nodes live until the next parse
  // A new lexer is needed per call, since one that has parsed is no longer fresh.
  keep = std::make_unique<bp_lexer_generic>();
  EXPECT_TRUE(keep->fresh());
  const char* msg = nullptr;
  const char* end = nullptr;
  bp_node* root = keep->parse(text, uint32_t(std::strlen(text)), &msg, &end);
  // Exactly one of tree and message must be given.
  EXPECT_EQ(root == nullptr, msg != nullptr) << text;
  return {root ? show(root) : "", msg ? msg : "", root};
}

TEST(BpLexer, TreeShapes) {
  // An operator that follows a tighter one takes only that tighter node as its left side, not all
  // that came before. So 10 - 2 * 3 - 1 is 10 - (6 - 1), which is 5, and parentheses are needed to
  // get 3. An unmatched closing parenthesis ends the parse, and one missing at the end is
  // accepted. An empty tree stands for a refusal.
  struct { const char* text; const char* tree; } cases[] = {
      {"$a - $b * $c - $d", "($a - (($b * $c) - $d))"},
      {"10 - 2 * 3 - 1", "(10 - ((2 * 3) - 1))"},
      {"( $a - $b * $c ) - $d", "(($a - ($b * $c)) - $d)"},
      {"$a * $b + $c", "(($a * $b) + $c)"},
      {"( $a + $b ) * $c", "(($a + $b) * $c)"},
      {"$a + $b + $c", "(($a + $b) + $c)"},
      {"$a && ! $b || $c", "($a && ((! $b) || $c))"},
      {"$a + ! $b", "($a + (! $b))"},
      {"$a + toi( $b )", "($a + (toi $b))"},
      {"toi( $b ) + 1", "((toi $b) + 1)"},
      {"! ! $a", "(! (! $a))"},
      {"$value > 100 && $value < 2000", "(($value > 100) && ($value < 2000))"},
      {"$a + rxget( \"(x)\" , 1 , $b )", "($a + rxget(\"(x)\" (1 , $b)))"},
      {"rxget( @\"a\\d\" , 0 , $s ) == \"x\"", "(rxget(@\"a\\d\" (0 , $s)) == \"x\")"},
      {"rxis( \"c$\" , $x ) && $y", "((\"c$\" rxis $x) && $y)"},
      {"$q || rxis( \"c\" , $x )", "($q || (\"c\" rxis $x))"},
      {"$a ) $b", "$a"},
      {"( $a + $b", "($a + $b)"},
      {"(($a))", "$a"},
      {"-5", "-5"},
      {"$a -5", ""},  // two operands
  };
  for (auto& c : cases) {
    parsed p = parse(c.text);
    EXPECT_EQ(p.tree, c.tree) << c.text << " / " << p.message;
  }
}

TEST(BpLexer, Messages) {
  // Operators must stand apart from their operands, so $a>5 is an unknown token. The pattern of
  // rxis and rxget has to be a string literal and the capture index an integer literal; a variable
  // or 1.5 will not do.
  struct { const char* text; const char* message; } cases[] = {
      {"", "nothing to do [   ] or [ ( ) ]"},
      {"  \t\r\n ", "nothing to do [   ] or [ ( ) ]"},
      {"( )", "nothing to do [   ] or [ ( ) ]"},
      {"$a $b", "unbalanced sequence of vars and operators [$ $] or [! $ $] or [$ +]"},
      {"! $a $b", "unbalanced sequence of vars and operators [$ $] or [! $ $] or [$ +]"},
      {"$a +", "unbalanced sequence of vars and operators [$ $] or [! $ $] or [$ +]"},
      {"$a ( $b )", "unbalanced sequence of vars and operators [$ $] or [! $ $] or [$ +]"},
      {"$a + + $b", "unbalanced sequence of operators [+ +]"},
      {"$a>5", "unknown token"},
      {"$a + $", "unknown token"},
      {"0x", "unknown token"},
      {"0xg", "unknown token"},
      {"$a-b", "unknown token"},
      {"( $a $b )", "unbalanced sequence of vars and operators [$ $] or [! $ $] or [$ +]"},
      {"toi $a", "expecting '(' after toi"},
      {"rxis \"a\"", "expecting '(' after rxis"},
      {"rxis( $x , $y )", "expecting regex text-pattern for rxis"},
      {"rxis( \"a\" $y )", "expecting ',' after regex text-pattern"},
      {"rxget \"a\"", "expecting '(' after rxget"},
      {"rxget( $p , 1 , $s )", "expecting regex text-pattern for rxget"},
      {"rxget( \"a\" 1 , $s )", "expecting ',' after regex text-pattern"},
      {"rxget( \"a\" , $i , $s )", "expecting regex capture index after regex text-pattern"},
      {"rxget( \"a\" , 1.5 , $s )", "expecting regex capture index after regex text-pattern"},
      {"rxget( \"a\" , 1 $s )", "expecting ',' after regex capture index"},
      {"\"abc\\\"", "unknown token"},  // the backslash escapes the closing quote
  };
  for (auto& c : cases) EXPECT_EQ(parse(c.text).message, c.message) << c.text;
}

TEST(BpLexer, OperandKinds) {
  // The kind follows from the form alone: 1. counts as an address here, although the compiler
  // refuses it. In a raw string the backslash escapes nothing, so the next quote closes it.
  struct { const char* text; uint32_t kind; } cases[] = {
      {"$a", bp_tok_variable},        {"$x.y_1", bp_tok_variable},  {"42", bp_tok_integer},
      {"-5", bp_tok_integer},         {"1.5", bp_tok_real},         {"-0.25", bp_tok_real},
      {"0x1F", bp_tok_hex},           {"0X00ff", bp_tok_hex},       {"1.", bp_tok_address},
      {"10.0.*", bp_tok_address},     {"10.0.0.1", bp_tok_address}, {"\"a b\"", bp_tok_string},
      {"\"a\\\"b\"", bp_tok_string},  {"@\"a\\\"", bp_tok_raw_string}, {"\"\"", bp_tok_string},
  };
  for (auto& c : cases) {
    parsed p = parse(c.text);
    ASSERT_NE(p.root, nullptr) << c.text << " " << p.message;
    EXPECT_EQ(p.root->kind, c.kind) << c.text;
    // The operand spans the whole token, including the quotes, the @ and the 0x.
    EXPECT_EQ(p.root->text_length, std::strlen(c.text)) << c.text;
  }
}

TEST(BpLexer, StringsScanToTheirQuote) {
  // Blanks, parentheses and commas inside strings belong to the string.
  parsed p = parse("\"a ( , ) b\" == $x");
  EXPECT_EQ(p.tree, "(\"a ( , ) b\" == $x)");
  // An unterminated string runs to the end of the text and is no operand.
  EXPECT_EQ(parse("$x == \"abc").message, "unknown token");
  // The text stops right after a backslash, so the scan must respect the length and not skip an
  // escaped character that is not there.
  EXPECT_EQ(parse("$x == \"abc\\").message, "unknown token");
}

TEST(BpLexer, ReversedSlotsAndGroupPrecedence) {
  bp_lexer_generic lx;
  const char* text = "$a - $b * $c";
  // Callers that want neither message nor stop position may pass null for both.
  bp_node* root = lx.parse(text, uint32_t(std::strlen(text)), nullptr, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->op, bp_op_sub);
  // The - came first, then * took $b as its left operand and was put in the first slot. The flag
  // records the swap so that source order can be restored.
  EXPECT_EQ(root->reversed, 1);
  EXPECT_EQ(root->first->op, bp_op_mul);          // the slots hold (N, old first operand)
  EXPECT_EQ(std::string(root->second->text, 2), "$a");
  EXPECT_EQ(root->first->parent, root);
  EXPECT_FALSE(lx.fresh());

  bp_lexer_generic g;
  const char* t2 = "( $a + $b )";
  bp_node* r2 = g.parse(t2, uint32_t(std::strlen(t2)), nullptr, nullptr);
  ASSERT_NE(r2, nullptr);
  // The group's own precedence replaces that of +, so a following * takes the whole group, as in (
  // $a + $b ) * $c.
  EXPECT_EQ(r2->precedence, -1);
  EXPECT_EQ(r2->parent, nullptr);
}

TEST(BpLexer, StopPositionAndLength) {
  bp_lexer_generic lx;
  const char* text = "$a ) $b";
  const char* end = nullptr;
  // Starting from a non-null value shows that a successful parse clears the message.
  const char* msg = "x";
  bp_node* root = lx.parse(text, uint32_t(std::strlen(text)), &msg, &end);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(msg, nullptr);
  // The stop position is the unmatched parenthesis itself, not the character after it.
  EXPECT_EQ(end, text + 3);
  // Only `length` characters are parsed.
  bp_lexer_generic l2;
  // The first seven characters are exactly $a + $b; the rest would be an error if it were read.
  const char* t2 = "$a + $b garbage";
  EXPECT_EQ(show(l2.parse(t2, 7, nullptr, nullptr)), "($a + $b)");
}

TEST(BpLexer, BaseLexerKnowsNoOperators) {
  // The base class handles operands and parentheses by itself, but takes + for an unknown token.
  struct plain : bp_lexer_base {};
  plain lx;
  const char* text = "( $a )";
  EXPECT_NE(lx.parse(text, uint32_t(std::strlen(text)), nullptr, nullptr), nullptr);
  const char* msg = nullptr;
  const char* t2 = "$a + $b";
  EXPECT_EQ(lx.parse(t2, uint32_t(std::strlen(t2)), &msg, nullptr), nullptr);
  EXPECT_STREQ(msg, "unknown token");
}

TEST(BpLexer, DeepNestingAndManyNodes) {
  // 200 levels are well within the nesting limit, and the groups leave no nodes of their own in
  // the tree.
  std::string deep(200, '(');
  deep += "$a";
  deep += std::string(200, ')');
  EXPECT_EQ(parse(deep.c_str()).tree, "$a");
  // Nesting beyond the limit is refused instead of exhausting the stack.
  std::string too_deep(100000, '(');
  too_deep += "$a";
  EXPECT_EQ(parse(too_deep.c_str()).message, "expression nested too deeply");
  std::string many = "1";
  // A long flat chain does not count as nesting, so a thousand operators parse without a message.
  for (int i = 0; i < 1000; i++) many += " + 1";
  parsed p = parse(many.c_str());
  EXPECT_EQ(p.message, "");
}

}  // namespace
