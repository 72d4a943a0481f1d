// Text building, in-place editing, scanning and number helpers.
#include "base/strutil.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include <strings.h>

#include "base/typed_value.h"

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

sz_ptr alloc_text(size_t n) {
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) throw std::bad_alloc();
  p[n] = 0;
  return sz_ptr(p);
}

sz_ptr from_string(const std::string& s) {
  sz_ptr p = alloc_text(s.size());
  std::memcpy(p.get(), s.data(), s.size());
  return p;
}

}  // namespace

sz_ptr sz_dup(const char* text) {
  if (!text) return nullptr;
  return sz_dup(text, std::strlen(text));
}

sz_ptr sz_dup(const char* text, size_t n) {
  sz_ptr p = alloc_text(n);
  if (n) std::memcpy(p.get(), text, n);
  return p;
}

sz_ptr sz_empty() { return alloc_text(0); }

// ---- Conversions and building ----------------------------------------------------------------------

// One code point from a UTF-8 sequence at p (advancing p), or the byte itself as Latin-1 when the
// sequence is invalid, overlong, a surrogate or beyond U+10FFFF. Shared with the XML writer.
uint32_t utf8_next(const unsigned char*& p, const unsigned char* end) {
  unsigned char c = *p;
  if (c < 0x80) {
    ++p;
    return c;
  }
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c >= 0xF5 || n == 0 || end - p <= n) {
    ++p;
    return c;
  }
  uint32_t cp = c & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      ++p;
      return c;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++p;
    return c;
  }
  p += n + 1;
  return cp;
}

std::u16string sz_to_wide(const char* text) {
  std::u16string out;
  if (!text) return out;
  auto* p = reinterpret_cast<const unsigned char*>(text);
  auto* end = p + std::strlen(text);
  while (p < end) {
    uint32_t cp = utf8_next(p, end);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::u16string sz_to_bstr(const char* text) { return sz_to_wide(text); }

sz_ptr sz_concat(const char* a, const char* b) {
  size_t na = a ? std::strlen(a) : 0, nb = b ? std::strlen(b) : 0;
  sz_ptr p = alloc_text(na + nb);
  if (na) std::memcpy(p.get(), a, na);
  if (nb) std::memcpy(p.get() + na, b, nb);
  return p;
}

sz_ptr sz_replace_nocase(const char* text, const char* pattern, const char* replacement) {
  if (!text) return nullptr;
  size_t np = pattern ? std::strlen(pattern) : 0;
  if (!np) return sz_dup(text);
  if (!replacement) replacement = "";
  std::string out;
  for (const char* p = text; *p;) {
    if (strncasecmp(p, pattern, np) == 0) {
      out += replacement;
      p += np;
    } else {
      out += *p++;
    }
  }
  return from_string(out);
}

sz_ptr hex_encode(const void* bytes, size_t n) {
  if (!bytes) return nullptr;
  static const char kDigits[] = "0123456789ABCDEF";
  sz_ptr p = alloc_text(2 * n);
  auto* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) {
    p.get()[2 * i] = kDigits[b[i] >> 4];
    p.get()[2 * i + 1] = kDigits[b[i] & 15];
  }
  return p;
}

sz_ptr variant_to_text(const typed_value* v, bool raw, bool allow_line_breaks) {
  if (!v) return nullptr;
  char buf[64];
  switch (v->type) {
    case tv_int64: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v->v.i64)); break;
    case tv_uint32: std::snprintf(buf, sizeof buf, "%u", v->v.u32); break;
    case tv_uint16: std::snprintf(buf, sizeof buf, "%u", unsigned(v->v.u16)); break;
    case tv_uint8: std::snprintf(buf, sizeof buf, "%u", unsigned(v->v.u8)); break;
    case tv_int32: std::snprintf(buf, sizeof buf, "%i", v->v.i32); break;
    case tv_int16: std::snprintf(buf, sizeof buf, "%i", int(v->v.i16)); break;
    case tv_int8: std::snprintf(buf, sizeof buf, "%i", int(v->v.i8)); break;
    case tv_double: {
      // "%f" of a large double needs up to ~320 characters.
      int n = std::snprintf(nullptr, 0, "%f", v->v.d);
      sz_ptr p = alloc_text(n);
      std::snprintf(p.get(), n + 1, "%f", v->v.d);
      return p;
    }
    case tv_null: return sz_dup("null");
    case tv_regex:
    case tv_varref: return sz_dup("void");
    case tv_notset: return sz_dup("not set");
    case tv_string: {
      auto* b = reinterpret_cast<const unsigned char*>(v->v.str);
      uint32_t n = b ? v->length : 0;
      bool text = raw;
      uint32_t shown = n;
      if (!raw) {
        text = true;
        for (uint32_t i = 0; i < n && text; ++i) {
          unsigned char c = b[i];
          if (c == 0 && i == n - 1) shown = n - 1;  // a literal's terminator
          else if ((c == '\r' || c == '\n') ? !allow_line_breaks : (c < 0x20 || c == 0x7F)) text = false;
        }
      }
      if (text) {
        if (raw) shown = (n && b[n - 1] == 0) ? n - 1 : n;
        return sz_dup(reinterpret_cast<const char*>(b), shown);
      }
      std::string out = "hex: ";
      for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, " %02x", b[i]);
        out += buf;
      }
      return from_string(out);
    }
    default: return nullptr;
  }
  return sz_dup(buf);
}

