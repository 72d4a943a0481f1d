// The chart layer the report cells draw with: XY charts (plot area, two axes with marks, area, line
// and bar layers, free texts and lines) and multi-charts that stack XY charts into one picture,
// painted on the cairo canvas (ARGB32, anti-aliased) and encoded as PNG (cairo's writer) or GIF
// (libgd after palette reduction).
//
// Colours are 32-bit: transparency, red, green, blue from the top byte down; transparency 0 is
// opaque, 0xff fully transparent. -1 leaves the colour to the layer (`chart_default_colour`).
// Fonts are named as the cells name them ("bold", "italic", "boldItalic", a face name; empty:
// regular) with sizes in points at 96 pixels per inch.
//
// Geometry: a chart's x axis places marks at values 0..100 across the plot width when no layer is
// on the chart; with layers, point i of n lies at i / (n - 1) of the width (bars: slot centres). The
// y axis runs from its linear scale, or from 0 to a rounded-up largest value. A point whose value
// is `chart_no_value` has no data: lines and areas break there and its bar is not drawn.
//
// Ownership: every object an axis, chart or layer hands out belongs to that owner and lives until
// the chart is destroyed; a multi-chart does not own the charts added to it. One thread per chart.
// The member functions are virtual so tests can record what a cell asks of a chart.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class canvas;
}

namespace kxchart {

using chart_colour = int32_t;
inline constexpr chart_colour chart_default_colour = -1;
inline constexpr chart_colour chart_transparent = static_cast<chart_colour>(0xff000000u);
// The bar gap that makes bars touch.
inline constexpr double chart_touch_bar = -1.7e-100;
inline constexpr double chart_no_value = std::numeric_limits<double>::quiet_NaN();
inline bool chart_is_no_value(double v) { return std::isnan(v); }

enum class chart_format { png = 0, gif = 1 };

// A text's look: font name, size in points and colour.
struct chart_font_spec {
  std::string font;
  double size = 8;
  chart_colour colour = chart_default_colour;
};

class chart_box {
 public:
  virtual ~chart_box() = default;
  virtual void set_background(chart_colour colour, chart_colour edge, int raised);
  chart_colour background() const noexcept { return background_; }
  chart_colour edge() const noexcept { return edge_; }

 private:
  chart_colour background_ = chart_transparent;
  chart_colour edge_ = chart_transparent;
};

class chart_text_box : public chart_box {
 public:
  virtual void set_text(std::string_view text) { text_ = text; }
  virtual void set_font_color(chart_colour colour) { font_.colour = colour; }
  const std::string& text() const noexcept { return text_; }
  const chart_font_spec& font() const noexcept { return font_; }
  chart_font_spec& font() noexcept { return font_; }

 private:
  std::string text_;
  chart_font_spec font_;
};

// A free text of a chart: placed at (x, y) by its alignment (1-9 as on a keypad turned upside down:
// 7 top-left, 8 top, 9 top-right, 4 left, 5 centre, 6 right, 1 bottom-left, 2 bottom, 3 bottom-right)
// and turned `angle` degrees counter-clockwise.
struct chart_free_text {
  int x = 0, y = 0;
  int alignment = 7;
  double angle = 0;
  std::unique_ptr<chart_text_box> box;
};

class chart_mark : public chart_text_box {
 public:
  chart_mark(double value, chart_colour line) : value_(value), line_(line) {}
  virtual void set_mark_color(chart_colour line, chart_colour text, chart_colour tick);
  double value() const noexcept { return value_; }
  chart_colour line_colour() const noexcept { return line_; }

 private:
  double value_;
  chart_colour line_;
};

class chart_axis {
 public:
  virtual ~chart_axis() = default;
  virtual void set_colors(chart_colour line, chart_colour label, chart_colour title, chart_colour tick);
  virtual void set_labels(const std::vector<std::string>& labels) { labels_ = labels; }
  virtual void set_label_format(std::string_view format) { label_format_ = format; }
  virtual void set_linear_scale(double lower, double upper, double major, double minor);
  // The mark's text box has no background until one is set; `text` and `font` may be empty.
  virtual chart_mark* add_mark(double value, chart_colour line, std::string_view text, std::string_view font,
                               double size);

  struct scale {
    bool set = false;
    double lower = 0, upper = 0, major = 0, minor = 0;
  };
  chart_colour line_colour() const noexcept { return line_; }
  chart_colour label_colour() const noexcept { return label_; }
  chart_colour tick_colour() const noexcept { return tick_; }
  const std::vector<std::string>& labels() const noexcept { return labels_; }
  const std::string& label_format() const noexcept { return label_format_; }
  const scale& linear_scale() const noexcept { return scale_; }
  const std::vector<std::unique_ptr<chart_mark>>& marks() const noexcept { return marks_; }

