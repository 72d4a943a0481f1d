#include "base/bp_lexer.h"

#include <cstring>

const char* const bp_msg_unknown_token = "unknown token";
const char* const bp_msg_unknown_operator = "unknown operator";
const char* const bp_msg_unbalanced_operators = "unbalanced sequence of operators [+ +]";
const char* const bp_msg_unbalanced_operands =
    "unbalanced sequence of vars and operators [$ $] or [! $ $] or [$ +]";
const char* const bp_msg_nothing_to_do = "nothing to do [   ] or [ ( ) ]";
const char* const bp_msg_toi_paren = "expecting '(' after toi";
const char* const bp_msg_rxis_paren = "expecting '(' after rxis";
const char* const bp_msg_rxget_paren = "expecting '(' after rxget";
const char* const bp_msg_rxget_pattern = "expecting regex text-pattern for rxget";
const char* const bp_msg_rxis_pattern = "expecting regex text-pattern for rxis";
const char* const bp_msg_comma_after_pattern = "expecting ',' after regex text-pattern";
const char* const bp_msg_rxget_index = "expecting regex capture index after regex text-pattern";
const char* const bp_msg_comma_after_index = "expecting ',' after regex capture index";
const char* const bp_msg_too_deep = "expression nested too deeply";

namespace {

constexpr bp_operator_row kOperators[bp_op_count] = {
    {2, 17, "mul.v1", 0},        {2, 17, "div.v1", 0},         {2, 17, "mod.v1", 0},
    {2, 14, "add.v1", 0},        {2, 14, "sub.v1", 0},         {2, 12, "bit_shiftl.v1", 0},
    {2, 12, "bit_shiftr.v1", 0}, {2, 10, "lt.v1", 0},          {2, 10, "lte.v1", 0},
    {2, 10, "gt.v1", 0},         {2, 10, "gte.v1", 0},         {2, 5, "eq.v1", 0},
    {2, 5, "ne.v1", 0},          {2, 4, "bit_and.v1", 0},      {2, 3, "bit_xor.v1", 0},
    {2, 2, "bit_or.v1", 0},      {1, 20, "bit_not.v1", 1},     {2, 1, "bool_and.v1", 0},
    {2, 0, "bool_or.v1", 0},     {1, 20, "bool_not.v1", 1},    {2, 19, "bool_regex.v1", 0},
    {3, 18, "regex.v1", 0},      {1, 19, "toi.v1", 1},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_var_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
}

struct token_op {
  const char* text;
  uint16_t code;
};
constexpr token_op kTokenOps[] = {
    {"*", bp_op_mul},      {"/", bp_op_div},      {"%", bp_op_mod},       {"+", bp_op_add},
    {"-", bp_op_sub},      {"<", bp_op_lt},       {">", bp_op_gt},        {"&", bp_op_bit_and},
    {"^", bp_op_bit_xor},  {"|", bp_op_bit_or},   {"~", bp_op_bit_not},   {"!", bp_op_bool_not},
    {"<<", bp_op_shl},     {">>", bp_op_shr},     {"<=", bp_op_lte},      {">=", bp_op_gte},
    {"==", bp_op_eq},      {"!=", bp_op_ne},      {"&&", bp_op_bool_and}, {"||", bp_op_bool_or},
};

}  // namespace

const bp_operator_row* bp_default_operators() { return kOperators; }

bp_lexer_base::bp_lexer_base() { named_table_init(&nodes_, sizeof(bp_node), nullptr, true, true, 128); }

bp_lexer_base::~bp_lexer_base() = default;  // the node table frees every node

bp_lexer_generic::bp_lexer_generic() {
  operators_ = kOperators;
  operator_count_ = bp_op_count;
}

bp_node* bp_lexer_base::new_node() {
  int32_t idx = named_table_add(&nodes_, nullptr);
  return static_cast<bp_node*>(named_table_record(&nodes_, idx));  // zeroed, or null
}

bool bp_lexer_base::token_is(const char* s) const {
  size_t n = std::strlen(s);
  return token_length_ == n && std::memcmp(token_, s, n) == 0;
}

void bp_lexer_base::advance() {
  token_ += token_length_;
  left_ -= token_length_;
  token_length_ = 0;
  while (left_ > 0 && is_blank(*token_)) {
    token_++;
    left_--;
  }
  if (left_ <= 0) return;
  const char* p = token_;
  if (p[0] == '@' && p[1] == '"') {
    // Raw string: through the next quote, or to the NUL.
    const char* q = p + 2;
    while (*q && *q != '"') q++;
    token_length_ = uint32_t(q - p) + (*q ? 1 : 0);
  } else if (p[0] == '"') {
    const char* q = p + 1;
    while (*q && *q != '"') {
      if (*q == '\\' && q[1]) q++;  // the escaped character belongs to the token
      q++;
    }
    token_length_ = uint32_t(q - p) + (*q ? 1 : 0);
  } else if (p[0] == '(' || p[0] == ')' || p[0] == ',') {
    token_length_ = 1;
  } else {
    int64_t n = 0;
    while (n < left_ && !is_blank(p[n]) && p[n] != '(' && p[n] != ')' && p[n] != ',') n++;
    token_length_ = uint32_t(n);
  }
}

