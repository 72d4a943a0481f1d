// `CCanvas`: the drawing surface of one radial gauge over the platform canvas, with the legend font.
//
// The canvas of a gauge is made anew by every paint; sizes of 0 become 200. Colours are 0x00BBGGRR
// and drawn opaque. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clients/gauge/gauge_elements.h"
#include "platform/canvas.h"

// 0x00BBGGRR -> opaque 0xAARRGGBB.
constexpr uint32_t gauge_argb(uint32_t colorref) noexcept {
  return 0xFF000000u | ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

class CCanvas {
 public:
  // A filled canvas; false when the size cannot be made (the canvas then draws nothing).
  bool Create(int32_t width, int32_t height, uint32_t colorref);
  void Release() { surface.release(); }
  void SetPen(double width, uint32_t colorref, platform::canvas_cap cap = platform::canvas_cap::round);
  // Anti-aliased text of `font` with its top-left at (x, y); nothing without a font or text.
  void DrawText(const gauge_font_ref& with, std::string_view text, int32_t x, int32_t y, uint32_t colorref);
  // The BMP file image of the canvas; false (and nothing) when there is no surface to capture.
  bool Bitmap(std::vector<uint8_t>& out) const;
  bool SaveBitmap(const std::string& path) const;  // a new file; false when it exists or cannot be written

  platform::canvas surface;
  int32_t width = 200;
  int32_t height = 200;
  gauge_font_ref font = gauge_default_font();  // the legend font of the owning gauge
};