// ---- In-place editing ------------------------------------------------------------------------------

char* sz_trim(char* text) {
  if (!text) return text;
  char* s = text;
  while (is_blank(*s)) ++s;
  size_t n = std::strlen(s);
  while (n && is_blank(s[n - 1])) --n;
  if (s != text) std::memmove(text, s, n);
  text[n] = 0;
  return text + n;
}

char* sz_squeeze_char(char* text, char c) {
  if (!text) return text;
  char* w = text;
  for (const char* r = text; *r; ++r) {
    if (*r == c && w > text && w[-1] == c) continue;
    *w++ = *r;
  }
  *w = 0;
  return w;
}

void sz_replace_char(char* text, char from, char to) {
  if (!text) return;
  for (; *text; ++text)
    if (*text == from) *text = to;
}

char* sz_unquote(char* text) {
  if (!text) return text;
  size_t n = std::strlen(text);
  char* s = text;
  while (*s == ' ') ++s;
  size_t e = n;
  while (e && text[e - 1] == ' ') --e;
  if (*s != '"' || e == 0 || text + e - 1 <= s || text[e - 1] != '"') return text + n;
  size_t len = text + e - 1 - (s + 1);
  std::memmove(text, s + 1, len);
  text[len] = 0;
  return text + len;
}

void url_decode(char* text, bool keep_plus) {
  if (!text) return;
  char* w = text;
  for (const char* r = text; *r;) {
    if (*r == '%' && hex_value(r[1]) >= 0) {
      int v = hex_value(r[1]);
      r += 2;
      if (hex_value(*r) >= 0) v = v * 16 + hex_value(*r++);
      *w++ = static_cast<char>(v);
    } else if (*r == '+' && !keep_plus) {
      *w++ = ' ';
      ++r;
    } else {
      *w++ = *r++;
    }
  }
  *w = 0;
}

// ---- Scanning --------------------------------------------------------------------------------------

const char* sz_token(const char* text, char* out, const char* delimiters, size_t size) {
  const char* p = text;
  size_t n = 0;
  for (; *p && !std::strchr(delimiters, *p); ++p)
    if (out && n + 1 < size) out[n++] = *p;
  if (out && size) out[n] = 0;
  return p;
}

const char* sz_find(const char* text, const char* pattern) {
  const char* p = std::strstr(text, pattern);
  return p ? p : text + std::strlen(text);
}

const char* sz_find_after(const char* text, const char* pattern) {
  const char* p = std::strstr(text, pattern);
  return p ? p + std::strlen(pattern) : text + std::strlen(text);
}

static const char* rfind(const char* text, const char* pattern, ptrdiff_t length, bool after) {
  size_t n = std::strlen(text);
  if (length >= 0 && static_cast<size_t>(length) < n) n = static_cast<size_t>(length);
  size_t m = std::strlen(pattern);
  if (m <= n) {
    for (size_t i = n - m + 1; i-- > 0;)
      if (std::memcmp(text + i, pattern, m) == 0) return text + i + (after ? m : 0);
  }
  return text + n;
}

const char* sz_rfind(const char* text, const char* pattern, ptrdiff_t length) {
  return rfind(text, pattern, length, false);
}

