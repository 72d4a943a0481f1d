// The fonts the charts and the text measuring use, by the names the cells give: "bold", "italic" and
// "boldItalic" (any case) are Liberation Sans (Arial's widths) in that style, an empty name is its
// regular face, and any other name is a face of that name (fontconfig substitutes a missing one).
// Sizes are points at 96 pixels per inch.
#pragma once

#include <string_view>

#include "platform/canvas.h"

namespace kxchart {

inline constexpr const char* chart_face = "Liberation Sans";

platform::canvas_font chart_canvas_font(std::string_view name, double points);

}  // namespace kxchart
