#include "monitors/condition_text.h"

#include <cstring>

#include "config/text_escape.h"

namespace {

// The verbatim form @"..." when the value needs no escaping, else "..." with escapes.
void append_literal(std::string& out, const char* value, sz_ptr escaped) {
  if (escaped) {
    out += '"';
    out += escaped.get();
    out += '"';
  } else {
    out += "@\"";
    out += value;
    out += '"';
  }
}

void append_math(std::string& out, const char* v, const char* mode, const char* value) {
  static const struct {
    const char* mode;
    const char* op;
  } k_ops[] = {{"lt", " < "}, {"gt", " > "}, {"lte", " <= "}, {"gte", " >= "}, {"eq", " == "}};
  const char* op = " != ";
  for (const auto& o : k_ops)
    if (std::strcmp(mode, o.mode) == 0) op = o.op;
  out += '$';
  out += v;
  out += op;
  out += value;
}

void append_text(std::string& out, const char* v, const char* mode, const char* value) {
  const bool rx = std::strcmp(mode, "rx") == 0, nrx = std::strcmp(mode, "nrx") == 0;
  const bool seek = std::strcmp(mode, "seek") == 0;
  if (rx || nrx || seek) {
    if (nrx) out += "0 == ";
    out += "rxis( ";
    // "seek" finds the value as plain text: its pattern characters are escaped, and the escapes
    // then quoted like any text, so that the string literal's own decoding leaves them in place.
    sz_ptr pattern = seek ? regex_escape_text(value) : nullptr;
    const char* text = pattern ? pattern.get() : value;
    append_literal(out, text, quote_escape_text(text));
    out += ", $";
    out += v;
    out += " ) ";
    return;
  }
  out += '$';
  out += v;
  out += std::strcmp(mode, "eq") == 0 ? " == " : " != ";
  append_literal(out, value, quote_escape_text(value));
}

using condition_writer = void (*)(std::string&, const char*, const char*, const char*);

bool build(const xml_obj* node, const char* variable, std::string* out, condition_writer write) {
  if (!node || !out || !variable) return false;
  bool any_group = false;
  for (const xml_item* g = node->first; g; g = g->next) {
    if (!g->is_element() || g->name[0] == '@') continue;
    bool first = true;
    for (const xml_item* c = g->child->first; c; c = c->next) {
      if (!c->is_element() || c->name[0] == '@') continue;
      const char* mode = xml_value_text(c->child, "mode");
      const char* value = xml_value_text(c->child, "value");
      if (!mode || !value) return false;
      if (first) *out += any_group ? " || ( " : "( ";
      *out += first ? "( " : " && ( ";
      write(*out, variable, mode, value);
      *out += " )";
      first = false;
    }
    if (!first) {
      *out += " )";
      any_group = true;
    }
  }
  return any_group;
}

}  // namespace

bool math_condition_text(const xml_obj* node, const char* variable, std::string* out) {
  return build(node, variable, out, append_math);
}

bool text_condition_text(const xml_obj* node, const char* variable, std::string* out) {
  return build(node, variable, out, append_text);
}
