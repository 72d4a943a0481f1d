// Painting of a radial gauge: background, sections, ticks, scale numbers, captions, needle shadow,
// needle and hub, in that order, and the BMP picture of the result.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/memq.h"
#include "base/num_trunc.h"
#include "clients/gauge/radial.h"
#include "platform/paths.h"

namespace {

using platform::canvas_cap;
using platform::canvas_point;

// The value of pi the angles are turned into radians with.
constexpr double gauge_pi = 3.14159265358979;

// Rings with more ticks than this are drawn with this many: a definition asking for billions would
// hold a request thread for minutes.
constexpr int32_t max_ticks = 3600;

struct point {
  int32_t x, y;
};

// P(r, a) around (x0, y0).
point polar(int32_t x0, int32_t y0, double r, double a) {
  // Sine drives x and cosine is subtracted from y, which puts 0 degrees at the top and runs
  // clockwise. Radius 50 at 90 degrees around (100, 100) gives (150, 100). The offset is truncated
  // before it is added, so opposite angles round evenly about the centre.
  const double rad = a * gauge_pi / 180;
  return {trunc_clamp(x0 + static_cast<double>(trunc_clamp(r * std::sin(rad)))),
          trunc_clamp(y0 - static_cast<double>(trunc_clamp(r * std::cos(rad))))};
}

// Adds a single turn: -90 becomes 270, but -400 stays negative at -40.
float positive_angle(float a) { return a < 0 ? a + 360 : a; }

// Texts of a comma-separated list, each cut to 511 bytes.
std::vector<std::string> split_list(const std::string& text) {
  // There is always at least one piece. Empty pieces are kept, so "a,,b" gives three and a
  // trailing comma adds an empty last one; DrawCustomLegends relies on this to pair texts with
  // values.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (piece.size() > 511) piece.resize(511);
    out.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// A copy of a font at its size times the zoom factor.
gauge_font_ref scaled(const gauge_font_ref& font, float s) {
  // Works on a copy because the font is shared; scaling in place would grow or shrink it further
  // with every paint. At 50 percent zoom, 120000 becomes 60000.
  auto copy = std::make_shared<gauge_font>(font ? *font : gauge_font());
  copy->size = trunc_clamp<int64_t>(static_cast<double>(copy->size) * s);
  return copy;
}

}  // namespace

// Start 225 and end 135 give a sweep of 135 + 360 - 225 = 270 degrees, so 50 on a scale of 0 to
// 100 lies at 0.5 * 270 + 225 = 360. Equal start and end angles mean a full turn. The result may
// exceed 360, which the sine and cosine in polar() do not mind.
float CRadial::ScaleAngle(double v) const noexcept {
  const float s0 = positive_angle(StartAngle);
  const float e0 = positive_angle(EndAngle);
  const float sweep = (e0 > s0 ? e0 : e0 + 360) - s0;
  const float span = Max - Min;
  // With Min equal to Max there is no scale, and the value itself serves as the angle.
  if (span == 0) return float_clamp(v);
  // Stays 0 for a value outside the scale or NaN, which puts it at the start angle. On a reversed
  // scale the smaller number, Max, lies at the start: with Min 100 and Max 0, a value of 25 gives
  // 0.25.
  double f = 0;
  if (Min < Max && Min <= v && v <= Max)
    f = (v - Min) / (static_cast<double>(Max) - Min);
  else if (Max < Min && Max <= v && v <= Min)
    f = (v - Max) / (static_cast<double>(Min) - Max);
  return float_clamp(std::fabs(f) * sweep + s0);
}

// Sets the zoom factor, canvas and centre that the Draw methods read, so those depend on a Paint
// having begun. Later steps cover earlier ones.
void CRadial::Paint() {
  const float s = Zoom / 100;
  zoom_factor_ = s;
  platform::canvas_picture picture;
  bool have_picture = false;
  if (!Picture.empty()) {
    const std::string native = platform::native_path(Picture);
    if (!native.empty() && picture.load(native) && picture.width() > 0 && picture.height() > 0) {
      // The picture's size replaces Width and Height for good, not just for this paint. Radius and
      // needle lengths keep their values.
      Width = picture.width();
      Height = picture.height();
      have_picture = true;
    }
  }
  // A size that truncates to 0, as with Zoom 0, becomes 200 in Create.
  canvas_.Create(trunc_clamp(static_cast<double>(Width) * s), trunc_clamp(static_cast<double>(Height) * s),
                 BackColor);
  if (have_picture) canvas_.surface.draw_picture(picture);
  picture.release();
  // Width 150, OffsetX 10 and Zoom 200 give 150 + 20 = 170. The vertical offset is subtracted
  // below because canvas y grows downwards.
  cx_ = trunc_clamp(Width * static_cast<double>(s) * 0.5 + OffsetX * static_cast<double>(s));
  cy_ = trunc_clamp(Height * static_cast<double>(s) * 0.5 - OffsetY() * static_cast<double>(s));

  if (ShowGuides) {
    // Radius 0 asks DrawArc for the gauge's own Radius; the next call passes the needle length,
    // already zoomed.
    DrawArc(trunc_clamp(s * 6.0), 0x00A400, 0);
    DrawArc(1, 0x0000FF, trunc_clamp(PointerLength * static_cast<double>(s)));
    if (Max > Min) {
      float step = (Max - Min) / 6;
      // Two limits very close together can make the division underflow to 0; a step of 1 then ends
      // the loop after one needle.
      if (step == 0) step = 1;
      float v = Min;
      for (int i = 0; i < 7 && v < Max; ++i, v += step) DrawNeedle(v, 0x646464, 0, 0);
    }
  }
  if (ShowSections) DrawSections();
  if (ShowTicks) DrawTicks();
  if (ShowLegends) {
    if (CustomLegends.empty())
      DrawLegends();
    else
      DrawCustomLegends();
  }
  DrawLabels();
  if (Shadow) {
    const double d = static_cast<double>(ShadowOffset) * s;
    // Drawn before the needle, so the needle covers it. The shadow falls one pixel further down
    // than right: an offset of 4 at Zoom 100 moves it by (4, 5).
    DrawNeedle(Value, ShadowColor, trunc_clamp(d), trunc_clamp(d + 1));
  }
  DrawNeedle(Value, PointerColor, 0, 0);
  DrawHub();
}

// The needle is a four-cornered kite: side, tip, side, tail. Pointing straight up from (75, 75)
// with width 4, length 54 and tail 16, the corners are (79, 75), (75, 21), (71, 75) and (75, 91).
// The width counts to each side of the axis, so the base is 8 across.
void CRadial::DrawNeedle(float value, uint32_t colorref, int32_t dx, int32_t dy) {
  const double a = ScaleAngle(value);
  const int32_t x0 = trunc_clamp(static_cast<double>(cx_) + dx), y0 = trunc_clamp(static_cast<double>(cy_) + dy);
  // Rounded is the width of the outline pen, in the fill's colour with the default round cap,
  // which softens the corners. Zoom does not scale it.
  canvas_.SetPen(Rounded, colorref);
  canvas_.surface.set_brush(gauge_argb(colorref));
  const float s = zoom_factor_;
  const float w = PointerWidth * s, l = PointerLength * s, t = PointerTail * s;
  const point p[4] = {polar(x0, y0, w, a + 90), polar(x0, y0, l, a), polar(x0, y0, w, a - 90),
                      polar(x0, y0, t, a + 180)};
  const canvas_point q[4] = {{double(p[0].x), double(p[0].y)}, {double(p[1].x), double(p[1].y)},
                             {double(p[2].x), double(p[2].y)}, {double(p[3].x), double(p[3].y)}};
  canvas_.surface.fill_polygon(q);
}

// A non-zero radius is taken as canvas pixels with the zoom already applied; 0 selects the zoomed
// Radius.
void CRadial::DrawArc(int32_t pen_width, uint32_t colorref, int32_t radius) {
  canvas_.SetPen(pen_width, colorref);
  const int32_t r = radius ? radius : trunc_clamp(Radius * static_cast<double>(zoom_factor_));
  const float s0 = positive_angle(StartAngle), e0 = positive_angle(EndAngle);
  float k = e0 - s0;
  if (k < 0) k += 360;
  k = std::fabs(k);
  // The ellipse is given by its bounding box. Taking off 90 degrees converts from zero at 12
  // o'clock to zero at 3 o'clock.
  canvas_.surface.stroke_arc(double(cx_) - r, double(cy_) - r, 2.0 * r, 2.0 * r, s0 - 90.0, k);
}

void CRadial::DrawHub() {
  if (HubSize == 0) return;
  const int32_t h = trunc_clamp(HubSize * static_cast<double>(zoom_factor_));
  canvas_.SetPen(1, 0);
  canvas_.surface.set_brush(gauge_argb(HubColor));
  canvas_.surface.fill_ellipse(double(cx_) - h, double(cy_) - h, 2.0 * h, 2.0 * h);
}

void CRadial::DrawSections() {
  if (!ShowSections) return;
  const float s = zoom_factor_;
  // Runs from the last slot to the first, so where sections overlap the lower index ends up on
  // top.
  for (int i = section_slots - 1; i >= 0; --i) {
    const CGaugeSection* sec = sections_[i].get();
    if (!sec || !sec->Visible) continue;
    // Flat caps end the arc exactly at its two values; round ones would reach past them by half
    // the pen width.
    canvas_.SetPen(trunc_clamp(sec->Width * static_cast<double>(s)), sec->Color, canvas_cap::flat);
    const float a1 = positive_angle(ScaleAngle(sec->StartValue));
    const float a2 = positive_angle(ScaleAngle(sec->EndValue));
    float k = a2 - a1;
    // A section that crosses 12 o'clock comes out negative: from 300 to 60 degrees is -240,
    // corrected to 120. Any Direction other than 2 draws the same number of degrees backwards from
    // the start value.
    if (k < 0) k += 360;
    const int32_t r = trunc_clamp(sec->Radius * static_cast<double>(s));
    canvas_.surface.stroke_arc(double(cx_) - r, double(cy_) - r, 2.0 * r, 2.0 * r, a1 - 90.0,
                               sec->Direction == 2 ? k : -k);
  }
}

void CRadial::DrawTicks() {
  if (!ShowTicks) return;
  const float s = zoom_factor_;
  for (int i = tick_set_slots - 1; i >= 0; --i) {
    const CTickSet* set = tick_sets_[i].get();
    // Written as a negated comparison so that a NaN radius is skipped too.
    if (!set || !set->Visible || !(set->Radius > 0)) continue;
    canvas_.SetPen(trunc_clamp(set->Width * static_cast<double>(s)), set->Color, canvas_cap::flat);
    // The step below is computed from the capped count, so the ticks still span the whole scale.
    const int32_t n = std::min(set->Count, max_ticks);
    if (n <= 0) continue;
    const float span = Max - Min;
    // 11 ticks on 0 to 100 are 10 apart. A single tick sits in the middle of the scale, which also
    // avoids dividing by zero.
    const float step = n > 1 ? span / (n - 1) : span * 0.5f;
    const double r1 = set->Radius * static_cast<double>(s);
    const double r2 = (set->Inner ? double(set->Radius) - set->Length : double(set->Radius) + set->Length) * s;
    for (int32_t t = 0; t < n; ++t) {
      // Computed from Min each time rather than by adding up steps, so rounding errors do not
      // accumulate along the ring.
      const float v = n == 1 ? Min + step : Min + t * step;
      const double a = ScaleAngle(v);
      const point p1 = polar(cx_, cy_, r1, a), p2 = polar(cx_, cy_, r2, a);
      canvas_.surface.stroke_line(p1.x, p1.y, p2.x, p2.y);
    }
  }
}

// Expects the caller to have put the zoomed font into the canvas, as it both measures and draws
// with it.
void CRadial::PlaceLegend(const std::string& text, double v) {
  const float s = zoom_factor_;
  const double a = ScaleAngle(v);
  const double r = (static_cast<double>(Radius) + LegendOffset) * s;
  const point anchor = polar(cx_, cy_, r, a);
  if (ShowGuides) canvas_.surface.fill_rect(anchor.x - 1.0, anchor.y - 1.0, 2, 2);
  const platform::canvas_text_size size = canvas_.surface.measure_text(*canvas_.font, text);
  const int32_t hw = size.width / 2, hh = size.height / 2;
  const double rad = a * gauge_pi / 180;
  // The text is centred on the anchor and then pushed towards the gauge's centre by up to half its
  // size. At 3 o'clock a text 20 wide and 10 high starts 20 left of the anchor and 5 above it; at
  // 12 o'clock its top edge touches the anchor. The 64-bit sums leave room for several clamped
  // 32-bit terms.
  const int64_t x = int64_t{anchor.x} - hw - trunc_clamp(std::sin(rad) * hw) + trunc_clamp(LegendOffsetX * double(s));
  const int64_t y = int64_t{anchor.y} - hh + trunc_clamp(std::cos(rad) * hh) - trunc_clamp(LegendOffsetY() * double(s));
  canvas_.DrawText(canvas_.font, text, trunc_clamp(double(x)), trunc_clamp(double(y)), LegendColor);
}

void CRadial::DrawLegends() {
  if (LegendCount == 0) return;
  // The scaled font stands in for the canvas font while the numbers are drawn.
  gauge_font_ref kept = canvas_.font;
  canvas_.font = scaled(kept, zoom_factor_);
  char text[16];
  // A single number is handled apart because the step divides by the count less one.
  if (LegendCount == 1) {
    std::snprintf(text, sizeof text, "%d", trunc_clamp(Min));
    PlaceLegend(text, Min);
  } else {
    float step = (Max - Min) / (LegendCount - 1);
    if (step == 0) step = 1;
    float v = Min;
    // Five numbers on 0 to 100 give 0, 25, 50, 75 and 100. With Min above Max the first test fails
    // and nothing is drawn; with both equal, the step of 1 stops after one number.
    for (int i = 0; i < LegendCount && v <= Max; ++i, v += step) {
      // Fractions are dropped, so 12.5 prints as 12. The longest result, -2147483648, fits the 16
      // bytes with its terminator.
      std::snprintf(text, sizeof text, "%d", trunc_clamp(v));
      PlaceLegend(text, v);
    }
  }
  canvas_.font = std::move(kept);
}

void CRadial::DrawCustomLegends() {
  const std::vector<std::string> texts = split_list(CustomLegends);
  std::vector<std::string> values;
  if (!CustomLegendValues.empty()) values = split_list(CustomLegendValues);
  gauge_font_ref kept = canvas_.font;
  canvas_.font = scaled(kept, zoom_factor_);
  const size_t n = texts.size();
  // The values count only if there is exactly one for each text; otherwise they are ignored and
  // the texts are spread evenly.
  if (!values.empty() && values.size() == n) {
    for (size_t i = 0; i < n; ++i) {
      const double v = values[i].empty() ? 0 : std::strtod(values[i].c_str(), nullptr);
      // Skips values off the scale, which ScaleAngle would otherwise pile up at the start angle.
      if (Min <= v && v <= Max) PlaceLegend(texts[i], v);
    }
  } else {
    const float span = Max - Min;
    // Three texts on 0 to 100 land at 0, 50 and 100; a lone text goes to the middle.
    float step = n == 1 ? span * 0.5f : span / static_cast<float>(n - 1);
    if (step == 0) step = 1;
    for (size_t i = 0; i < n; ++i) PlaceLegend(texts[i], n == 1 ? Min + step : Min + static_cast<float>(i) * step);
  }
  canvas_.font = std::move(kept);
}

void CRadial::DrawLabels() {
  const float s = zoom_factor_;
  for (unsigned i = 0; i < label_slots; ++i) {
    const CGaugeLabel* label = labels_[i].get();
    if (!label || label->Caption.empty() || !label->Visible) continue;
    const gauge_font_ref font = scaled(label->font, s);
    const platform::canvas_text_size size = canvas_.surface.measure_text(*font, label->Caption);
    const double ox = label->OffsetX * double(s);
    int32_t x = 0;
    // For a text 40 wide, no offset and a centre at 75, x is 55 centred, 75 for a text starting
    // there and 35 for one ending there. An unknown alignment keeps x at 0, the left edge.
    switch (label->alignment) {
      case 0: x = trunc_clamp(ox - size.width / 2 + cx_); break;
      case 1: x = trunc_clamp(ox + cx_); break;
      case 2: x = trunc_clamp(ox - size.width + cx_); break;
      default: break;
    }
    const int32_t y = trunc_clamp(size.height / 2 - label->OffsetY * double(s) + cy_);
    canvas_.DrawText(font, label->Caption, x, y, label->Color);
  }
}

void CRadial::WriteBitmap(MemQ& out) {
  Paint();
  std::vector<uint8_t> bmp;
  // The image is built in a separate buffer, so a failed capture leaves the queue as it was.
  if (canvas_.Bitmap(bmp)) out.append(bmp.data(), bmp.size());
}

void CRadial::SaveBitmap(const std::string& path) {
  Paint();
  canvas_.SaveBitmap(path);
}
