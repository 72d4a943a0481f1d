/*
 * Adapts the row-check condition builders, which write to a MemQ, to callers that keep a
 * std::string.
 */
#include "monitors/condition_text.h"

#include "base/memq.h"
#include "monitors/db_row_check.h"

namespace {

using builder = bool (*)(const xml_obj*, const char*, MemQ*);

bool to_text(builder build, const xml_obj* node, const char* variable, std::string* out) {
  if (!out) return false;
  MemQ q;
  // Whatever was built is appended even on failure.
  const bool ok = build(node, variable, &q);
  *out += q.to_string();
  return ok;
}

}  // namespace

bool math_condition_text(const xml_obj* node, const char* variable, std::string* out) {
  // The cast selects the overload that takes a MemQ, not this function itself.
  return to_text(static_cast<builder>(&math_condition_text), node, variable, out);
}

bool text_condition_text(const xml_obj* node, const char* variable, std::string* out) {
  return to_text(static_cast<builder>(&text_condition_text), node, variable, out);
}
