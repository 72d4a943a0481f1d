#include "base/script_text_escape.h"

#include "base/memq.h"

namespace {
void escape(MemQ& out, std::string_view text, bool quoted) {
  for (char c : text) {
    switch (c) {
      case '\r': out.append("\\r"); break;
      case '\n': out.append("\\n"); break;
      case '\\': out.append("\\\\"); break;
      case '"': out.append("\\\""); break;
      case '\'':
        if (quoted) out.append("\\'");
        else out.append_byte('\'');
        break;
      case '<':
        if (quoted) out.append("\\x3c");
        else out.append_byte('<');
        break;
      default: out.append_byte(static_cast<uint8_t>(c)); break;
    }
  }
}
}  // namespace

void js_escape_text(MemQ& out, std::string_view text) { escape(out, text, false); }
void js_escape_quoted(MemQ& out, std::string_view text) { escape(out, text, true); }
