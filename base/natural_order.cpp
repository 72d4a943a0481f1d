/*
 * Walks both texts in step until a digit run, a character, an end or the final byte comparison
 * decides.
 */
#include "base/natural_order.h"

#include "base/strutil.h"

bool natural_text_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && a[ie] == '0') ++ie;  // leading zeros carry no value
      while (je < b.size() && b[je] == '0') ++je;
      size_t in = ie, jn = je;
      while (in < a.size() && digit(a[in])) ++in;
      while (jn < b.size() && digit(b[jn])) ++jn;
      // Without leading zeros the longer run is the larger number, so nothing is converted and
      // nothing can overflow: 9 against 10 is 1 digit against 2.
      if (in - ie != jn - je) return in - ie < jn - je;
      if (const int c = a.compare(ie, in - ie, b, je, jn - je); c != 0) return c < 0;
      i = in, j = jn;
      continue;
    }
    const char x = ascii_lower(a[i]), y = ascii_lower(b[j]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    ++i, ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size();
  // Separates texts such as "a01" and "a1", which tie above.
  return a < b;
}
