/*
 * Draws shapes, text and pictures on an in-memory cairo surface and copies the pixels out as
 * bottom-up rows, ARGB values or a PNG. Surface and context are made and freed together, and
 * public drawing calls do nothing without them. Pen and brush are plain fields that each call
 * applies to the context when it draws, so changing them affects later calls only. Scaling and
 * turning stay inside save and restore pairs, so they do not leak into the next call. Captures
 * flush the surface before reading its memory.
 */
#include "platform/canvas.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// Larger pictures are refused rather than allocated: no gauge or chart comes near this.
constexpr int32_t max_side = 8192;

// Cairo takes channels from 0 to 1, not premultiplied: 0xFF336699 becomes 0.2, 0.4, 0.6 with alpha
// 1.
void source_argb(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}

}  // namespace

// Cairo goes first because its cached faces hold fontconfig objects that must be released before
// FcFini.
void canvas_library_shutdown() {
  cairo_debug_reset_static_data();
  FcFini();
}

// 120000 is 12 points, which gives 16 pixels.
double canvas_font_pixels(int64_t size) noexcept { return static_cast<double>(size) / 10000.0 * 96.0 / 72.0; }

// ---- canvas_picture ---------------------------------------------------------------------------------

canvas_picture::~canvas_picture() { release(); }

void canvas_picture::release() {
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
  width_ = height_ = 0;
}

// The old picture goes first, so a failed load leaves an empty object and not the previous image.
bool canvas_picture::load(const std::string& native) {
  release();
  cairo_surface_t* s = cairo_image_surface_create_from_png(native.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    // Cairo reports failure through an error surface rather than null, and that is released like
    // any other.
    cairo_surface_destroy(s);
    return false;
  }
  surface_ = s;
  width_ = cairo_image_surface_get_width(s);
  height_ = cairo_image_surface_get_height(s);
  return true;
}

// ---- canvas -----------------------------------------------------------------------------------------

canvas::~canvas() { release(); }

// The source ends without a surface and ignores further drawing. The self-check keeps release from
// destroying the surface about to be moved.
canvas& canvas::operator=(canvas&& other) noexcept {
  if (this == &other) return *this;
  release();
  surface_ = std::exchange(other.surface_, nullptr);
  cr_ = std::exchange(other.cr_, nullptr);
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  pen_width_ = other.pen_width_;
  pen_ = other.pen_;
  cap_ = other.cap_;
  brush_ = other.brush_;
  return *this;
}

// Resetting the pointers makes a second release harmless, which create, move assignment and the
// destructor rely on.
void canvas::release() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
  cr_ = nullptr;
  surface_ = nullptr;
  width_ = height_ = 0;
}

bool canvas::create(int32_t width, int32_t height, uint32_t argb) {
  release();
  // At 4 bytes a pixel the largest accepted surface takes 8192 x 8192 x 4 bytes, or 256 MiB.
  if (width < 1 || height < 1 || width > max_side || height > max_side) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_t* cr = cairo_create(s);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return false;
  }
  // The members are set only once both objects are good, so a failed create leaves the canvas
  // empty rather than half built.
  surface_ = s;
  cr_ = cr;
  width_ = width;
  height_ = height;
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GOOD);
  source_argb(cr_, argb);
  cairo_paint(cr_);
  set_pen(1, 0xFF000000, canvas_cap::round);
  set_brush(0xFF000000);
  return true;
}

void canvas::set_pen(double width, uint32_t argb, canvas_cap cap) {
  // NaN fails the first test and infinity the second; both fall back to 1, like zero and negative
  // widths.
  pen_width_ = (width > 0 && std::isfinite(width)) ? width : 1;
  pen_ = argb;
  cap_ = cap;
}

void canvas::set_brush(uint32_t argb) { brush_ = argb; }

void canvas::fill_rect(double x, double y, double w, double h) {
  if (!cr_) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, x, y, w, h);
  source_argb(cr_, brush_);
  cairo_fill(cr_);
}

void canvas::fill_ellipse(double x, double y, double w, double h) {
  // A zero side would make the scale matrix singular and put the context into an error state,
  // after which cairo ignores all further drawing.
  if (!cr_ || w == 0 || h == 0) return;
  cairo_new_path(cr_);
  cairo_save(cr_);
  // A unit circle is moved and stretched onto the box: x = 10 and w = 40 give centre 30 and radius
  // 20.
  cairo_translate(cr_, x + w / 2, y + h / 2);
  cairo_scale(cr_, w / 2, h / 2);
  cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr_);
  source_argb(cr_, brush_);
  cairo_fill(cr_);
}

