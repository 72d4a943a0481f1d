#include "base/bp_comp.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/regex.h"

namespace {

constexpr uint32_t kAlign = 16;
constexpr uint32_t align_up(uint64_t n) { return uint32_t((n + kAlign - 1) & ~uint64_t(kAlign - 1)); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool parse_decimal(const char* s, uint32_t n, typed_value* out) {
  uint32_t i = 0;
  bool neg = false;
  if (i < n && s[i] == '-') {
    neg = true;
    i++;
  }
  if (i == n) return false;
  uint64_t acc = 0;
  for (; i < n; i++) {
    if (!is_digit(s[i])) return false;
    acc = acc * 10 + uint64_t(s[i] - '0');  // wraps on overflow
  }
  if (neg) acc = 0 - acc;
  int64_t v = int64_t(acc);
  if (v >= 0 && v < 4294967295LL) *out = tv_from_u32(uint32_t(v));
  else if (v < 0 && v >= -2147483648LL) *out = tv_from_i32(int32_t(v));
  else *out = tv_from_i64(v);
  return true;
}

bool parse_hex(const char* s, uint32_t n, typed_value* out) {
  if (n < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  uint64_t acc = 0;
  for (uint32_t i = 2; i < n; i++) {
    int h = hex_value(s[i]);
    if (h < 0) return false;
    acc = (acc << 4) | uint64_t(h);
  }
  *out = tv_from_i64(int64_t(acc));
  return true;
}

bool parse_address(const char* s, uint32_t n, typed_value* out) {
  if (n == 0 || n >= 31 || !is_digit(s[0])) return false;
  uint32_t parts[4] = {0, 0, 0, 0};
  uint32_t pos = 0;
  for (int p = 0; p < 4; p++) {
    if (pos == n) return false;
    if (s[pos] == '*' && pos == n - 1) {
      pos = n;  // 10.0.* : the remaining parts count 0
      break;
    }
    uint32_t v = 0;
    for (int d = 0; d < 3 && pos < n && is_digit(s[pos]); d++) v = v * 10 + uint32_t(s[pos++] - '0');
    if (v > 255) return false;
    parts[p] = v;
    if (pos < n && s[pos] == '.') pos++;
  }
  if (pos != n) return false;
  *out = tv_from_u32(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
  return true;
}

}  // namespace

bool bp_program_usable(const bp_program* p) { return p && p->kind_tag != 0 && p->linked && !p->error; }

void bp_program_free(bp_program* p) { std::free(p); }

bp_comp_base::~bp_comp_base() { bp_program_free(program_); }

bool bp_comp_base::resolve_variable(const char*, uint32_t, typed_value*) { return false; }

typed_value bp_comp_base::pool_string(const char* bytes, size_t n) {
  typed_value v = typed_value_make(tv_string);
  v.length = uint32_t(n + 1);
  v.v.u64 = pool_.size();
  pool_.insert(pool_.end(), bytes, bytes + n);
  pool_.push_back('\0');
  return v;
}

bool bp_comp_base::make_operand(typed_value* out, const char* s, uint32_t n, uint32_t kind) {
  switch (kind) {
    case bp_tok_variable:
      *out = tv_from_i64(0);
      return resolve_variable(s, n, out);
    case bp_tok_integer:
      return parse_decimal(s, n, out);
    case bp_tok_real: {
      double d = 0;
      auto r = std::from_chars(s, s + n, d);  // plain -?d+.d+ : same value as strtod, no locale
      if (r.ec != std::errc() || r.ptr != s + n) return false;
      *out = tv_from_double(d);
      return true;
    }
    case bp_tok_hex:
      return parse_hex(s, n, out);
    case bp_tok_address:
      return parse_address(s, n, out);
    case bp_tok_raw_string: {
      if (n < 3 || (s[0] != '@' && s[1] != '"')) return false;
      const char* q = static_cast<const char*>(std::memchr(s + 2, '"', n - 2));
      if (q != s + n - 1) return false;
      *out = pool_string(s + 2, n - 3);
      return true;
    }
    case bp_tok_string: {
      if (n < 2 || s[0] != '"' || s[n - 1] != '"') return false;
      std::string bytes;
      for (uint32_t i = 1; i < n - 1; i++) {
        char c = s[i];
        if (c != '\\' || i + 1 >= n - 1) {
          bytes.push_back(c);
          continue;
        }
        c = s[++i];
        switch (c) {
          case 'f': bytes.push_back('\f'); break;
          case 'n': bytes.push_back('\n'); break;
          case 'r': bytes.push_back('\r'); break;
          case 't': bytes.push_back('\t'); break;
          case 'v': bytes.push_back('\v'); break;
          case 'x':
          case 'X': {
            int h1 = i + 1 < n - 1 ? hex_value(s[i + 1]) : -1;
            if (h1 < 0) {
              bytes.push_back(c);
              break;
            }
            int v = h1;
            i++;
            int h2 = i + 1 < n - 1 ? hex_value(s[i + 1]) : -1;
            if (h2 >= 0) {
              v = v * 16 + h2;
              i++;
            }
            bytes.push_back(char(v));
            break;
          }
          default: bytes.push_back(c);
        }
      }
      *out = pool_string(bytes.data(), bytes.size());
      return true;
    }
    default:
      return false;
  }
}

int32_t bp_comp_base::add_constant(const typed_value& v) {
  if (!program_) return -1;
  // Equal in every field means the same constant.
  std::string key(reinterpret_cast<const char*>(&v), sizeof v);
  auto it = constant_index_.find(key);
  if (it != constant_index_.end()) return it->second;
  if (constants_.size() >= bp_max_constants) {
    fail();
    return -1;
  }
  constants_.push_back(v);
  int32_t idx = int32_t(constants_.size() - 1);
  constant_index_.emplace(std::move(key), idx);
  return idx;
}

bool bp_comp_base::push_constant(const typed_value& v) {
  int32_t idx = add_constant(v);
  if (idx < 0) return false;
  code_.push_back(uint16_t(bp_op_push + idx));
  program_->depth++;
  if (program_->depth > program_->greatest_depth) program_->greatest_depth = program_->depth;
  return true;
}

bool bp_comp_base::emit_op(uint16_t opcode) {
  if (!program_) return false;
  uint32_t count;
  if (opcode < bp_op_count) {
    count = bp_default_operators()[opcode].operands;
  } else if (opcode == bp_op_separator || opcode == bp_op_end) {
    count = 0;
  } else {
    fail();
    return false;
  }
  if (program_->depth < count) {
    fail();
    return false;
  }
  code_.push_back(opcode);
  if (count != 0) program_->depth = program_->depth + 1 - count;
  if (opcode == bp_op_end && program_->depth == 1) program_->depth = 0;
  return true;
}

void bp_comp_base::emit(const bp_node* node) {
  depth_guard guard(this);
  if (!guard.ok || !node) {
    fail();
    return;
  }
  if (!program_ || program_->error) return;
  if (!node->is_operator) {
    typed_value v{};
    if (make_operand(&v, node->text, node->text_length, node->kind)) push_constant(v);
    else fail();
    return;
  }
  const bp_node* a = bp_node_first_operand(node);
  const bp_node* b = bp_node_second_operand(node);
  emit(a);
  if (!node->unary) emit(b);
  emit_op(node->op);
}

bool bp_comp_base::link() {
  bp_program* h = program_;
  if (!h) return false;
  if (h->linked) return true;
  if (h->error) return false;
  emit_op(bp_op_end);
  if (h->error || h->depth != 0) {
    h->error = 1;
    return false;
  }
  uint64_t code_size = code_.size() * sizeof(uint16_t);
  uint64_t const_size = constants_.size() * sizeof(typed_value);
  uint64_t stack_size = uint64_t(h->greatest_depth) * sizeof(typed_value);
  uint64_t code_off = align_up(sizeof(bp_program));
  uint64_t const_off = code_off + align_up(code_size);
  uint64_t work_off = const_off + align_up(const_size);
  uint64_t stack_off = work_off + align_up(const_size);
  uint64_t text_off = stack_off + align_up(stack_size);
  uint64_t total = text_off + align_up(pool_.size());
  if (total > 0x7FFFFFFF) {
    h->error = 1;
    return false;
  }
  auto* block = static_cast<bp_program*>(std::calloc(1, size_t(total)));
  if (!block) {
    h->error = 1;
    return false;
  }
  *block = *h;
  block->code_offset = uint32_t(code_off);
  block->code_size = uint32_t(code_size);
  block->constants_offset = uint32_t(const_off);
  block->constants_size = uint32_t(const_size);
  block->working_offset = uint32_t(work_off);
  block->working_size = uint32_t(const_size);
  block->stack_offset = uint32_t(stack_off);
  block->stack_size = uint32_t(stack_size);
  block->text_offset = uint32_t(text_off);
  block->text_size = uint32_t(pool_.size());
  if (!code_.empty()) std::memcpy(block->code(), code_.data(), size_t(code_size));
  if (!pool_.empty()) std::memcpy(block->text_pool(), pool_.data(), pool_.size());
  typed_value* consts = block->constants();
  for (size_t i = 0; i < constants_.size(); i++) {
    typed_value c = constants_[i];
    if (c.type == tv_string) c.v.str = block->text_pool() + c.v.u64;
    else if (c.type == tv_regex) c.v.ptr = block->text_pool() + c.v.u64;
    consts[i] = c;
  }
  code_.clear();
  code_.shrink_to_fit();
  constants_.clear();
  constants_.shrink_to_fit();
  constant_index_.clear();
  pool_.clear();
  pool_.shrink_to_fit();
  block->linked = 1;
  block->kind_tag = kind_tag();
  block->total_size = uint32_t(total);
  bp_program_free(program_);
  program_ = block;
  return true;
}

bool bp_comp_base::compile(bp_lexer_base* parser) {
  if (!parser || !parser->root || program_) return false;
  program_ = static_cast<bp_program*>(std::calloc(1, sizeof(bp_program)));
  if (!program_) return false;
  parser_ = parser;
  emit(parser->root);
  link();
  parser_ = nullptr;
  return usable();
}

// ---------------------------------------------------------------------------------------------

void bp_comp_generic::emit(const bp_node* node) {
  if (node && node->is_operator && (node->op == bp_op_rxis || node->op == bp_op_rxget)) {
    depth_guard guard(this);
    if (!guard.ok || !emit_regex_op(node)) fail();
    return;
  }
  bp_comp_base::emit(node);
}

bool bp_comp_generic::emit_regex_op(const bp_node* node) {
  const bp_node* pattern = bp_node_first_operand(node);
  const bp_node* other = bp_node_second_operand(node);
  // The pattern must be a string literal: its bytes are in this compiler's pool.
  if (!pattern || pattern->is_operator || !other) return false;
  if (pattern->kind != bp_tok_raw_string && pattern->kind != bp_tok_string) return false;
  typed_value pat{};
  if (!make_operand(&pat, pattern->text, pattern->text_length, pattern->kind) || pat.type != tv_string)
    return false;
  if (add_constant(pat) < 0) return false;

  std::vector<char>& tp = pool();
  while (tp.size() % 8) tp.push_back('\0');  // keeps the embedded program aligned
  size_t p = tp.size();
  bp_regex_header head{0, uint32_t(pat.v.u64)};
  const char* hb = reinterpret_cast<const char*>(&head);
  tp.insert(tp.end(), hb, hb + sizeof head);

  std::string text(pool_bytes(pat), pat.length);  // NUL included; c_str() terminates it again
  regex_ptr rx(regex_compile(text.c_str(), rx_lenient | rx_dotall | rx_multiline));
  uint32_t size = rx ? regex_program_size(rx.get()) : 0;
  if (size == 0) return false;
  const char* rb = reinterpret_cast<const char*>(rx.get());
  tp.insert(tp.end(), rb, rb + size);

  typed_value r = typed_value_make(tv_regex);
  r.length = uint32_t(tp.size() - p);
  r.v.u64 = p;
  if (!push_constant(r)) return false;
  emit(other);
  return emit_op(node->op);
}
