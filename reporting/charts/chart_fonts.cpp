/*
 * Turns a chart's font name and point size into a canvas font.
 */
#include "reporting/charts/chart_fonts.h"

#include <cmath>
#include <strings.h>

#include <string>

namespace kxchart {

platform::canvas_font chart_canvas_font(std::string_view name, double points) {
  platform::canvas_font font;
  font.face = chart_face;
  const std::string n(name);
  if (strcasecmp(n.c_str(), "bold") == 0) {
    font.weight = 700;
  } else if (strcasecmp(n.c_str(), "italic") == 0) {
    font.italic = true;
  } else if (strcasecmp(n.c_str(), "boldItalic") == 0) {
    font.weight = 700;
    font.italic = true;
  } else if (!n.empty()) {
    font.face = n;
  }
  // The size is stored in ten-thousandths of a point, so 8 becomes 80000; zero, negative, infinite
  // and NaN sizes give 0.
  font.size = std::isfinite(points) && points > 0 ? static_cast<int64_t>(std::llround(points * 10000.0)) : 0;
  return font;
}

}  // namespace kxchart