uint32_t bp_lexer_base::classify() {
  const char* s = token_;
  uint32_t n = token_length_;
  if (n == 0) return bp_tok_none;
  if (s[0] == '$') {
    if (n < 2) return bp_tok_none;
    for (uint32_t i = 1; i < n; i++)
      if (!is_var_char(s[i])) return bp_tok_none;
    return bp_tok_variable;
  }
  if (n >= 3 && s[0] == '@' && s[1] == '"') {
    for (uint32_t i = 2; i < n; i++)
      if (s[i] == '"') return i == n - 1 ? bp_tok_raw_string : bp_tok_none;
    return bp_tok_none;
  }
  if (s[0] == '"') {
    if (n < 2) return bp_tok_none;
    for (uint32_t i = 1; i < n; i++) {
      if (s[i] == '\\') {
        i++;
        continue;
      }
      if (s[i] == '"') return i == n - 1 ? bp_tok_string : bp_tok_none;
    }
    return bp_tok_none;
  }
  if (n > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (uint32_t i = 2; i < n; i++)
      if (!is_hex(s[i])) return bp_tok_none;
    return bp_tok_hex;
  }
  uint32_t i = s[0] == '-' ? 1 : 0;
  uint32_t digits = 0;
  while (i + digits < n && is_digit(s[i + digits])) digits++;
  if (digits > 0 && i + digits == n) return bp_tok_integer;
  if (digits > 0 && i + digits + 1 < n && s[i + digits] == '.') {
    uint32_t j = i + digits + 1, frac = 0;
    while (j + frac < n && is_digit(s[j + frac])) frac++;
    if (frac > 0 && j + frac == n) return bp_tok_real;
  }
  for (uint32_t k = 0; k < n; k++)
    if (!is_digit(s[k]) && s[k] != '.' && s[k] != '*') return bp_tok_none;
  return bp_tok_address;
}

bool bp_lexer_base::attach_next_operand(bp_node* parent, bp_node* child) {
  if (!parent->first) parent->first = child;
  else parent->second = child;
  child->parent = parent;
  parent->needed--;
  return true;
}

bool bp_lexer_base::add_operand(uint32_t kind) {
  bp_node* c = current_;
  if (c->needed == 0) {
    message_ = bp_msg_unbalanced_operands;
    return false;
  }
  bp_node* n;
  if (c->needed == -1) {
    n = c;
    n->needed = 0;
    n->is_operator = 0;
  } else {
    n = new_node();
    if (!n) {
      message_ = bp_msg_unknown_token;  // out of memory; no text of its own
      return false;
    }
    attach_next_operand(c, n);
  }
  n->text = token_;
  n->text_length = token_length_;
  n->kind = kind;
  advance();
  return true;
}

bool bp_lexer_base::add_operator(uint16_t code, bool advance_after, bool as_operand) {
  uint16_t operands;
  int16_t precedence;
  uint8_t unary;
  if (code == bp_op_separator) {
    operands = 2;
    precedence = 0;
    unary = 0;
  } else if (code < operator_count_ && operators_) {
    operands = operators_[code].operands;
    precedence = operators_[code].precedence;
    unary = operators_[code].unary;
  } else {
    message_ = bp_msg_unknown_operator;
    return false;
  }
  (void)operands;  // the tree holds at most two slots; rxget's third value comes via the separator
  int32_t full = unary ? 1 : 2;
  bp_node* c = current_;
  if (c->needed == -1) {
    c->is_operator = 1;
    c->op = code;
    c->precedence = precedence;
    c->unary = unary;
    c->needed = full;
  } else {
    if (c->is_operator && c->needed > 0 && (c->needed > 1 || (!unary && !as_operand))) {
      message_ = bp_msg_unbalanced_operators;
      return false;
    }
    bp_node* n = new_node();
    if (!n) {
      message_ = bp_msg_unknown_operator;
      return false;
    }
    n->is_operator = 1;
    n->op = code;
    n->precedence = precedence;
    n->unary = unary;
    n->needed = full;
    if (!c->is_operator) {
      n->first = c;
      c->parent = n;
      n->needed--;
    } else if (c->needed > 0) {
      attach_next_operand(c, n);  // n keeps its full count
    } else if (c->precedence >= precedence || c->precedence < 0) {
      bp_node* p = c->parent;
      n->parent = p;
      if (p) {
        if (p->first == c) p->first = n;
        else p->second = n;
      }
      n->first = c;
      c->parent = n;
      n->needed--;
    } else {
      // c binds less tightly: n takes c's last operand and stands in its place.
      bp_node* first = bp_node_first_operand(c);
      bp_node* last = c->second ? bp_node_second_operand(c) : first;
      n->first = last;
      if (last) last->parent = n;
      n->parent = c;
      if (c->second) {
        c->first = n;
        c->second = first;
        c->reversed = 1;
      } else {
        c->first = n;  // a unary c: its only operand moves under n
      }
      n->needed--;
    }
    current_ = n;
  }
  if (advance_after) advance();
  return true;
}