 private:
  chart_colour line_ = 0x000000;
  chart_colour label_ = 0x000000;
  chart_colour title_ = 0x000000;
  chart_colour tick_ = 0x000000;
  std::vector<std::string> labels_;
  std::string label_format_;
  scale scale_;
  std::vector<std::unique_ptr<chart_mark>> marks_;
};

enum class chart_layer_kind { area, line, bar };

class chart_layer {
 public:
  chart_layer(chart_layer_kind kind, const double* values, int count, chart_colour colour);
  virtual ~chart_layer() = default;
  virtual void set_border_color(chart_colour colour, int raised) {
    border_ = colour;
    (void)raised;
  }
  virtual void set_bar_gap(double gap, double sub_gap) {
    bar_gap_ = gap;
    (void)sub_gap;
  }
  chart_layer_kind kind() const noexcept { return kind_; }
  const std::vector<double>& values() const noexcept { return values_; }
  chart_colour colour() const noexcept { return colour_; }
  chart_colour border() const noexcept { return border_; }
  double bar_gap() const noexcept { return bar_gap_; }

 private:
  chart_layer_kind kind_;
  std::vector<double> values_;  // copied at the call
  chart_colour colour_;
  chart_colour border_ = chart_default_colour;
  double bar_gap_ = 0.2;
};

class base_chart {
 public:
  base_chart(int width, int height, chart_colour background, chart_colour edge);
  virtual ~base_chart() = default;
  base_chart(const base_chart&) = delete;
  base_chart& operator=(const base_chart&) = delete;

  virtual chart_text_box* add_text(int x, int y, std::string_view text, std::string_view font, double size,
                                   chart_colour colour, int alignment, double angle, bool vertical);
  virtual void add_line(int x1, int y1, int x2, int y2, chart_colour colour, int width);

  // Paints the chart with its top-left at (x, y) of the canvas.
  virtual void paint(platform::canvas& canvas, int x, int y) const;
  // The picture in memory: PNG or GIF bytes, valid until the chart is destroyed or made again.
  // False (and no bytes) when the picture could not be made.
  bool make_chart(chart_format format, const std::vector<uint8_t>*& bytes);
  // The picture painted on a new canvas of the chart's size, not encoded; false when no canvas
  // could be made.
  bool paint_picture(platform::canvas& canvas) const;

  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  chart_colour background() const noexcept { return background_; }
  chart_colour edge() const noexcept { return edge_; }

 protected:
  void paint_frame(platform::canvas& canvas, int x, int y) const;
  void paint_texts(platform::canvas& canvas, int x, int y) const;

 private:
  struct free_line {
    int x1, y1, x2, y2;
    chart_colour colour;
    int width;
  };
  int width_;
  int height_;
  chart_colour background_;
  chart_colour edge_;
  std::vector<chart_free_text> texts_;
  std::vector<free_line> lines_;
  std::vector<uint8_t> encoded_;
};

class xy_chart : public base_chart {
 public:
  xy_chart(int width, int height, chart_colour background, chart_colour edge, int raised);

  virtual void set_plot_area(int x, int y, int width, int height, chart_colour background,
                             chart_colour alt_background, chart_colour edge, chart_colour h_grid,
                             chart_colour v_grid);
  virtual chart_axis* x_axis() { return &x_axis_; }
  virtual chart_axis* y_axis() { return &y_axis_; }
  // No name, depth 0 in every cell; both are taken and not drawn.
  virtual chart_layer* add_area_layer(const double* values, int count, chart_colour colour);
  virtual chart_layer* add_line_layer(const double* values, int count, chart_colour colour);
  virtual chart_layer* add_bar_layer(const double* values, int count, chart_colour colour);

  void paint(platform::canvas& canvas, int x, int y) const override;

  struct plot_rect {
    int x = 0, y = 0, width = 0, height = 0;
    chart_colour background = chart_transparent, alt_background = chart_default_colour, edge = chart_transparent;
    chart_colour h_grid = chart_transparent, v_grid = chart_transparent;
    bool set = false;
  };
  const plot_rect& plot_area() const noexcept { return plot_; }
  const std::vector<std::unique_ptr<chart_layer>>& layers() const noexcept { return layers_; }
  // The y axis range and major step the picture uses.
  void y_range(double& lower, double& upper, double& step) const;

 private:
  plot_rect plot_;
  chart_axis x_axis_;
  chart_axis y_axis_;
  std::vector<std::unique_ptr<chart_layer>> layers_;
};

class multi_chart : public base_chart {
 public:
  multi_chart(int width, int height, chart_colour background, chart_colour edge, int raised);
  // Places `chart` (not owned; it must outlive the picture's making) with its top-left at (x, y).
  virtual void add_chart(int x, int y, base_chart* chart);
  void paint(platform::canvas& canvas, int x, int y) const override;

 private:
  struct placed {
    int x, y;
    base_chart* chart;
  };
  std::vector<placed> charts_;
};

// The opaque colour seen where `colour` (with its transparency) lies over `background`: red, green
// and blue mixed by the transparency, each rounded up from a fraction above 0.45555; top byte 0.
chart_colour blend_colour(chart_colour background, chart_colour colour);

// The canvas colour (0xAARRGGBB, alpha = 255 - transparency) of a chart colour; `fallback` for -1.
uint32_t chart_canvas_colour(chart_colour colour, chart_colour fallback);

// The width in pixels of a mark's text as an axis paints it (its widest line), measured on `canvas`.
double chart_mark_text_width(platform::canvas& canvas, std::string_view text, std::string_view font, double size);

}  // namespace kxchart
