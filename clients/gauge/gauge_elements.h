// The element classes a radial gauge owns: captions (`CGaugeLabel`), tick rings (`CTickSet`) and
// coloured arcs (`CGaugeSection`), with their defaults.
//
// Plain values in place of the component interface of the Windows control: booleans are bool, texts
// UTF-8. Colours are 0x00BBGGRR values. Fonts are shared by reference like the font objects they
// replace: a label owns one reference to its font; whoever takes the font may change it in place.
// An element belongs to the gauge in whose slot it sits; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/canvas.h"

using gauge_font = platform::canvas_font;
using gauge_font_ref = std::shared_ptr<gauge_font>;

// The default font of every gauge element: "Arial", 12 points, weight 400, italic.
gauge_font_ref gauge_default_font();

// Minus v; the one value that has no negation keeps the nearest one.
constexpr int32_t gauge_negate(int32_t v) noexcept { return v == INT32_MIN ? INT32_MAX : -v; }

class CGaugeLabel {
 public:
  int32_t alignment = 0;  // 0 centred on the anchor, 1 text starts there, 2 text ends there
  gauge_font_ref font = gauge_default_font();
  std::string Caption;
  bool Visible = true;
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;  // positive upwards
  uint32_t Color = 0x000000;
};

class CTickSet {
 public:
  // Stored and exposed only; painting does not read them.
  bool flag1 = false, flag2 = false, flag3 = false;
  uint32_t color1 = 0xFFFFFF, color2 = 0xFFFFFF, color3 = 0xFFFFFF;
  int32_t number1 = 0, number2 = 2;
  int32_t OffsetX = 0;
  int32_t OffsetY() const noexcept { return gauge_negate(offset_y_); }
  void put_OffsetY(int32_t v) noexcept { offset_y_ = gauge_negate(v); }

  bool Visible = false;
  bool Inner = false;  // ticks point inwards from `Radius`
  int32_t Width = 2;   // pen width
  int32_t Length = 10;
  uint32_t Color = 0x000000;
  float Radius = 80;
  int32_t Count = 11;

 private:
  int32_t offset_y_ = 0;  // stored negated
};

class CGaugeSection {
 public:
  int32_t number1 = 1;
  int32_t Direction = 2;  // 2 clockwise, anything else counter-clockwise
  bool flag1 = true, flag2 = true;
  bool Visible = false;
  float StartValue = 0;
  float EndValue = 100;
  float Radius = 30;
  int32_t Width = 10;
  uint32_t Color = 0xFF0000;
  uint32_t color2 = 0xAAAAAA;
};
