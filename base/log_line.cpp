#include "base/log_line.h"

#include <cstddef>
#include <cstdint>

#include "base/logger.h"

log_line::~log_line() { emit(); }

void log_line::begin(std::string_view title) {
  clear();
  text_ << title;
  field_count_ = 0;
  active_ = true;
}

void log_line::add_field(const char* name, const char* value) {
  if (!active_ || !name || !value) return;
  if (field_count_ == 0) text_ << " |";
  text_ << ' ' << log_line_escape(name) << '(' << log_line_escape(value) << ')';
  ++field_count_;
}

void log_line::emit() {
  if (!active_) return;
  field_count_ = 0;
  log_info_string(text_.str());
  clear();
  active_ = false;
}

void log_line::clear() {
  text_.str(std::string());
  text_.clear();
}

void log_info_string(const std::string& text) { service_logger()->info("{}", text); }

namespace {

// The length of the well-formed UTF-8 sequence at `p` (before `end`) that encodes a code point of
// U+00A0 or above: 0 for a byte that starts none, and for the C1 controls U+0080..U+009F, which some
// terminals take as escape sequences as they take ESC.
size_t printable_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  size_t n = 0;
  uint32_t cp = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F, min = 0xA0;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07, min = 0x10000;
  else return 0;
  if (size_t(end - p) < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string log_line_escape(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (const size_t n = c >= 0x80 ? printable_sequence(p, end) : 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    ++p;
  }
  return out;
}
