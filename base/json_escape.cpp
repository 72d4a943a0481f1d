/*
 * Walks the text once with two pointers: p reads ahead while run marks the start of the bytes not
 * yet written. Plain bytes only advance p; a byte that needs other treatment first flushes the
 * run, then writes its replacement or nothing, and restarts run behind it.
 */
#include "base/json_escape.h"

#include <cstring>

#include "base/memq.h"
#include "base/strutil.h"

namespace {

void append_u(MemQ& out, uint32_t unit) {
  static const char hex[] = "0123456789abcdef";
  char b[6] = {'\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15]};
  out.append(b, sizeof b);
}

}  // namespace

void json_escape_string(MemQ& out, const char* bytes, ptrdiff_t length) {
  if (!bytes) return;
  // Both forms stop at a zero byte; with a length given, the buffer needs no terminator.
  size_t n = length < 0 ? std::strlen(bytes) : strnlen(bytes, static_cast<size_t>(length));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* end = p + n;
  const unsigned char* run = p;  // start of bytes copied as they are
  auto flush = [&](const unsigned char* upto) {
    if (upto > run) out.append(run, static_cast<size_t>(upto - run));
  };
  while (p < end) {
    unsigned char c = *p;
    const char* fixed = nullptr;
    switch (c) {
      case 8: fixed = "\\u0008"; break;
      case 9: fixed = "\\u0009"; break;
      case 10: fixed = "\\u000A"; break;
      case 12: fixed = "\\u000C"; break;
      case 13: fixed = "\\u000D"; break;
      case '"': fixed = "\\u0022"; break;
      case '\'': fixed = "\\u0027"; break;
      case '/': fixed = "\\u002F"; break;
      case '\\': fixed = "\\u005C"; break;
      case '(': fixed = "\\u0028"; break;
      case ')': fixed = "\\u0029"; break;
      case '<': fixed = "\\u003C"; break;
      case '{': fixed = "\\u007B"; break;
      case '}': fixed = "\\u007D"; break;
      default: break;
    }
    if (fixed) {
      flush(p);
      out.append_str(fixed);
      run = ++p;
    } else if (c < 32) {
      // Reached only by control bytes the switch has no escape for; moving run past the byte drops
      // it.
      flush(p);
      run = ++p;
    } else if (c >= 0x80) {
      flush(p);
      uint32_t cp = utf8_next(p, end);
      if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600 here: the high half is 0xD800 + 0x3D = 0xD83D, the low half 0xDC00
        // + 0x200 = 0xDE00.
        cp -= 0x10000;
        append_u(out, 0xD800 + (cp >> 10));
        append_u(out, 0xDC00 + (cp & 0x3FF));
      } else {
        append_u(out, cp);
      }
      run = p;
    } else {
      ++p;
    }
  }
  flush(p);
}
