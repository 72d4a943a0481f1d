#include "base/bp_exec.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/regex.h"

namespace {

bool is_int(const typed_value* v) { return typed_value_is_integer(v->type); }
bool is_num(const typed_value* v) { return typed_value_is_number(v->type); }
double as_double(const typed_value* v) {
  if (v->type == tv_double) return v->v.d;
  return v->type == tv_int64 ? double(v->v.i64) : double(typed_value_int(v));
}
bool near_zero(double d) { return d > -5e-5 && d < 5e-5; }

void set_bool(typed_value* v, bool b) { *v = tv_from_u32(b ? 1 : 0); }
void set_int(typed_value* v, uint32_t type, int64_t x) {
  *v = typed_value_make(type);
  typed_value_store_int(v, type, x);
}

// * + - / % : integers by the result-type rule, doubles as doubles.
enum class arith { mul, add, sub, div, mod };

bool arithmetic(typed_value* l, const typed_value* r, arith op) {
  if (!is_num(l) || !is_num(r)) return false;
  if (is_int(l) && is_int(r)) {
    uint64_t a = uint64_t(typed_value_int(l)), b = uint64_t(typed_value_int(r));
    int64_t res;
    switch (op) {
      case arith::mul: res = int64_t(a * b); break;
      case arith::add: res = int64_t(a + b); break;
      case arith::sub: res = int64_t(a - b); break;
      case arith::div:
        if (b == 0) return false;
        // INT64_MIN / -1 has no 64-bit quotient: it wraps instead of trapping.
        res = (int64_t(b) == -1) ? int64_t(0 - a) : int64_t(a) / int64_t(b);
        break;
      case arith::mod:
        if (b == 0) return false;
        res = (int64_t(b) == -1) ? 0 : int64_t(a) % int64_t(b);
        break;
      default: return false;
    }
    uint32_t type = typed_value_result_type(l->type, res);
    if (!typed_value_is_integer(type)) return false;
    set_int(l, type, res);
    return true;
  }
  double a = as_double(l), b = as_double(r), res;
  switch (op) {
    case arith::mul: res = a * b; break;
    case arith::add: res = a + b; break;
    case arith::sub: res = a - b; break;
    case arith::div:
      if (near_zero(b)) return false;
      res = a / b;
      break;
    case arith::mod:
      if (near_zero(b)) return false;
      res = std::fmod(a, b);
      break;
    default: return false;
  }
  *l = tv_from_double(res);
  return true;
}

bool h_mul(typed_value* l, typed_value* r) { return arithmetic(l, r, arith::mul); }
bool h_div(typed_value* l, typed_value* r) { return arithmetic(l, r, arith::div); }
bool h_mod(typed_value* l, typed_value* r) { return arithmetic(l, r, arith::mod); }
bool h_add(typed_value* l, typed_value* r) { return arithmetic(l, r, arith::add); }
bool h_sub(typed_value* l, typed_value* r) { return arithmetic(l, r, arith::sub); }

// Shift count: low 32 bits of 32/64-bit integers, narrow ones with zeros, doubles rounded.
bool shift_count(const typed_value* r, uint32_t* count) {
  switch (r->type) {
    case tv_int64:
    case tv_uint32:
    case tv_int32: *count = r->v.u32; return true;
    case tv_uint16:
    case tv_int16: *count = r->v.u16; return true;
    case tv_uint8:
    case tv_int8: *count = r->v.u8; return true;
    case tv_double: *count = double_to_uint32(r->v.d); return true;
    default: return false;
  }
}

uint32_t width_of(uint32_t type) {
  switch (type) {
    case tv_uint32:
    case tv_int32: return 32;
    case tv_uint16:
    case tv_int16: return 16;
    case tv_uint8:
    case tv_int8: return 8;
    default: return 64;
  }
}
uint64_t bits_of(const typed_value* v) {  // the value's own width, zero-extended
  switch (width_of(v->type)) {
    case 32: return v->v.u32;
    case 16: return v->v.u16;
    case 8: return v->v.u8;
    default: return v->v.u64;
  }
}

bool shift(typed_value* l, const typed_value* r, bool left) {
  uint32_t c;
  if (!shift_count(r, &c)) return false;
  if (l->type == tv_int64 || l->type == tv_double) {
    int64_t x = l->type == tv_double ? double_to_int64(l->v.d) : l->v.i64;
    int64_t res;
    if (left) res = c >= 64 ? 0 : int64_t(uint64_t(x) << c);
    else res = c >= 64 ? (x < 0 ? -1 : 0) : (x >> c);
    set_int(l, tv_int64, res);
    return true;
  }
  if (!is_int(l)) return false;
  // Narrow values shift within their width with zeros filling, the count taken modulo 32.
  uint32_t type = l->type;
  uint64_t x = bits_of(l);
  c %= 32;
  uint64_t res = left ? (x << c) : (x >> c);
  set_int(l, type, int64_t(res));
  return true;
}

bool h_shl(typed_value* l, typed_value* r) { return shift(l, r, true); }
bool h_shr(typed_value* l, typed_value* r) { return shift(l, r, false); }

enum class cmp { lt, lte, gt, gte, eq, ne };

bool strings_equal(const typed_value* a, const typed_value* b) {
  uint32_t la = a->v.str ? a->length : 0, lb = b->v.str ? b->length : 0;
  if (la && a->v.str[la - 1] == '\0') la--;
  if (lb && b->v.str[lb - 1] == '\0') lb--;
  if (la != lb) return false;
  for (uint32_t i = 0; i < la; i++) {
    unsigned char x = static_cast<unsigned char>(a->v.str[i]), y = static_cast<unsigned char>(b->v.str[i]);
    if (x != y && std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

bool compare(typed_value* l, const typed_value* r, cmp op) {
  if ((op == cmp::eq || op == cmp::ne) && l->type == tv_string && r->type == tv_string) {
    bool eq = strings_equal(l, r);
    set_bool(l, op == cmp::eq ? eq : !eq);
    return true;
  }
  if (!is_num(r)) return false;
  typed_value lv = *l;
  if (!is_num(&lv)) {
    if (!is_int(r)) return false;
    lv = tv_from_i64(0);  // a non-number left operand counts as 0 against an integer
  }
  bool res;
  if (is_int(&lv) && is_int(r)) {
    int64_t a = typed_value_int(&lv), b = typed_value_int(r);
    switch (op) {
      case cmp::lt: res = a < b; break;
      case cmp::lte: res = a <= b; break;
      case cmp::gt: res = a > b; break;
      case cmp::gte: res = a >= b; break;
      case cmp::eq: res = a == b; break;
      default: res = a != b; break;
    }
  } else {
    double a = as_double(&lv), b = as_double(r);
    switch (op) {
      case cmp::lt: res = a < b; break;
      case cmp::lte: res = a <= b; break;
      case cmp::gt: res = a > b; break;
      case cmp::gte: res = a >= b; break;
      case cmp::eq: res = near_zero(a - b); break;
      default: res = !near_zero(a - b); break;
    }
  }
  set_bool(l, res);
  return true;
}

bool h_lt(typed_value* l, typed_value* r) { return compare(l, r, cmp::lt); }
bool h_lte(typed_value* l, typed_value* r) { return compare(l, r, cmp::lte); }
bool h_gt(typed_value* l, typed_value* r) { return compare(l, r, cmp::gt); }
bool h_gte(typed_value* l, typed_value* r) { return compare(l, r, cmp::gte); }
bool h_eq(typed_value* l, typed_value* r) { return compare(l, r, cmp::eq); }
bool h_ne(typed_value* l, typed_value* r) { return compare(l, r, cmp::ne); }

enum class bitop { and_, xor_, or_ };

bool bitwise(typed_value* l, const typed_value* r, bitop op) {
  uint64_t mask;
  if (r->type == tv_double) mask = uint64_t(double_to_int64(r->v.d));
  else if (is_int(r)) mask = bits_of(r);  // a signed narrow mask is not sign-extended
  else return false;
  uint32_t type;
  uint64_t x;
  if (l->type == tv_double) {
    type = tv_int64;
    x = uint64_t(double_to_int64(l->v.d));
  } else if (is_int(l)) {
    type = l->type;
    x = bits_of(l);
  } else {
    return false;
  }
  uint64_t res = op == bitop::and_ ? (x & mask) : op == bitop::xor_ ? (x ^ mask) : (x | mask);
  set_int(l, type, int64_t(res));
  return true;
}

bool h_and(typed_value* l, typed_value* r) { return bitwise(l, r, bitop::and_); }
bool h_xor(typed_value* l, typed_value* r) { return bitwise(l, r, bitop::xor_); }
bool h_or(typed_value* l, typed_value* r) { return bitwise(l, r, bitop::or_); }

bool h_bool_and(typed_value* l, typed_value* r) {
  set_bool(l, typed_value_truth(l) && typed_value_truth(r));
  return true;
}
bool h_bool_or(typed_value* l, typed_value* r) {
  set_bool(l, typed_value_truth(l) || typed_value_truth(r));
  return true;
}

bool h_bit_not(typed_value*, typed_value* t) {
  if (t->type == tv_double) {
    set_int(t, tv_int64, ~double_to_int64(t->v.d));
    return true;
  }
  if (!is_int(t)) return false;
  set_int(t, t->type, int64_t(~bits_of(t)));
  return true;
}

bool h_bool_not(typed_value*, typed_value* t) {
  if (t->type == tv_double) {
    set_bool(t, double_to_int64(t->v.d) == 0);
    return true;
  }
  if (!is_int(t)) return false;
  set_bool(t, bits_of(t) == 0);
  return true;
}

bool h_toi(typed_value*, typed_value* t) {
  if (is_int(t)) return true;
  if (t->type != tv_string) return false;
  const char* s = t->v.str;
  uint32_t n = s ? t->length : 0;
  if (n && s[n - 1] == '\0') n--;
  uint32_t i = 0;
  bool neg = n > 0 && s[0] == '-';
  if (neg) i = 1;
  if (i == n) {
    *t = tv_make_null();
    return true;
  }
  uint64_t acc = 0;
  for (; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') {
      *t = tv_make_null();
      return true;
    }
    acc = acc * 10 + uint64_t(s[i] - '0');
  }
  int64_t v = int64_t(neg ? 0 - acc : acc);
  set_int(t, typed_value_result_type(neg ? tv_int32 : tv_uint32, v), v);
  return true;
}

// The compiled program embedded behind a regex constant's header.
const regex_program* embedded_program(const typed_value* x) {
  if (x->type != tv_regex || !x->v.ptr || x->length < sizeof(bp_regex_header) + sizeof(regex_program))
    return nullptr;
  return reinterpret_cast<const regex_program*>(static_cast<const char*>(x->v.ptr) + sizeof(bp_regex_header));
}

// A literal's terminating NUL is not part of the searched text.
size_t subject_length(const typed_value* s) {
  size_t n = s->length;
  if (n && s->v.str[n - 1] == '\0') n--;
  return n;
}

bool h_rxis(typed_value* l, typed_value* r) {
  const regex_program* rx = embedded_program(l);
  if (!rx || r->type != tv_string || !r->v.str) return false;
  bool m = regex_search(rx, r->v.str, r->v.str, subject_length(r), nullptr, 0);
  set_bool(l, m);
  return true;
}

bool h_rxget(typed_value* n, typed_value* s) {
  typed_value* x = n - 1;
  const regex_program* rx = embedded_program(x);
  if (!rx || s->type != tv_string || !s->v.str) return false;
  uint32_t index = 0;
  if (!shift_count(n, &index)) index = 0;  // same widening as a shift count; other types count 0
  uint32_t groups = rx->groups < 0 ? 0 : uint32_t(rx->groups);
  if (uint64_t(index) >= uint64_t(groups) + 1) {
    *x = tv_make_null();
    return true;
  }
  std::vector<regex_capture> caps(size_t(groups) + 1);
  typed_value res = tv_make_null();
  if (regex_search(rx, s->v.str, s->v.str, subject_length(s), caps.data(), groups + 1) && caps[index].start)
    res = tv_from_bytes(caps[index].start, uint32_t(caps[index].length));
  *x = res;
  return true;
}

constexpr bp_handler kHandlers[bp_op_count] = {
    h_mul, h_div, h_mod, h_add, h_sub, h_shl, h_shr, h_lt, h_lte, h_gt, h_gte, h_eq,
    h_ne,  h_and, h_xor, h_or,  h_bit_not, h_bool_and, h_bool_or, h_bool_not, h_rxis, h_rxget, h_toi,
};
constexpr uint16_t kCounts[bp_op_count] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 1, 2, 3, 1};

}  // namespace

const bp_handler* bp_standard_handlers() { return kHandlers; }
const uint16_t* bp_standard_operand_counts() { return kCounts; }

bp_exec_base::bp_exec_base() : handler_count_(bp_op_count), handlers_(kHandlers), operand_counts_(kCounts) {}

bool bp_exec_base::load_variable(const typed_value*, typed_value* out) {
  *out = tv_from_u32(0);
  return false;
}

bool bp_exec_base::run(bp_program* p, typed_value* out) {
  if (!out) return false;
  *out = tv_from_u32(0);
  if (!bp_program_usable(p) || !accepts(p->kind_tag)) return false;
  uint32_t nconst = p->constant_count();
  typed_value* consts = p->constants();
  typed_value* work = p->working();
  for (uint32_t i = 0; i < nconst; i++) {
    if (consts[i].type == tv_varref) {
      if (!load_variable(&consts[i], &work[i])) return false;
    } else {
      work[i] = consts[i];
    }
  }
  typed_value* stack = p->stack();
  uint32_t places = p->stack_size / sizeof(typed_value);
  if (places) stack[0] = tv_from_u32(0);
  p->depth = 0;
  const uint16_t* code = p->code();
  for (uint32_t pc = 0, n = p->opcode_count(); pc < n; pc++) {
    uint16_t op = code[pc];
    if (op == bp_op_end) {
      if (places == 0) return false;
      *out = stack[0];
      return true;
    }
    if (op == bp_op_separator) continue;
    if (op & bp_op_push) {
      uint32_t idx = op & 0x7FFF;
      if (idx >= nconst || p->depth >= places) return false;  // never from the compiler
      stack[p->depth++] = work[idx];
      continue;
    }
    if (op >= handler_count_) return false;
    uint32_t count = operand_counts_[op];
    if (p->depth < count || count == 0) return false;
    typed_value* top = &stack[p->depth - 1];
    typed_value* below = p->depth >= 2 ? top - 1 : nullptr;
    if (!handlers_[op](below, top)) {
      *out = tv_from_u32(0);
      return false;
    }
    if (count > 1) p->depth -= count - 1;
  }
  return false;
}
