#include "monitors/db_row_check.h"

#include <cstring>

#include "base/bp_lexer.h"
#include "config/text_escape.h"

namespace {

bool named_node(const xml_item* it) { return it->is_element() && it->name[0] != '@'; }

// A literal: the verbatim form @"..." when the value holds no double quote, else a quoted string.
void append_literal(MemQ& q, const char* value) {
  if (sz_ptr escaped = quote_escape_text(value)) {
    q.append_byte('"');
    q.append_str(escaped.get());
    q.append_byte('"');
  } else {
    q.append("@\"");
    q.append_str(value);
    q.append_byte('"');
  }
}

// The value as a pattern matching itself as plain text. The quoted string form decodes backslash
// escapes, so the pattern's own backslashes are doubled: "a\\.b" reaches rxis as a\.b (a single
// backslash would leave a.b, which matches "axb").
void append_seek_literal(MemQ& q, const char* value) {
  sz_ptr escaped = regex_escape_text(value);
  if (!escaped) {
    q.append("@\"");
    q.append_str(value);
    q.append_byte('"');
    return;
  }
  q.append_byte('"');
  for (const char* p = escaped.get(); *p; ++p) {
    if (*p == '\\' || *p == '"') q.append_byte('\\');
    q.append_byte(uint8_t(*p));
  }
  q.append_byte('"');
}

void append_var(MemQ& q, const char* variable) {
  q.append_byte('$');
  q.append_str(variable);
}

void math_condition(MemQ& q, const char* mode, const char* value, const char* variable) {
  static const struct {
    const char* mode;
    const char* op;
  } ops[] = {{"lt", " < "}, {"gt", " > "}, {"lte", " <= "}, {"gte", " >= "}, {"eq", " == "}};
  const char* op = " != ";
  for (const auto& o : ops)
    if (std::strcmp(mode, o.mode) == 0) op = o.op;
  append_var(q, variable);
  q.append_str(op);
  q.append_str(value);
}

void text_condition(MemQ& q, const char* mode, const char* value, const char* variable) {
  const bool rx = std::strcmp(mode, "rx") == 0, nrx = std::strcmp(mode, "nrx") == 0;
  const bool seek = std::strcmp(mode, "seek") == 0;
  if (rx || nrx || seek) {
    if (nrx) q.append("0 == ");
    q.append("rxis( ");
    if (seek) append_seek_literal(q, value);
    else append_literal(q, value);
    q.append(", ");
    append_var(q, variable);
    q.append(" ) ");
    return;
  }
  append_var(q, variable);
  q.append(std::strcmp(mode, "eq") == 0 ? " == " : " != ");
  append_literal(q, value);
}

using condition_fn = void (*)(MemQ&, const char*, const char*, const char*);

bool condition_text(const xml_obj* node, const char* variable, MemQ* queue, condition_fn write) {
  if (!node || !queue || !variable) return false;
  // Built aside so a refused node leaves the queue as it was.
  MemQ q;
  bool any_group = false;
  for (const xml_item* g = node->first; g; g = g->next) {
    if (!named_node(g)) continue;
    bool first = true;
    for (const xml_item* c = g->child->first; c; c = c->next) {
      if (!named_node(c)) continue;
      const char* mode = xml_value_text(c->child, "mode");
      const char* value = xml_value_text(c->child, "value");
      if (!mode || !value) return false;
      if (first) q.append(any_group ? " || ( ( " : "( ( ");
      else q.append(" && ( ");
      write(q, mode, value, variable);
      q.append(" )");
      first = false;
    }
    if (!first) {
      q.append(" )");
      any_group = true;
    }
  }
  if (!any_group) return false;
  queue->append(q.to_string());
  return true;
}

}  // namespace

bool math_condition_text(const xml_obj* node, const char* variable, MemQ* queue) {
  return condition_text(node, variable, queue, math_condition);
}

bool text_condition_text(const xml_obj* node, const char* variable, MemQ* queue) {
  return condition_text(node, variable, queue, text_condition);
}

comp_adoqa::~comp_adoqa() = default;

bool comp_adoqa::compile(const MemQ& queue) {
  if (program_) return false;
  source_ = queue.to_string();
  bp_lexer_generic lexer;
  const char* message = nullptr;
  lexer.root = lexer.parse(source_.c_str(), uint32_t(source_.size()), &message, nullptr);
  if (!lexer.root) return false;
  return bp_comp_base::compile(&lexer) && usable();
}

bool comp_adoqa::resolve_variable(const char* text, uint32_t length, typed_value* out) {
  *out = tv_make_null();
  if (length < 1 || text[0] != '$') return false;
  *out = typed_value_make(tv_varref);
  return true;
}

bool comp_adoqa::evaluate(bool& truth) {
  truth = false;
  if (!usable()) return false;
  exec_adoqa exec(this);
  typed_value result{};
  if (!exec.run(program_, &result)) return false;
  truth = typed_value_truth(&result);
  return true;
}

bool exec_adoqa::load_variable(const typed_value* reference, typed_value* out) {
  if (!checker_ || !reference || reference->type != tv_varref) return false;
  if (checker_->numeric()) {
    *out = tv_from_double(checker_->number);
    return true;
  }
  if (!checker_->has_text) return false;
  *out = tv_from_bytes(checker_->text.c_str(), uint32_t(checker_->text.size()));
  return true;
}
