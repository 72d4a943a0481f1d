// Parser of the expression language of monitor checks, trap filters and template arithmetic.
//
// bp_lexer_generic turns an expression text such as `$value > 100 && $value < 2000` into a tree
// of bp_node records, which bp_comp_base (base/bp_comp.h) compiles. bp_lexer_base alone knows only
// parentheses and operands; every user constructs a bp_lexer_generic.
//
// For people who write expressions:
// - Tokens are separated by blanks or parentheses: `$a>5` is one token ("unknown token"); `-5` is
//   one integer literal, not a minus and a number. `"..."` is a string with backslash escapes,
//   `@"..."` a raw string without escapes.
// - Operators (tightest first): ~ ! (20), rxis toi (19), rxget (18), * / % (17), + - (14),
//   << >> (12), < <= > >= (10), == != (5), & (4), ^ (3), | (2), && (1), || (0).
//   rxis( pattern , expr ), rxget( pattern , index , expr ) and toi( expr ) take their
//   arguments in parentheses; the pattern is a string literal and the index an integer literal.
// - GROUPING RULE: a new operator is compared with the operator just before it only, never with
//   the ones further up. Operators of one precedence associate to the left and a tighter operator
//   takes the operand before it, but an operator that follows a tighter one is placed under the
//   operator before that: `$a - $b * $c - $d` means `$a - (($b * $c) - $d)`, so
//   `10 - 2 * 3 - 1` is 5, and `$a && ! $b || $c` means `$a && (! $b || $c)`. Stored expressions
//   rely on this shape; use parentheses to say what you mean.
//
// Ownership: nodes live in the parser's node table and are freed with the parser; they point into
// the expression text, which must be NUL-terminated and outlive the tree. A parser serves one
// parse (see fresh()). Not thread-safe; the operator table is constant and shared.
#pragma once

#include <cstdint>

#include "base/containers.h"

struct bp_node {
  bp_node* parent;
  bp_node* first;        // operand slots; see reversed
  bp_node* second;
  int32_t needed;        // operands still needed; -1 marks the empty root of a parse
  uint8_t is_operator;
  uint8_t reversed;      // slots hold the operands in reverse of source order
  uint16_t op;           // operator table row, or bp_op_separator
  int16_t precedence;    // -1 on the root of a parenthesised group
  uint8_t unary;
  const char* text;      // operand nodes: the token in the expression text
  uint32_t text_length;
  uint32_t kind;         // operand nodes: bp_token_kind
};

// Operands of a node in source order.
inline bp_node* bp_node_first_operand(const bp_node* n) { return n->reversed ? n->second : n->first; }
inline bp_node* bp_node_second_operand(const bp_node* n) { return n->reversed ? n->first : n->second; }

enum bp_token_kind : uint32_t {
  bp_tok_none = 0,
  bp_tok_variable = 1,
  bp_tok_integer = 2,
  bp_tok_real = 3,
  bp_tok_hex = 4,
  bp_tok_address = 5,
  bp_tok_raw_string = 6,
  bp_tok_string = 7,
};

enum bp_opcode : uint16_t {
  bp_op_mul = 0, bp_op_div, bp_op_mod, bp_op_add, bp_op_sub, bp_op_shl, bp_op_shr,
  bp_op_lt, bp_op_lte, bp_op_gt, bp_op_gte, bp_op_eq, bp_op_ne, bp_op_bit_and, bp_op_bit_xor,
  bp_op_bit_or, bp_op_bit_not, bp_op_bool_and, bp_op_bool_or, bp_op_bool_not, bp_op_rxis,
  bp_op_rxget, bp_op_toi,
  bp_op_count = 23,
  bp_op_separator = 0x7FFE,  // argument separator of rxget; does nothing when run
  bp_op_end = 0x7FFF,
};

struct bp_operator_row {
  uint16_t operands;
  int16_t precedence;
  const char* name;
  uint8_t unary;
};

// The default operator table (bp_op_count rows, indexed by operator code).
const bp_operator_row* bp_default_operators();

// Parse messages (compare by content or by these pointers).
extern const char* const bp_msg_unknown_token;           // "unknown token"
extern const char* const bp_msg_unknown_operator;        // "unknown operator"
extern const char* const bp_msg_unbalanced_operators;    // "unbalanced sequence of operators [+ +]"
extern const char* const bp_msg_unbalanced_operands;     // "unbalanced sequence of vars and operators ..."
extern const char* const bp_msg_nothing_to_do;           // "nothing to do [   ] or [ ( ) ]"
extern const char* const bp_msg_toi_paren;
extern const char* const bp_msg_rxis_paren;
extern const char* const bp_msg_rxget_paren;
extern const char* const bp_msg_rxget_pattern;
extern const char* const bp_msg_rxis_pattern;            // pattern of rxis is no string literal
extern const char* const bp_msg_comma_after_pattern;
extern const char* const bp_msg_rxget_index;
extern const char* const bp_msg_comma_after_index;
extern const char* const bp_msg_too_deep;                // "expression nested too deeply"

// Groups and function arguments nest at most this deep (each level is a recursive parse).
constexpr uint32_t bp_max_nesting = 256;

class bp_lexer_base {
 public:
  bp_lexer_base();
  virtual ~bp_lexer_base();
  bp_lexer_base(const bp_lexer_base&) = delete;
  bp_lexer_base& operator=(const bp_lexer_base&) = delete;

  // Parses length characters of a NUL-terminated text. Answers the root, or null with the message
  // in *out_message (which receives null on success); *out_end receives where parsing stopped.
  // Re-entrant within one parse (groups and arguments parse recursively).
  bp_node* parse(const char* text, uint32_t length, const char** out_message, const char** out_end);

  // True while no node has been made and no root stored: a parser serves one parse.
  bool fresh() const { return nodes_.count == 0 && root == nullptr; }

  // The root of the last successful parse, stored by the caller after parse(); read by the compiler.
  bp_node* root = nullptr;

  const bp_operator_row* operators() const { return operators_; }
  uint32_t operator_count() const { return operator_count_; }

 protected:
  virtual bool step();                 // slot 0
  virtual uint32_t classify();         // slot 1: kind of the current token as an operand
  virtual void advance();              // slot 2

  bool add_operand(uint32_t kind);
  bool add_operator(uint16_t code, bool advance_after, bool as_operand);
  bool parse_group();
  bool can_continue() const { return message_ == nullptr && left_ > 0; }
  bool token_is(const char* s) const;
  bool plain_step();

  const char* message_ = nullptr;
  bp_node* current_ = nullptr;
  const char* token_ = nullptr;
  uint32_t token_length_ = 0;
  int64_t left_ = 0;  // characters left from the start of the current token
  named_table nodes_;
  const bp_operator_row* operators_ = nullptr;
  uint32_t operator_count_ = 0;
  uint32_t nesting_ = 0;

 private:
  bp_node* new_node();
  bool attach_next_operand(bp_node* parent, bp_node* child);
};

class bp_lexer_generic : public bp_lexer_base {
 public:
  bp_lexer_generic();

 protected:
  bool step() override;
};