void canvas::fill_polygon(std::span<const canvas_point> points) {
  if (!cr_ || points.size() < 3) return;
  cairo_new_path(cr_);
  cairo_move_to(cr_, points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
  cairo_close_path(cr_);
  // The rule stays set on the context, but rectangles and ellipses do not cross themselves and
  // fill the same under either rule.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  source_argb(cr_, brush_);
  cairo_fill(cr_);
}

void canvas::stroke_line(double x1, double y1, double x2, double y2) {
  if (!cr_) return;
  cairo_new_path(cr_);
  cairo_move_to(cr_, x1, y1);
  cairo_line_to(cr_, x2, y2);
  cairo_set_line_width(cr_, pen_width_);
  cairo_set_line_cap(cr_, cap_ == canvas_cap::round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  source_argb(cr_, pen_);
  cairo_stroke(cr_);
}

void canvas::stroke_arc(double x, double y, double w, double h, double start, double sweep) {
  if (!cr_ || sweep == 0 || !std::isfinite(sweep) || !std::isfinite(start) || w == 0 || h == 0) return;
  sweep = std::clamp(sweep, -360.0, 360.0);
  // With y pointing down, growing angles run clockwise: start 270 and sweep 90 go from the top of
  // the ellipse to its right end.
  const double a1 = start * M_PI / 180, a2 = (start + sweep) * M_PI / 180;
  cairo_new_path(cr_);
  cairo_save(cr_);
  cairo_translate(cr_, x + w / 2, y + h / 2);
  cairo_scale(cr_, w / 2, h / 2);
  // cairo_arc raises an end angle that lies below the start by full turns, so a sweep of -90
  // through it would draw the other 270 degrees.
  if (sweep > 0)
    cairo_arc(cr_, 0, 0, 1, a1, a2);
  else
    cairo_arc_negative(cr_, 0, 0, 1, a1, a2);
  cairo_restore(cr_);  // the pen is not scaled with the ellipse
  cairo_set_line_width(cr_, pen_width_);
  cairo_set_line_cap(cr_, cap_ == canvas_cap::round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  source_argb(cr_, pen_);
  cairo_stroke(cr_);
}

void canvas::draw_picture(const canvas_picture& picture) {
  if (!cr_ || !picture.surface() || picture.width() <= 0 || picture.height() <= 0) return;
  cairo_save(cr_);
  // The picture's own size is mapped onto the canvas, so a 400 pixel wide picture on an 800 pixel
  // canvas is scaled by 2. Proportions are not kept.
  cairo_scale(cr_, static_cast<double>(width_) / picture.width(), static_cast<double>(height_) / picture.height());
  cairo_set_source_surface(cr_, picture.surface(), 0, 0);
  // The filter belongs to the source pattern, so it must be set after the source.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

// Does not check the context itself; callers do so first.
void canvas::use_font(const canvas_font& font) {
  cairo_select_font_face(cr_, font.face.c_str(), font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // Larger glyphs than this are no text anybody reads, and rasterising them costs seconds.
  cairo_set_font_size(cr_, std::clamp(canvas_font_pixels(font.size), 0.0, 4096.0));
}

canvas_text_size canvas::measure_text(const canvas_font& font, std::string_view text) {
  canvas_text_size size;
  if (!cr_ || font.size <= 0) return size;
  use_font(font);
  // Cairo needs a terminated string, which a view does not promise. Text after an embedded NUL is
  // ignored.
  const std::string t(text);
  cairo_text_extents_t te;
  cairo_text_extents(cr_, t.c_str(), &te);
  cairo_font_extents_t fe;
  cairo_font_extents(cr_, &fe);
  // The advance includes trailing spaces, unlike the ink width. Clamping comes before the cast
  // because converting an out-of-range double to an integer is undefined.
  size.width = static_cast<int32_t>(std::clamp(std::ceil(te.x_advance), 0.0, 1e9));
  size.height = static_cast<int32_t>(std::clamp(std::ceil(fe.ascent + fe.descent), 0.0, 1e9));
  return size;
}

canvas_ink_box canvas::ink_box(const canvas_font& font, std::string_view text) {
  canvas_ink_box box;
  if (!cr_ || font.size <= 0) return box;
  use_font(font);
  const std::string t(text);
  cairo_text_extents_t te;
  cairo_text_extents(cr_, t.c_str(), &te);
  cairo_font_extents_t fe;
  cairo_font_extents(cr_, &fe);
  box.x = te.x_bearing;
  // Cairo measures from the baseline, with negative values above it. Adding the ascent moves the
  // origin to the top of the line: ascent 15 and bearing -11 give 4.
  box.y = fe.ascent + te.y_bearing;
  box.width = te.width;
  box.height = te.height;
  return box;
}

void canvas::draw_text(const canvas_font& font, std::string_view text, double x, double y, uint32_t argb) {
  if (!cr_ || text.empty() || font.size <= 0) return;
  use_font(font);
  cairo_font_extents_t fe;
  cairo_font_extents(cr_, &fe);
  const std::string t(text);
  cairo_new_path(cr_);
  // Cairo places text by its baseline, so the ascent turns the given top edge into one.
  cairo_move_to(cr_, x, y + fe.ascent);
  source_argb(cr_, argb);
  cairo_show_text(cr_, t.c_str());
}

void canvas::draw_text_turned(const canvas_font& font, std::string_view text, double x, double y, uint32_t argb,
                              double degrees) {
  if (!cr_ || !std::isfinite(degrees)) return;
  cairo_save(cr_);
  // The origin moves to (x, y) before turning and the text is drawn at (0, 0), so that point stays
  // fixed. The angle is negated because positive cairo angles turn clockwise here.
  cairo_translate(cr_, x, y);
  cairo_rotate(cr_, -degrees * M_PI / 180);
  draw_text(font, text, 0, 0, argb);
  cairo_restore(cr_);
}

void canvas::clip_rect(double x, double y, double w, double h) {
  if (!cr_) return;
  // cairo_clip only intersects with the clip already set, so without this each new rectangle could
  // only shrink the last one.
  cairo_reset_clip(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_clip(cr_);
}

void canvas::reset_clip() {
  if (cr_) cairo_reset_clip(cr_);
}

bool canvas::capture_argb(std::vector<uint32_t>& pixels) const {
  pixels.clear();
  if (!surface_) return false;
  cairo_surface_flush(surface_);
  const uint8_t* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  if (!data) return false;
  pixels.resize(static_cast<size_t>(width_) * height_);
  for (int32_t row = 0; row < height_; ++row) {
    for (int32_t x = 0; x < width_; ++x) {
      uint32_t p;
      // Rows are found by the surface's stride, not by width times 4, since cairo may pad them.
      std::memcpy(&p, data + static_cast<size_t>(row) * stride + 4 * x, 4);
      const uint32_t a = p >> 24;
      // Undoes the premultiplied alpha with rounding: alpha 128 and stored 64 give (16320 + 64) /
      // 128 = 128. Alpha 0 is answered first to avoid dividing by zero.
      auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      pixels[static_cast<size_t>(row) * width_ + x] =
          (a << 24) | (straight((p >> 16) & 0xFF) << 16) | (straight((p >> 8) & 0xFF) << 8) | straight(p & 0xFF);
    }
  }
  return true;
}

namespace {
// Cairo delivers the file in several pieces, so each is appended to what is already there.
cairo_status_t append_png_bytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

bool canvas::encode_png(std::vector<uint8_t>& out) const {
  out.clear();
  if (!surface_) return false;
  cairo_surface_flush(surface_);
  if (cairo_surface_write_to_png_stream(surface_, append_png_bytes, &out) == CAIRO_STATUS_SUCCESS) return true;
  // Drops the bytes written before the failure, so callers never get a partial file.
  out.clear();
  return false;
}

bool canvas::capture_bgr24(std::vector<uint8_t>& rows) const {
  rows.clear();
  if (!surface_) return false;
  cairo_surface_flush(surface_);
  const uint8_t* data = cairo_image_surface_get_data(surface_);
  const int src_stride = cairo_image_surface_get_stride(surface_);
  if (!data) return false;
  // Rounds the row up to whole 32-bit units: 5 pixels are 120 bits, which makes 16 bytes, 15 of
  // colour and 1 of padding.
  const size_t stride = ((static_cast<size_t>(width_) * 24 + 31) / 32) * 4;
  rows.assign(stride * height_, 0);
  for (int32_t row = 0; row < height_; ++row) {
    // Flips the picture: with height 10, output row 0 comes from surface row 9.
    const uint8_t* src = data + static_cast<size_t>(height_ - 1 - row) * src_stride;
    uint8_t* dst = rows.data() + static_cast<size_t>(row) * stride;
    for (int32_t x = 0; x < width_; ++x) {
      uint32_t p;
      std::memcpy(&p, src + 4 * x, 4);
      // Premultiplied ARGB; the background is opaque, so every pixel is too.
      dst[3 * x] = p & 0xFF;
      dst[3 * x + 1] = (p >> 8) & 0xFF;
      dst[3 * x + 2] = (p >> 16) & 0xFF;
    }
  }
  return true;
}

}  // namespace platform
