// Colours of the owner-drawn controls in a terminal: the hover colour of a base colour (its
// lightness moved as the hover button does it, with a one-entry cache) and the nearest colour of
// the 256-colour terminal palette.
#pragma once

#include <cstdint>

namespace tui {

struct rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const rgb&) const = default;
};

// Lightness above 0.95 lowered by 0.13, above 0.88 lowered by 0.05, else raised by 0.05 (HSL).
rgb hover_colour_of(rgb base);

// The one-entry cache of a hover button; it starts with the pair of the default button face.
class hover_colour_cache {
 public:
  rgb get(rgb base);

 private:
  rgb base_{214, 207, 169};
  rgb hover_{222, 216, 186};
};

// Index (16..255) of the xterm 256-colour palette entry nearest to c (cube and grey ramp; the 16
// system colours are left out since terminals redefine them).
int nearest_xterm256(rgb c);
// The palette's colour of an index 16..255.
rgb xterm256_colour(int index);

}  // namespace tui
