// A small anti-aliased 2D canvas on cairo, in place of GDI/GDI+: gauge pictures now, report charts
// later.
//
// Coordinates are pixels with y downwards; angles of arcs are degrees counted clockwise from
// 3 o'clock, as GDI+ counts them. Colours are opaque ARGB (0xAARRGGBB). Fonts are found by face name
// through fontconfig; sizes are in 1/10000 point at 96 pixels per inch; texts are UTF-8, measured
// and drawn as one line. Pictures are read as PNG only: a file in another format is unreadable.
//
// Drawing on a canvas that was not created, or whose surface failed, does nothing: drawing never
// reports a failure (the callers go on painting), only `create` and `capture_bgr24` answer one.
// A canvas or picture belongs to one thread at a time; different ones may be used on any number of
// threads at once (cairo and fontconfig lock their shared caches themselves).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

struct canvas_font {
  std::string face = "Arial";
  int64_t size = 120000;  // 1/10000 point
  int32_t weight = 400;   // 600 and above is bold
  bool italic = false;
  bool underline = false;      // kept for the font's owners; not drawn
  bool strikethrough = false;  // kept for the font's owners; not drawn
  int16_t charset = 0;
};

struct canvas_point {
  double x;
  double y;
};

// A text's line box as measured: the advance width and the font's line height, whole pixels up.
struct canvas_text_size {
  int32_t width = 0;
  int32_t height = 0;
};

// Where the ink of a text drawn with its line box's top-left at (0, 0) lies.
struct canvas_ink_box {
  double x = 0, y = 0, width = 0, height = 0;
};

enum class canvas_cap { round, flat };

// A picture file, decoded once.
class canvas_picture {
 public:
  canvas_picture() = default;
  ~canvas_picture();
  canvas_picture(const canvas_picture&) = delete;
  canvas_picture& operator=(const canvas_picture&) = delete;

  // `native` is an operating-system path. False (and no picture) when the file cannot be read as PNG.
  bool load(const std::string& native);
  void release();
  int32_t width() const noexcept { return width_; }
  int32_t height() const noexcept { return height_; }
  cairo_surface_t* surface() const noexcept { return surface_; }

 private:
  cairo_surface_t* surface_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

class canvas {
 public:
  canvas() = default;
  ~canvas();
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;
  canvas(canvas&& other) noexcept { *this = std::move(other); }
  canvas& operator=(canvas&& other) noexcept;

  // Frees the previous surface, then makes a width x height surface (each at least 1) filled with
  // `argb`, a black pen of width 1 with round caps and a black brush. False when cairo cannot make it.
  bool create(int32_t width, int32_t height, uint32_t argb);
  void release();
  bool ready() const noexcept { return cr_ != nullptr; }
  int32_t width() const noexcept { return width_; }
  int32_t height() const noexcept { return height_; }

  // A pen width of 0 or less draws one pixel wide, as GDI+ does.
  void set_pen(double width, uint32_t argb, canvas_cap cap);
  void set_brush(uint32_t argb);
  uint32_t brush() const noexcept { return brush_; }

  void fill_rect(double x, double y, double w, double h);
  void fill_ellipse(double x, double y, double w, double h);
  void fill_polygon(std::span<const canvas_point> points);  // alternate (even-odd) rule, not stroked
  void stroke_line(double x1, double y1, double x2, double y2);
  // The arc of the ellipse in the box, from `start` over `sweep` degrees (negative: counter-clockwise);
  // a sweep beyond one turn draws the whole ellipse, a sweep of 0 nothing.
  void stroke_arc(double x, double y, double w, double h, double start, double sweep);
  void draw_picture(const canvas_picture& picture);  // stretched over the whole surface

  canvas_text_size measure_text(const canvas_font& font, std::string_view text);
  canvas_ink_box ink_box(const canvas_font& font, std::string_view text);
  // Anti-aliased text with its line box's top-left at (x, y).
  void draw_text(const canvas_font& font, std::string_view text, double x, double y, uint32_t argb);
  // The same, turned `degrees` counter-clockwise about (x, y) (90: read from bottom to top).
  void draw_text_turned(const canvas_font& font, std::string_view text, double x, double y, uint32_t argb,
                        double degrees);
  // Drawing is limited to the rectangle until `reset_clip`.
  void clip_rect(double x, double y, double w, double h);
  void reset_clip();

  // The surface as 24-bit rows, bottom row first, blue-green-red per pixel, each row padded with
  // zero bytes to a multiple of 4 (the pixel rows of a BMP file). False when there is no surface.
  bool capture_bgr24(std::vector<uint8_t>& rows) const;
  // The surface as straight (not premultiplied) 0xAARRGGBB pixels, top row first.
  bool capture_argb(std::vector<uint32_t>& pixels) const;
  // The surface as a PNG file in memory (cairo's writer). False when there is no surface.
  bool encode_png(std::vector<uint8_t>& out) const;

 private:
  void use_font(const canvas_font& font);

  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  double pen_width_ = 1;
  uint32_t pen_ = 0xFF000000;
  canvas_cap cap_ = canvas_cap::round;
  uint32_t brush_ = 0xFF000000;
};

// Frees cairo's and fontconfig's process-wide caches (faces, patterns, the font configuration), so
// leak checkers see a clean exit. Only when no canvas is in use and none will be any more.
void canvas_library_shutdown();

// Pixel size of a font size in 1/10000 point.
double canvas_font_pixels(int64_t size) noexcept;

}  // namespace platform