const char* sz_rfind_after(const char* text, const char* pattern, ptrdiff_t length) {
  return rfind(text, pattern, length, true);
}

const char* sz_skip_blanks(const char* text) {
  while (is_blank(*text)) ++text;
  return text;
}

const char* sz_skip_arg(const char* text) {
  bool quoted = false;
  const char* p = text;
  for (; *p; ++p) {
    if (quoted) {
      if (*p == '\\' && p[1]) ++p;
      else if (*p == '"') quoted = false;
    } else if (*p == '"') {
      quoted = true;
    } else if (*p == ',' || *p == '(' || *p == ')') {
      break;
    }
  }
  return p;
}

char sz_unescape_char(const char*& cursor) {
  const char* p = cursor;
  if (*p != '\\') {
    if (*p) ++cursor;
    return *p;
  }
  if (!p[1]) {  // a trailing backslash stands for itself
    ++cursor;
    return '\\';
  }
  char c = p[1];
  cursor = p + 2;
  switch (c) {
    case '0': return 0;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'x': {
      int v = hex_value(*cursor);
      if (v < 0) return 'x';
      ++cursor;
      if (hex_value(*cursor) >= 0) v = v * 16 + hex_value(*cursor++);
      return static_cast<char>(v);
    }
    default: return c;
  }
}

// ---- Numbers and addresses ---------------------------------------------------------------------------

template <class T>
static T hex_to(const char* text, int max_digits) {
  if (!text) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  T v = 0;
  for (int i = 0; i < max_digits; ++i) {
    int d = hex_value(text[i]);
    if (d < 0) break;
    v = (v << 4) | static_cast<T>(d);
  }
  return v;
}

uint32_t hex_to_u32(const char* text) { return hex_to<uint32_t>(text, 8); }
uint64_t hex_to_u64(const char* text) { return hex_to<uint64_t>(text, 16); }

bool is_ipv4_address(const char* text) {
  if (!text) return false;
  const char* p = sz_skip_blanks(text);
  static const char kEnds[] = ".;,:/\\'\" \t\r\n";
  for (int part = 0; part < 4; ++part) {
    const char* s = p;
    if (part < 3) {
      while (*p && *p != '.') ++p;
      if (*p != '.') return false;
    } else {
      while (*p && !std::strchr(kEnds, *p)) ++p;
    }
    size_t n = p - s;
    // A part of more than three characters is never a valid number of 0-255.
    if (n > 3) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!is_digit(s[i])) return false;
      v = v * 10 + (s[i] - '0');
    }
    if (v > 255) return false;
    if (part < 3) ++p;
  }
  return true;
}

uint32_t parse_ipv4(const char* text, const char** end) {
  uint32_t addr = 0;
  const char* p = text ? sz_skip_blanks(text) : "";
  for (int part = 0; part < 4; ++part) {
    if (part) {
      while (*p && *p != '.') ++p;
      if (*p == '.') ++p;
    }
    uint32_t v = 0;
    while (is_digit(*p)) v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    addr |= (v & 0xFF) << (8 * part);
  }
  if (end) *end = p;
  return addr;
}

bool format_fixed(char* buffer, int width, double value, int decimals) {
  if (!buffer || width < 0) return false;
  if (decimals < 0) decimals = 0;
  std::memset(buffer, ' ', static_cast<size_t>(width));
  buffer[width] = 0;
  bool negative = value < -1e-8;
  double mag = negative ? -value : (value > 0 ? value : 0);
  double scaled = std::floor(mag * std::pow(10.0, decimals) + 0.5);
  if (!std::isfinite(scaled)) return false;
  char digits[400];
  int n = std::snprintf(digits, sizeof digits, "%.0f", scaled);
  if (n <= 0 || n >= static_cast<int>(sizeof digits)) return false;
  int int_digits = n > decimals ? n - decimals : 1;
  int need = int_digits + 1 + decimals + (negative ? 1 : 0);
  if (need > width) return false;
  char* w = buffer + width;
  for (int i = 0; i < decimals; ++i) {
    int k = n - 1 - i;
    *--w = k >= 0 ? digits[k] : '0';
  }
  *--w = '.';
  for (int i = 0; i < int_digits; ++i) {
    int k = n - 1 - decimals - i;
    *--w = k >= 0 ? digits[k] : '0';
  }
  if (negative) *--w = '-';
  return true;
}

