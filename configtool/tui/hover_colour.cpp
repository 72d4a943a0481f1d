#include "configtool/tui/hover_colour.h"

#include <algorithm>
#include <cmath>

namespace tui {

namespace {

double hue_to_channel(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255); }

}  // namespace

rgb hover_colour_of(rgb base) {
  const double r = base.r / 255.0, g = base.g / 255.0, b = base.b / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double h = 0, s = 0, l = (mx + mn) / 2;
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    if (mx == r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h /= 6;
  }
  if (l > 0.95) l -= 0.13;
  else if (l > 0.88) l -= 0.05;
  else l += 0.05;
  l = std::clamp(l, 0.0, 1.0);
  if (s == 0) return {to_byte(l), to_byte(l), to_byte(l)};
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  return {to_byte(hue_to_channel(p, q, h + 1.0 / 3)), to_byte(hue_to_channel(p, q, h)),
          to_byte(hue_to_channel(p, q, h - 1.0 / 3))};
}

rgb hover_colour_cache::get(rgb base) {
  if (!(base == base_)) {
    base_ = base;
    hover_ = hover_colour_of(base);
  }
  return hover_;
}

rgb xterm256_colour(int index) {
  static constexpr uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
  if (index >= 232) {
    const auto v = static_cast<uint8_t>(8 + 10 * (index - 232));
    return {v, v, v};
  }
  const int i = std::max(index, 16) - 16;
  return {levels[i / 36], levels[(i / 6) % 6], levels[i % 6]};
}

int nearest_xterm256(rgb c) {
  int best = 16;
  long best_d = -1;
  for (int i = 16; i < 256; ++i) {
    const rgb p = xterm256_colour(i);
    const long dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
    const long d = dr * dr + dg * dg + db * db;
    if (best_d < 0 || d < best_d) best = i, best_d = d;
  }
  return best;
}

}  // namespace tui
