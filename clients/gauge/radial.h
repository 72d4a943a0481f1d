// `CRadial`: the radial gauge control (a dial with needle, hub, scale numbers, tick rings, sections
// and captions), its properties and defaults, and the painting of it into a 24-bit BMP picture.
//
// Angles are degrees, 0 at 12 o'clock, clockwise; lengths and offsets are picture pixels before
// `Zoom` (percent) scales them; colours 0x00BBGGRR. Vertical offsets are positive upwards. Every
// double-to-integer step goes through trunc_clamp, so values from requests (NaN, infinities, huge
// numbers) paint something and never reach undefined conversions.
//
// Ownership: the control owns its slots' elements, its canvas and the canvas's legend font
// reference; slot getters answer the control's own element (changing it changes the gauge); a put
// hands the element over and frees the previous one. A control belongs to one thread at a time;
// controls on different threads share nothing but the platform's font caches.
// Left out: drawing onto a window device context (no such host here), and the OLE picture object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "clients/gauge/gauge_canvas.h"
#include "clients/gauge/gauge_elements.h"

class MemQ;

class CRadial {
 public:
  static constexpr unsigned label_slots = 10, tick_set_slots = 5, section_slots = 10;

  CRadial();

  int32_t Height = 150;
  int32_t Width = 150;
  int32_t OffsetX = 0;
  int32_t OffsetY() const noexcept { return gauge_negate(offset_y_); }
  void put_OffsetY(int32_t v) noexcept { offset_y_ = gauge_negate(v); }
  float Min = 0;
  float Max = 100;
  float StartAngle = 0;
  float EndAngle = 359;
  float Value = 0;
  float Zoom = 100;
  float Radius = 80;
  bool ShowLegends = true;
  bool ShowGuides = false;
  bool ShowTicks = false;
  bool Shadow = false;
  bool ShowSections = false;
  std::string CustomLegends;       // comma-separated texts that replace the numbers
  std::string CustomLegendValues;  // comma-separated scale values of those texts
  int32_t LegendOffset = 0;
  int32_t ShadowOffset = 0;
  int32_t PointerTail = 10;
  int32_t HubSize = 6;
  int32_t PointerLength = 80;
  int16_t Rounded = 2;
  int16_t PointerWidth = 6;
  int16_t LegendCount = 0;
  uint32_t PointerColor = 0x000000;
  uint32_t ShadowColor = 0x808080;
  uint32_t HubColor = 0x000000;
  uint32_t LegendColor = 0x808080;
  uint32_t BackColor = 0xFFFFFF;
  std::string Picture;  // background picture, a path in the designed form
  int32_t LegendOffsetX = 0;
  int32_t LegendOffsetY() const noexcept { return gauge_negate(legend_offset_y_); }
  void put_LegendOffsetY(int32_t v) noexcept { legend_offset_y_ = gauge_negate(v); }

  int32_t PixelWidth() const noexcept;
  int32_t PixelHeight() const noexcept;

  // Slots: null past the range or for an empty slot. A put past the range stores nothing and hands
  // the element back; otherwise it answers null.
  CGaugeLabel* Label(unsigned index) const noexcept;
  CTickSet* TickSet(unsigned index) const noexcept;
  CGaugeSection* Section(unsigned index) const noexcept;
  std::unique_ptr<CGaugeLabel> put_Label(unsigned index, std::unique_ptr<CGaugeLabel> label);
  std::unique_ptr<CTickSet> put_TickSet(unsigned index, std::unique_ptr<CTickSet> set);
  std::unique_ptr<CGaugeSection> put_Section(unsigned index, std::unique_ptr<CGaugeSection> section);

  // The canvas font: shared, so a caller may change it in place.
  const gauge_font_ref& LegendFont() const noexcept { return canvas_.font; }
  void put_LegendFont(gauge_font_ref font) { canvas_.font = font ? std::move(font) : gauge_default_font(); }

  // Needle, hub, radius and legend font derived from `Width`.
  void AutoSize();
  // Back to the construction state; labels keep their alignment.
  void Reset();

  // Painting (radial_paint.cpp). Paint makes a new canvas every time.
  void Paint();
  // Paints, then appends the BMP image; nothing is appended when the canvas cannot be captured.
  void WriteBitmap(MemQ& out);
  // Paints, then writes the BMP image to a new file (designed path); nothing when it exists.
  void SaveBitmap(const std::string& path);
  void DrawNeedle(float value, uint32_t colorref, int32_t dx, int32_t dy);
  void DrawArc(int32_t pen_width, uint32_t colorref, int32_t radius);
  void DrawHub();
  void DrawLegends();
  void DrawCustomLegends();
  void DrawLabels();
  void DrawTicks();
  void DrawSections();

  // The scale angle of a value, and the centre of the last paint.
  float ScaleAngle(double v) const noexcept;
  int32_t CentreX() const noexcept { return cx_; }
  int32_t CentreY() const noexcept { return cy_; }
  float ZoomFactor() const noexcept { return zoom_factor_; }
  CCanvas& Canvas() noexcept { return canvas_; }

 private:
  void PlaceLegend(const std::string& text, double v);

  int32_t offset_y_ = 0;         // stored negated
  int32_t legend_offset_y_ = 0;  // stored negated
  int32_t cx_ = 0, cy_ = 0;
  float zoom_factor_ = 1.0f;
  std::array<std::unique_ptr<CGaugeLabel>, label_slots> labels_;
  std::array<std::unique_ptr<CTickSet>, tick_set_slots> tick_sets_;
  std::array<std::unique_ptr<CGaugeSection>, section_slots> sections_;
  CCanvas canvas_;
};