bool bp_lexer_base::parse_group() {
  bp_node* c = current_;
  if (c->needed == 0) {
    message_ = bp_msg_unbalanced_operands;
    return false;
  }
  if (nesting_ >= bp_max_nesting) {
    message_ = bp_msg_too_deep;
    return false;
  }
  const char* rest = token_ + token_length_;
  int64_t rest_left = left_ - token_length_;
  if (rest_left < 0) rest_left = 0;
  const char* msg = nullptr;
  const char* end = rest;
  nesting_++;
  bp_node* g = parse(rest, uint32_t(rest_left), &msg, &end);
  nesting_--;
  if (!g) {
    message_ = msg ? msg : bp_msg_nothing_to_do;
    return false;
  }
  token_ = end;
  token_length_ = 0;
  left_ = rest_left - (end - rest);
  if (c->needed == -1) {
    current_ = g;
  } else {
    attach_next_operand(c, g);
  }
  if (g->is_operator) g->precedence = -1;
  advance();  // onto the closing ')'
  advance();  // and past it
  return true;
}

bp_node* bp_lexer_base::parse(const char* text, uint32_t length, const char** out_message,
                              const char** out_end) {
  const char* saved_message = message_;
  bp_node* saved_current = current_;
  const char* saved_token = token_;
  uint32_t saved_length = token_length_;
  int64_t saved_left = left_;

  message_ = nullptr;
  bp_node* root = new_node();
  if (root) root->needed = -1;
  current_ = root;
  token_ = text;
  token_length_ = 0;
  // The text is NUL-terminated; never look past its end whatever length says.
  left_ = text ? int64_t(strnlen(text, length)) : 0;
  if (!root) message_ = bp_msg_nothing_to_do;
  else advance();

  while (can_continue()) {
    if (!step()) break;
  }
  if (!message_) {
    if (current_->needed == -1) message_ = bp_msg_nothing_to_do;
    else if (current_->needed > 0) message_ = bp_msg_unbalanced_operands;
  }
  if (out_message) *out_message = message_;
  if (out_end) *out_end = token_;
  bp_node* result = nullptr;
  if (!message_) {
    result = current_;
    while (result->parent) result = result->parent;
  }
  message_ = saved_message;
  current_ = saved_current;
  token_ = saved_token;
  token_length_ = saved_length;
  left_ = saved_left;
  return result;
}

bool bp_lexer_base::plain_step() {
  if (token_is("(")) return parse_group();
  if (token_is(")")) return false;
  uint32_t kind = classify();
  if (kind == bp_tok_none) {
    message_ = bp_msg_unknown_token;
    return false;
  }
  return add_operand(kind);
}

bool bp_lexer_base::step() { return plain_step(); }

bool bp_lexer_generic::step() {
  if (token_length_ == 1 || token_length_ == 2) {
    for (const token_op& t : kTokenOps) {
      if (token_is(t.text)) return add_operator(t.code, true, false);
    }
  }
  if (token_is("toi")) {
    if (!add_operator(bp_op_toi, true, false)) return false;
    if (!token_is("(")) {
      message_ = bp_msg_toi_paren;
      return false;
    }
    return parse_group();
  }
  if (token_is("rxis")) {
    advance();
    if (!token_is("(")) {
      message_ = bp_msg_rxis_paren;
      return false;
    }
    advance();
    uint32_t kind = classify();
    if (kind != bp_tok_raw_string && kind != bp_tok_string) {
      message_ = bp_msg_rxis_pattern;
      return false;
    }
    if (!add_operand(kind) || !add_operator(bp_op_rxis, false, false)) return false;
    if (!token_is(",")) {
      message_ = bp_msg_comma_after_pattern;
      return false;
    }
    return parse_group();
  }
  if (token_is("rxget")) {
    if (!add_operator(bp_op_rxget, true, true)) return false;
    bp_node* rxget = current_;
    if (!token_is("(")) {
      message_ = bp_msg_rxget_paren;
      return false;
    }
    advance();
    uint32_t kind = classify();
    if (kind != bp_tok_raw_string && kind != bp_tok_string) {
      message_ = bp_msg_rxget_pattern;
      return false;
    }
    if (!add_operand(kind) || !add_operator(bp_op_separator, false, true)) return false;
    if (!token_is(",")) {
      message_ = bp_msg_comma_after_pattern;
      return false;
    }
    advance();
    if (classify() != bp_tok_integer) {
      message_ = bp_msg_rxget_index;
      return false;
    }
    if (!add_operand(bp_tok_integer)) return false;
    if (!token_is(",")) {
      message_ = bp_msg_comma_after_index;
      return false;
    }
    if (!parse_group()) return false;
    current_ = rxget;
    return true;
  }
  return plain_step();
}
