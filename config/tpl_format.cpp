/*
 * Turns a number with a unit into text by walking a format from brace to brace. to_base first
 * brings the value to one base unit, so that a field needs a single divisor whatever unit came in.
 * format_value_with_unit then carries what is left in `rest` from field to field, and parse_field
 * tells it each field's divisor. Fields therefore have to run from the largest unit to the
 * smallest; the other way round the first would take nearly everything.
 */
#include "config/tpl_format.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/memq.h"

namespace {

constexpr size_t max_word = 510;  // longest unit word or field spec looked at

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A processor speed in MHz snapped to the figure vendors print (2394 -> 2400, 2660 -> 2666).
double snap_mhz(double mhz) {
  // The cap comes before the cast because converting a double beyond the range of uint64_t is
  // undefined.
  const uint64_t n = mhz >= 1e18 ? uint64_t{1000000000000000000} : static_cast<uint64_t>(mhz);
  const uint64_t h = n - n % 100;
  const uint64_t r = n % 100;
  uint64_t snapped = n;
  // The last two digits decide: 2128 has r = 28, so 2100 + 33 gives 2133, while 2115 falls between
  // the steps and stays.
  if (r < 10) snapped = h;
  else if (r <= 22) snapped = n;
  else if (r <= 43) snapped = h + 33;
  else if (r <= 55) snapped = h + 50;
  else if (r <= 76) snapped = h + 66;
  else if (r <= 90) snapped = n;
  else snapped = h + 100;
  return static_cast<double>(snapped);
}

// The value in its base unit: milliseconds, bytes, MHz or (for "mbits") unchanged.
double to_base(double value, const char* unit) {
  std::string word;
  if (unit) {
    while (is_blank(*unit)) ++unit;
    while (*unit && !is_blank(*unit) && word.size() < max_word) word += *unit++;
  }
  const char* w = word.c_str();
  if (strcasecmp(w, "ms") == 0 || strcasecmp(w, "bytes") == 0 || strcasecmp(w, "mbits") == 0) return value;
  if (strcasecmp(w, "100ns") == 0) return value / 10000.0;
  if (strcasecmp(w, "kb") == 0) return value * 1024.0;
  if (strcasecmp(w, "mb") == 0) return value * 1048576.0;
  if (strcasecmp(w, "gb") == 0) return value * 1073741824.0;
  if (strcasecmp(w, "mhz") == 0) return snap_mhz(value);
  if (strcasecmp(w, "ghz") == 0) return snap_mhz(value * 1000.0);
  return value * 1000.0;  // seconds
}

struct field_unit {
  const char* name;
  double divisor;
};

// Output units. A field of any other word divides by 1 and, like "mhz", is never left out.
constexpr field_unit field_units[] = {
    {"days", 86400000.0}, {"hours", 3600000.0}, {"mins", 60000.0}, {"secs", 1000.0}, {"gb", 1073741824.0},
    {"mb", 1048576.0},    {"kb", 1024.0},       {"ghz", 1000.0},   {"mbits", 1000000.0},
};

struct field_spec {
  bool real = false;  // begins with "."
  int decimals = 2;
  double divisor = 1.0;
  bool skippable = false;
};

field_spec parse_field(const char* begin, const char* end) {
  if (static_cast<size_t>(end - begin) > max_word) end = begin + max_word;
  while (begin < end && is_blank(*begin)) ++begin;
  while (end > begin && is_blank(end[-1])) --end;
  field_spec f;
  const char* p = begin;
  if (p < end && *p == '.') {
    f.real = true;
    ++p;
    if (p < end && *p >= '0' && *p <= '9') {
      // The digits are read as one number, so ".02" and ".2" both mean two decimals; a "." without
      // digits keeps the default of 2.
      int n = 0;
      while (p < end && *p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        if (n > 16) n = 17;  // stays above the limit, never wraps
        ++p;
      }
      f.decimals = n > 16 ? 16 : n;
    }
  }
  while (p < end && ((*p >= '0' && *p <= '9') || *p == '.')) ++p;
  const std::string word(p, end);
  for (const field_unit& u : field_units) {
    if (strcasecmp(word.c_str(), u.name) == 0) {
      f.divisor = u.divisor;
      f.skippable = true;
      break;
    }
  }
  return f;
}

// The quotient as a whole 64-bit number (the value is finite and not negative).
int64_t whole(double q) { return q >= 9223372036854775807.0 ? INT64_MAX : static_cast<int64_t>(q); }

}  // namespace

void format_value_with_unit(const char* format, MemQ* out, const char* value, const char* unit) {
  if (!out || !format) return;
  double v = value ? std::strtod(value, nullptr) : 0.0;
  if (!std::isfinite(v) || v < 0) v = 0.0;
  double rest = to_base(v, unit);
  // A huge value can overflow in the conversion, 1e308 in gb for one, and then counts as 0 as
  // well.
  if (!std::isfinite(rest)) rest = 0.0;

  const char* p = std::strchr(format, '{');
  if (!p) p = format + std::strlen(format);
  out->append(format, static_cast<size_t>(p - format));

  bool written = false;
  while (*p == '{') {
    const char* spec = p + 1;
    const char* close = std::strchr(spec, '}');
    const char* spec_end = close ? close : spec + std::strlen(spec);
    const char* literal = close ? close + 1 : spec_end;
    const char* next = std::strchr(literal, '{');
    if (!next) next = literal + std::strlen(literal);
    const field_spec f = parse_field(spec, spec_end);

    // A field is dropped only while nothing is written and another field follows. Later zeros
    // stay: 3605 seconds through "{hours}h {mins}m {secs}s" gives "1h 0m 5s".
    if (!written && f.skippable && rest < f.divisor && *next == '{') {
      p = next;
      continue;
    }
    // Holds the longest finite double, 309 digits before the point, with 16 decimals.
    char buf[400];
    if (f.real) {
      std::snprintf(buf, sizeof buf, "%.*f", f.decimals, rest / f.divisor);
      rest = 0.0;
    } else {
      std::snprintf(buf, sizeof buf, "%" PRId64, whole(rest / f.divisor));
      // With divisor 1, fmod would hand on a fraction of a base unit, so the value ends here and
      // later fields write 0.
      rest = f.divisor == 1.0 ? 0.0 : std::fmod(rest, f.divisor);
    }
    out->append_str(buf);
    written = true;
    out->append(literal, static_cast<size_t>(next - literal));
    p = next;
  }
}
