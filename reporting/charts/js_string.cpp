/*
 * Escapes one UTF-8 text for use inside a script string, appending to the queue while it reads.
 */
#include "reporting/charts/js_string.h"

#include <cstdio>
#include <cstring>

#include "base/memq.h"
#include "base/strutil.h"

namespace kxchart {

namespace {

void put_unit(MemQ& q, uint32_t unit, bool upper) {
  char buf[12];
  std::snprintf(buf, sizeof buf, upper ? "\\u%04X" : "\\u%04x", unit);
  // Six characters are the whole escape, as the callers pass no unit above FFFF.
  q.append(buf, 6);
}

}  // namespace

void append_js_string(MemQ& q, const char* text) {
  if (!text) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* end = p + std::strlen(text);
  while (p < end) {
    const unsigned char b = *p;
    if (b >= 0x80) {
      const uint32_t c = utf8_next(p, end);
      if (c > 0xFFFF) {
        put_unit(q, 0xD800 + ((c - 0x10000) >> 10), false);
        put_unit(q, 0xDC00 + ((c - 0x10000) & 0x3FF), false);
      } else {
        put_unit(q, c, false);
      }
      continue;
    }
    ++p;
    switch (b) {
      case 8: case 9: case 10: case 12: case 13: case '"': case '\'': case '\\':
        put_unit(q, b, true);
        break;
      default:
        if (b >= 32) q.append_byte(b);
    }
  }
}

}  // namespace kxchart
