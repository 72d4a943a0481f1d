/*
 * Builds escaped copies of expression texts, testing first whether a copy is needed.
 */
#include "config/text_escape.h"

#include <cstring>
#include <string>

namespace {
sz_ptr escape(const char* text, const char* specials) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (std::strchr(specials, *p)) out += '\\';
    out += *p;
  }
  return sz_dup(out.c_str(), out.size());
}
}  // namespace

sz_ptr regex_escape_text(const char* text) {
  static const char k_specials[] = "*+?{}\\|.()[]^$\"";
  // strcspn stops at the first special character or at the terminator; the terminator means
  // nothing to escape.
  if (!text || !text[std::strcspn(text, k_specials)]) return nullptr;
  return escape(text, k_specials);
}

sz_ptr quote_escape_text(const char* text) {
  if (!text || !std::strchr(text, '"')) return nullptr;
  return escape(text, "\\\"");
}
