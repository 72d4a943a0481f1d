/*
 * Folds and compares ASCII text and formats unsigned numbers.
 */
#include "platform/ascii.h"

#include <strings.h>

namespace platform {

std::string ascii_lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

size_t format_uint(char* out, uint64_t v, size_t width) {
  char tmp[24];
  size_t n = 0;
  // Runs at least once so that 0 yields a digit. Digits come lowest first: 42 at width 4 collects
  // 2, 4, 0, 0 and is reversed to 0042.
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n < width && n < sizeof tmp) tmp[n++] = '0';
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

}  // namespace platform