bool sz_to_uint64(const char* text, uint64_t& out) {
  if (!text || !is_digit(*text)) return false;
  uint64_t v = 0;
  for (; is_digit(*text); ++text) {
    unsigned d = static_cast<unsigned>(*text - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (*text) return false;
  out = v;
  return true;
}

bool sz_to_int64(const char* text, int64_t& out) {
  if (!text) return false;
  bool neg = *text == '-';
  uint64_t v;
  if (!sz_to_uint64(text + (neg ? 1 : 0), v)) return false;
  if (neg ? v > uint64_t(INT64_MAX) + 1 : v > uint64_t(INT64_MAX)) return false;
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// ---- Wildcards -------------------------------------------------------------------------------------

namespace {

inline unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Matches one pattern element (not '*') at text t. On success advances t and answers true. pe is set
// behind the element.
bool match_element(const unsigned char*& t, const unsigned char* p, const unsigned char*& pe,
                   bool nocase) {
  unsigned char c = *t;
  if (*p == '?') {
    pe = p + 1;
    if (!c) return false;
    ++t;
    return true;
  }
  if (*p == '[') {
    const unsigned char* q = p + 1;
    bool negate = *q == '^';
    if (negate) ++q;
    bool in = false;
    for (; *q && *q != ']'; ++q) {
      if (q[1] == '-' && q[2] && q[2] != ']') {
        if (c >= q[0] && c <= q[2]) in = true;
        q += 2;
      } else if (c == *q) {
        in = true;
      }
    }
    pe = *q ? q + 1 : q;
    if (!c || in == negate) return false;
    ++t;
    return true;
  }
  if (*p == '\\' && p[1]) {
    unsigned char e = p[1];
    pe = p + 2;
    int want = -1;
    switch (e) {
      case '1': {
        if (!is_digit(static_cast<char>(c))) return false;
        while (is_digit(static_cast<char>(*t))) ++t;
        return true;
      }
      case 'n': want = '\n'; break;
      case 'r': want = '\r'; break;
      case 't': want = '\t'; break;
      case 'x': {
        int h = hex_value(static_cast<char>(p[2]));
        if (h < 0) break;  // "\x" alone: a literal x
        int l = hex_value(static_cast<char>(p[3]));
        if (l >= 0) {
          want = h * 16 + l;
          pe = p + 4;
        } else {
          want = h * 17;  // a single digit stands for the byte of that digit twice
          pe = p + 3;
        }
        break;
      }
      default: break;
    }
    if (want >= 0) {
      if (!c || c != want) return false;
      ++t;
      return true;
    }
    if (!c || (nocase ? lower(c) != lower(e) : c != e)) return false;
    ++t;
    return true;
  }
  pe = p + 1;
  if (!c || (nocase ? lower(c) != lower(*p) : c != *p)) return false;
  ++t;
  return true;
}

// Every element but '*' consumes a run fixed by where it starts, and the run's end never moves
// back when the start moves forward; so retrying only from the latest '*' finds every match
// (no exponential backtracking on hostile patterns).
bool wildcard(const char* text, const char* pattern, bool nocase) {
  if (!text || !pattern) return false;
  auto* t = reinterpret_cast<const unsigned char*>(text);
  auto* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* star_p = nullptr;
  const unsigned char* star_t = nullptr;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      star_p = p;
      star_t = t;
      continue;
    }
    if (!*p) {
      if (!*t) return true;
    } else {
      const unsigned char* pe;
      const unsigned char* tt = t;
      if (match_element(tt, p, pe, nocase)) {
        t = tt;
        p = pe;
        continue;
      }
    }
    if (!star_p || !*star_t) return false;
    t = ++star_t;
    p = star_p;
  }
}

}  // namespace

bool wildcard_match(const char* text, const char* pattern) { return wildcard(text, pattern, false); }
bool wildcard_match_nocase(const char* text, const char* pattern) {
  return wildcard(text, pattern, true);
}

std::string byte_size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes) / 1024.0;
  size_t u = 0;
  while (v >= 1024.0 && u + 1 < std::size(units)) v /= 1024.0, ++u;
  char b[32];
  if (v < 10.0) std::snprintf(b, sizeof b, "%.1f %s", std::floor(v * 10.0) / 10.0, units[u]);
  else std::snprintf(b, sizeof b, "%.0f %s", std::floor(v), units[u]);
  return b;
}
