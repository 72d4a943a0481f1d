/*
 * Paints charts onto a canvas and encodes the result as PNG or GIF. A chart first collects its
 * texts, lines, axis settings, marks and layers, and nothing is drawn until paint() runs, so the
 * settings must be complete by then. make_chart() calls paint_picture(), which creates the canvas
 * and calls the virtual paint(), so plain, XY and multi-charts share one encoding path. Each
 * paint() starts with paint_frame() and ends with paint_texts(), which puts free texts, lines and
 * the chart's edge over the rest. A multi-chart passes its own canvas on to its charts with
 * shifted origins.
 */
#include "reporting/charts/chart_layer.h"

#include <gd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/canvas.h"
#include "reporting/charts/chart_fonts.h"

namespace kxchart {

namespace {

constexpr double axis_font_points = 8;
constexpr int tick_length = 3;
constexpr int label_gap = 3;
constexpr const char* block_centre_open = "<*block,halign=center*>";
constexpr const char* block_close = "<*/*>";

// Only a top byte of 0xff hides a colour; a half transparent one such as 0x80ff0000 is still
// painted.
bool visible(chart_colour c) { return c != chart_default_colour && (static_cast<uint32_t>(c) >> 24) != 0xff; }

// A value the picture can place: anything else counts as 0.
double plain(double v) { return std::isfinite(v) && std::fabs(v) < 1e300 ? v : 0; }

// `centred` applies to the whole text, not to a single line.
struct text_lines {
  std::vector<std::string> lines;
  bool centred = false;
};

// Splits a text into its lines; the one block markup centres them and is not drawn.
text_lines split_text(std::string_view text) {
  text_lines out;
  std::string plain_text;
  size_t at = 0;
  while (at < text.size()) {
    // The compared piece is cut short at the end of the text, so a partial tag there does not
    // match and is kept as ordinary characters.
    if (text.compare(at, std::strlen(block_centre_open), block_centre_open) == 0) {
      out.centred = true;
      at += std::strlen(block_centre_open);
    } else if (text.compare(at, std::strlen(block_close), block_close) == 0) {
      at += std::strlen(block_close);
    } else {
      plain_text += text[at++];
    }
  }
  size_t start = 0;
  // An empty text still gives one empty line and "a\n" gives "a" and an empty line, so `lines` has
  // at least one entry.
  for (;;) {
    const size_t nl = plain_text.find('\n', start);
    out.lines.push_back(plain_text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// `widths` runs parallel to the lines it was measured from, and `width` is the largest of them;
// draw_lines() needs both to centre each line.
struct text_extent {
  double width = 0;
  double line_height = 0;
  std::vector<double> widths;
};

text_extent measure_lines(platform::canvas& canvas, const platform::canvas_font& font, const text_lines& t) {
  text_extent e;
  for (const auto& line : t.lines) {
    const auto size = canvas.measure_text(font, line);
    e.widths.push_back(size.width);
    e.width = std::max<double>(e.width, size.width);
    e.line_height = std::max<double>(e.line_height, size.height);
  }
  // When no line has a height, as an empty text may not, the height of "X" stands in so that the
  // box keeps its rows.
  if (e.line_height == 0) e.line_height = canvas.measure_text(font, "X").height;
  return e;
}

// Draws the lines of a text whose unturned box has its top-left at (x, y); `centred` centres each
// line in the box. With an angle of 90 the box is turned about its bottom-left corner, so the
// turned box has its top-left at (x, y) too.
void draw_lines(platform::canvas& canvas, const platform::canvas_font& font, const text_lines& t,
                const text_extent& e, double x, double y, uint32_t colour, double angle, bool centred) {
  for (size_t i = 0; i < t.lines.size(); ++i) {
    const double dx = centred ? (e.width - e.widths[i]) / 2 : 0;
    if (angle == 0) {
      canvas.draw_text(font, t.lines[i], x + dx, y + e.line_height * static_cast<double>(i), colour);
    } else {
      // Turned text reads upwards, so a line starts at the box's bottom, y + e.width, and centring
      // moves it up; following lines are placed to the right instead of below.
      canvas.draw_text_turned(font, t.lines[i], x + e.line_height * static_cast<double>(i), y + e.width - dx,
                              colour, angle);
    }
  }
}

void stroke(platform::canvas& canvas, double x1, double y1, double x2, double y2, uint32_t colour, double width) {
  canvas.set_pen(width, colour, platform::canvas_cap::flat);
  canvas.stroke_line(x1, y1, x2, y2);
}

void fill(platform::canvas& canvas, double x, double y, double w, double h, uint32_t colour) {
  canvas.set_brush(colour);
  canvas.fill_rect(x, y, w, h);
}

// A rounded step of 1, 2 or 5 times a power of ten, at least `raw`.
double nice_step(double raw) {
  // Zero, negative, NaN and infinite input would break the logarithm below, so they give a step of
  // 1.
  if (!(raw > 0) || !std::isfinite(raw)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  // For raw 32.5 the power p is 10, and 10 and 20 are too small, so the step is 50. The small
  // tolerance keeps a raw value that is a hair above a round step from jumping to the next one.
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw * (1 - 1e-9)) return m * p;
  // Reached only if rounding in the logarithm made p one power too small.
  return 10 * p;
}

std::string format_value(double v, const std::string& format) {
  char number[64];
  // Ticks are found by repeated addition, so the one at zero can come out as a tiny remainder; it
  // is printed as "0", and so is negative zero.
  if (std::fabs(v) < 1e-12) v = 0;
  // Ten significant digits hide addition errors: 0.30000000000000004 prints as 0.3.
  std::snprintf(number, sizeof number, "%.10g", v);
  if (format.empty()) return number;
  std::string out = format;
  // Only the first "{value}" is replaced, and 7 is its length; a format without it is returned
  // unchanged.
  const size_t at = out.find("{value}");
  if (at != std::string::npos) out.replace(at, 7, number);
  return out;
}

// GIF holds 256 colours: a picture with no more keeps every colour exactly; a richer one (much
// anti-aliased text) is reduced by libgd and its palette matched back to the picture's colours.
bool gif_from_argb(const std::vector<uint32_t>& pixels, int width, int height, std::vector<uint8_t>& out) {
  std::vector<uint32_t> rgb(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t p = pixels[i], a = p >> 24;
    // GIF has no partial transparency: the picture is shown as painted over white.
    auto over_white = [a](uint32_t c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    rgb[i] = (over_white((p >> 16) & 0xFF) << 16) | (over_white((p >> 8) & 0xFF) << 8) | over_white(p & 0xFF);
  }
  std::vector<uint32_t> colours(rgb);
  std::sort(colours.begin(), colours.end());
  // The sorted list without duplicates serves both as the palette and as the table in which pixels
  // are looked up.
  colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
  gdImagePtr im = nullptr;
  if (colours.size() <= 256) {
    im = gdImageCreate(width, height);
    if (!im) return false;
    // A new palette image hands out indices from 0 upwards, so a colour's index equals its
    // position in `colours`. The binary search below relies on this, so the list must stay sorted
    // and be allocated in order.
    for (uint32_t c : colours) gdImageColorAllocate(im, c >> 16, (c >> 8) & 0xFF, c & 0xFF);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint32_t c = rgb[static_cast<size_t>(y) * width + x];
        gdImageSetPixel(im, x, y,
                        static_cast<int>(std::lower_bound(colours.begin(), colours.end(), c) - colours.begin()));
      }
  } else {
    gdImagePtr full = gdImageCreateTrueColor(width, height);
    if (!full) return false;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint32_t c = rgb[static_cast<size_t>(y) * width + x];
        gdImageSetPixel(full, x, y, gdTrueColor(c >> 16, (c >> 8) & 0xFF, c & 0xFF));
      }
    // The 0 turns dithering off, so flat areas stay free of speckles.
    im = gdImageCreatePaletteFromTrueColor(full, 0, 256);
    // Matching compares the palette image with the full one pixel by pixel, so `full` may be
    // destroyed only after it. The null test on `im` comes last so that `full` is freed on failure
    // too.
    if (im) gdImageColorMatch(full, im);
    gdImageDestroy(full);
    if (!im) return false;
  }
  int size = 0;
  // The encoded bytes belong to libgd: they are copied into `out` and released with gdFree. On
  // failure `out` is left as it was.
  void* bytes = gdImageGifPtr(im, &size);
  const bool ok = bytes && size > 0;
  if (ok) out.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
  if (bytes) gdFree(bytes);
  gdImageDestroy(im);
  return ok;
}

}  // namespace

uint32_t chart_canvas_colour(chart_colour colour, chart_colour fallback) {
  if (colour == chart_default_colour) colour = fallback;
  const uint32_t c = static_cast<uint32_t>(colour);
  // Transparency and alpha run in opposite directions: opaque 0x00ff0000 becomes 0xffff0000, and
  // 0x80ff0000 becomes 0x7fff0000. A fallback that is itself -1 ends as fully transparent white.
  return ((255u - (c >> 24)) << 24) | (c & 0xFFFFFFu);
}

chart_colour blend_colour(chart_colour background, chart_colour colour) {
  const uint32_t c = static_cast<uint32_t>(colour), b = static_cast<uint32_t>(background);
  // This is the transparency, so it weighs the background, and 255 minus it weighs the colour. Red
  // 0x40ff0000 over white has a = 64: red is 191 + 64 = 255, green and blue are 64, which gives
  // 0xff4040.
  const double a = static_cast<double>(c >> 24);
  uint32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const double v = ((c >> shift) & 0xFF) * (255 - a) / 255 + ((b >> shift) & 0xFF) * a / 255;
    const double whole = std::floor(v);
    // A channel of 127.46 becomes 128 and one of 127.45 becomes 127. The limit of 255 below keeps
    // a channel from spilling into its neighbour.
    const uint32_t channel = static_cast<uint32_t>(whole) + (v - whole > 0.45555 ? 1 : 0);
    out |= std::min(channel, 255u) << shift;
  }
  return static_cast<chart_colour>(out);
}

// ---- boxes, marks, axes, layers -------------------------------------------------------------------

void chart_box::set_background(chart_colour colour, chart_colour edge, int raised) {
  background_ = colour;
  edge_ = edge;
  (void)raised;  // no raised effect on any box of a report chart
}

void chart_mark::set_mark_color(chart_colour line, chart_colour text, chart_colour tick) {
  // The line colour is stored even when it is -1, which hides the line, whereas -1 for the text
  // keeps the font colour already set.
  line_ = line;
  if (text != chart_default_colour) set_font_color(text);
  (void)tick;  // marks draw no tick of their own
}

void chart_axis::set_colors(chart_colour line, chart_colour label, chart_colour title, chart_colour tick) {
  // Line and label take -1 as given and are then not drawn, while -1 for title or tick keeps the
  // earlier colour.
  line_ = line;
  label_ = label;
  if (title != chart_default_colour) title_ = title;
  if (tick != chart_default_colour) tick_ = tick;
}

void chart_axis::set_linear_scale(double lower, double upper, double major, double minor) {
  // y_range() follows these limits only when upper is above lower, and works out its own step when
  // major is not positive.
  scale_ = {true, lower, upper, major, minor};
}

chart_mark* chart_axis::add_mark(double value, chart_colour line, std::string_view text, std::string_view font,
                                 double size) {
  // The font colour is left at -1, which is painted black unless the caller changes it.
  auto mark = std::make_unique<chart_mark>(value, line);
  mark->set_text(text);
  mark->font().font = std::string(font);
  mark->font().size = size;
  marks_.push_back(std::move(mark));
  // The mark lives behind its own pointer, so this address stays valid when more marks make the
  // vector move its elements.
  return marks_.back().get();
}

chart_layer::chart_layer(chart_layer_kind kind, const double* values, int count, chart_colour colour)
    : kind_(kind), colour_(colour) {
  // A null pointer or a count of zero or less leaves the layer empty; painting skips it, but the
  // chart still counts as having a layer and draws its y axis.
  if (values && count > 0) values_.assign(values, values + count);
}

// ---- base chart -----------------------------------------------------------------------------------

base_chart::base_chart(int width, int height, chart_colour background, chart_colour edge)
    : width_(std::max(1, width)), height_(std::max(1, height)), background_(background), edge_(edge) {}

chart_text_box* base_chart::add_text(int x, int y, std::string_view text, std::string_view font, double size,
                                     chart_colour colour, int alignment, double angle, bool vertical) {
  (void)vertical;  // the cells only turn texts
  chart_free_text t;
  t.x = x;
  t.y = y;
  t.alignment = alignment;
  t.angle = angle;
  t.box = std::make_unique<chart_text_box>();
  t.box->set_text(text);
  t.box->font().font = std::string(font);
  t.box->font().size = size;
  t.box->font().colour = colour;
  texts_.push_back(std::move(t));
  // The box is allocated separately, so the pointer survives later growth of `texts_`.
  return texts_.back().box.get();
}

void base_chart::add_line(int x1, int y1, int x2, int y2, chart_colour colour, int width) {
  lines_.push_back({x1, y1, x2, y2, colour, width});
}

void base_chart::paint_frame(platform::canvas& canvas, int x, int y) const {
  // Only the background is painted here; the edge waits for paint_texts() so that the chart's
  // content cannot cover it. The fallback is not reached, because visible() already rejects -1.
  if (visible(background_)) fill(canvas, x, y, width_, height_, chart_canvas_colour(background_, 0xffffff));
}

void base_chart::paint_texts(platform::canvas& canvas, int x, int y) const {
  for (const auto& t : texts_) {
    const auto font = chart_canvas_font(t.box->font().font, t.box->font().size);
    const text_lines lines = split_text(t.box->text());
    const text_extent e = measure_lines(canvas, font, lines);
    const bool turned = std::fmod(std::fabs(t.angle), 180.0) == 90.0;
    const double bw = turned ? e.line_height * static_cast<double>(lines.lines.size()) : e.width;
    const double bh = turned ? e.width : e.line_height * static_cast<double>(lines.lines.size());
    double left = x + t.x, top = y + t.y;
    const int a = t.alignment;
    // The alignment says which point of the box lies at (x, y). A 40 by 24 box at (100, 50) with
    // alignment 5 starts at (80, 38); with 7 it starts at (100, 50), as no shift applies.
    if (a == 2 || a == 5 || a == 8) left -= bw / 2;
    if (a == 3 || a == 6 || a == 9) left -= bw;
    if (a == 4 || a == 5 || a == 6) top -= bh / 2;
    if (a == 1 || a == 2 || a == 3) top -= bh;
    if (visible(t.box->background())) fill(canvas, left, top, bw, bh, chart_canvas_colour(t.box->background(), 0));
    draw_lines(canvas, font, lines, e, left, top, chart_canvas_colour(t.box->font().colour, 0x000000),
               turned ? 90 : 0, lines.centred);
  }
  for (const auto& l : lines_) {
    if (!visible(l.colour)) continue;
    // Whole-pixel lines sit on pixel centres so they stay crisp.
    const double w = std::max(1, l.width);
    // A vertical line at x = 10 is stroked at 10.5, so with width 1 it covers exactly column 10. A
    // slanted line gets no shift.
    const double ox = l.x1 == l.x2 ? 0.5 : 0, oy = l.y1 == l.y2 ? 0.5 : 0;
    stroke(canvas, x + l.x1 + ox, y + l.y1 + oy, x + l.x2 + ox, y + l.y2 + oy, chart_canvas_colour(l.colour, 0), w);
  }
  if (visible(edge_)) {
    // The half pixel insets keep all four strokes within the chart's own rectangle.
    canvas.set_pen(1, chart_canvas_colour(edge_, 0), platform::canvas_cap::flat);
    canvas.stroke_line(x + 0.5, y, x + 0.5, y + height_);
    canvas.stroke_line(x + width_ - 0.5, y, x + width_ - 0.5, y + height_);
    canvas.stroke_line(x, y + 0.5, x + width_, y + 0.5);
    canvas.stroke_line(x, y + height_ - 0.5, x + width_, y + height_ - 0.5);
  }
}

void base_chart::paint(platform::canvas& canvas, int x, int y) const {
  paint_frame(canvas, x, y);
  paint_texts(canvas, x, y);
}

bool base_chart::paint_picture(platform::canvas& canvas) const {
  // The canvas starts fully transparent, so areas no chart paints stay transparent in a PNG and
  // turn white in a GIF.
  if (!canvas.create(width_, height_, 0x00000000)) return false;
  paint(canvas, 0, 0);
  return true;
}

bool base_chart::make_chart(chart_format format, const std::vector<uint8_t>*& bytes) {
  bytes = nullptr;
  // The result lives in this member, so a further call invalidates bytes handed out before, even
  // when that call fails.
  encoded_.clear();
  platform::canvas canvas;
  if (!paint_picture(canvas)) return false;
  bool ok = false;
  if (format == chart_format::png) {
    ok = canvas.encode_png(encoded_);
  } else {
    std::vector<uint32_t> pixels;
    // Palette reduction works on the captured pixels and is skipped when the capture fails.
    ok = canvas.capture_argb(pixels) && gif_from_argb(pixels, width_, height_, encoded_);
  }
  if (!ok) {
    // Drops whatever a failed encoder may have written.
    encoded_.clear();
    return false;
  }
  bytes = &encoded_;
  return true;
}

// ---- XY chart -------------------------------------------------------------------------------------

xy_chart::xy_chart(int width, int height, chart_colour background, chart_colour edge, int raised)
    : base_chart(width, height, background, edge) {
  (void)raised;
}

void xy_chart::set_plot_area(int x, int y, int width, int height, chart_colour background,
                             chart_colour alt_background, chart_colour edge, chart_colour h_grid,
                             chart_colour v_grid) {
  // The final `true` marks the plot as set; until then xy_chart::paint() draws only the frame and
  // the free texts. Sizes are kept from going negative because the clamping to the plot needs its
  // top not to lie below its bottom.
  plot_ = {x, y, std::max(0, width), std::max(0, height), background, alt_background, edge, h_grid, v_grid, true};
}

chart_layer* xy_chart::add_area_layer(const double* values, int count, chart_colour colour) {
  // Layers are painted in the order they were added, so a later one covers an earlier one.
  layers_.push_back(std::make_unique<chart_layer>(chart_layer_kind::area, values, count, colour));
  return layers_.back().get();
}

chart_layer* xy_chart::add_line_layer(const double* values, int count, chart_colour colour) {
  layers_.push_back(std::make_unique<chart_layer>(chart_layer_kind::line, values, count, colour));
  return layers_.back().get();
}

chart_layer* xy_chart::add_bar_layer(const double* values, int count, chart_colour colour) {
  layers_.push_back(std::make_unique<chart_layer>(chart_layer_kind::bar, values, count, colour));
  return layers_.back().get();
}

void xy_chart::y_range(double& lower, double& upper, double& step) const {
  const auto& s = y_axis_.linear_scale();
  // Aims at about one tick per 25 pixels of height, and at least one.
  const int ticks = std::max(1, plot_.height / 25);
  if (s.set && s.upper > s.lower) {
    lower = s.lower;
    upper = s.upper;
    step = s.major > 0 ? s.major : nice_step((upper - lower) / ticks);
    return;
  }
  // Both start at 0, so zero is always part of the automatic range; points without data count as 0
  // and do not change it.
  double top = 0, bottom = 0;
  for (const auto& l : layers_)
    for (double v : l->values()) {
      top = std::max(top, plain(v));
      bottom = std::min(bottom, plain(v));
    }
  // Equal only when there is no data or all of it is 0; the range becomes 0 to 1 so that y_of in
  // paint() does not divide by zero.
  if (top == bottom) top = bottom + 1;
  // With values from -20 to 130 and a plot 100 high there are 4 ticks: 150 / 4 = 37.5 gives a step
  // of 50 and a range of -50 to 150.
  step = nice_step((top - bottom) / ticks);
  lower = std::floor(bottom / step) * step;
  // Without the tolerance, a quotient such as 3.0000000000000004 would add a whole empty step at
  // the top.
  upper = std::ceil(top / step - 1e-9) * step;
}

void xy_chart::paint(platform::canvas& canvas, int ox, int oy) const {
  paint_frame(canvas, ox, oy);
  if (!plot_.set) {
    paint_texts(canvas, ox, oy);
    return;
  }
  const double px = ox + plot_.x, py = oy + plot_.y, pw = plot_.width, ph = plot_.height;
  const double bottom = py + ph;
  if (visible(plot_.background)) fill(canvas, px, py, pw, ph, chart_canvas_colour(plot_.background, 0));

  double lower = 0, upper = 1, step = 1;
  y_range(lower, upper, step);
  // Canvas y grows downwards, so `lower` lies at the bottom and `upper` at the top. With a range
  // of 0 to 150, a height of 100 and the bottom at 120, the value 75 lies at 70.
  auto y_of = [&](double v) { return bottom - (plain(v) - lower) / (upper - lower) * ph; };
  std::vector<double> ticks;
  // The tolerance keeps the last tick despite addition errors. The limit of 1000 ends the loop
  // when a given major step is tiny, or too small to change v at all.
  for (double v = lower; v <= upper + step * 1e-9 && ticks.size() < 1000; v += step) ticks.push_back(v);

  if (visible(plot_.h_grid))
    for (double v : ticks) {
      const double y = std::floor(y_of(v)) + 0.5;
      // The tick at `lower` lands half a pixel below the plot, where the x axis line goes, so it
      // gets no grid line.
      if (y > py && y < bottom) stroke(canvas, px, y, px + pw, y, chart_canvas_colour(plot_.h_grid, 0), 1);
    }

  // Keeps the layers inside the plot. It must be reset before the axes are drawn, as their labels
  // lie outside and would be cut off.
  canvas.clip_rect(px, py, pw, ph);
  for (const auto& layer : layers_) {
    const auto& values = layer->values();
    const size_t n = values.size();
    if (n == 0) continue;
    const uint32_t colour = chart_canvas_colour(layer->colour(), 0x000000);
    const uint32_t border = chart_canvas_colour(layer->border(), layer->colour());
    const bool border_shown = layer->border() == chart_default_colour ? false : visible(layer->border());
    // A single point sits in the middle, which also avoids dividing by n - 1 = 0. Four points
    // across 300 pixels lie at 0, 100, 200 and 300.
    auto x_at = [&](size_t i) { return n == 1 ? px + pw / 2 : px + pw * static_cast<double>(i) / (n - 1); };
    if (layer->kind() == chart_layer_kind::bar) {
      const double slot = pw / n;
      // Zero and negative gaps, chart_touch_bar among them, make the bars touch; gaps above 1
      // count as 1.
      const double gap = layer->bar_gap() > 0 ? std::min(layer->bar_gap(), 1.0) : 0;
      // Four bars across 300 pixels have slots of 75; the default gap of 0.2 leaves bars 60 wide,
      // each starting 7.5 into its slot.
      const double bar = slot * (1 - gap);
      std::vector<double> tops(n);
      for (size_t i = 0; i < n; ++i) {
        const double x = px + slot * i + (slot - bar) / 2;
        // A bar without data gets the plot's bottom as its top, so it has no height and is not
        // filled.
        tops[i] = chart_is_no_value(values[i]) ? bottom : std::clamp(y_of(values[i]), py, bottom);
        if (visible(layer->colour()) && tops[i] < bottom) fill(canvas, x, tops[i], bar, bottom - tops[i], colour);
      }
      if (border_shown) {
        canvas.set_pen(1, border, platform::canvas_cap::flat);
        if (gap > 0) {
          for (size_t i = 0; i < n; ++i) {
            const double x = px + slot * i + (slot - bar) / 2, top = tops[i];
            // A bar lower than one pixel gets no border, as the strokes would be taller than the
            // bar itself.
            if (bottom - top < 1) continue;
            canvas.stroke_line(x + 0.5, bottom, x + 0.5, top + 0.5);
            canvas.stroke_line(x, top + 0.5, x + bar, top + 0.5);
            canvas.stroke_line(x + bar - 0.5, top + 0.5, x + bar - 0.5, bottom);
          }
        } else {
          // Touching bars: one outline around them all, so the inside keeps the fill colour.
          for (size_t i = 0; i < n; ++i) {
            const double x = px + slot * i, prev = i ? tops[i - 1] : bottom;
            canvas.stroke_line(x, tops[i] + 0.5, x + slot, tops[i] + 0.5);
            // A vertical stroke is drawn only where the height changes, starting from the bottom
            // for the first bar. Tops of 80, 80 and 50 give one at the first bar and one before
            // the third.
            if (prev != tops[i]) canvas.stroke_line(x + 0.5, prev + 0.5, x + 0.5, tops[i] + 0.5);
          }
          // Closes the outline on the right, since the loop only draws the left side of each slot.
          canvas.stroke_line(px + pw - 0.5, tops[n - 1] + 0.5, px + pw - 0.5, bottom);
        }
      }
      continue;
    }
    // Each run of points with a value is drawn on its own: a stretch without data stays empty.
    const bool draw_line = layer->kind() == chart_layer_kind::line ? visible(layer->colour()) : border_shown;
    // Values 3, 5, none, 4 give two runs: points 0 to 1 and point 3.
    for (size_t first = 0; first < n;) {
      if (chart_is_no_value(values[first])) {
        ++first;
        continue;
      }
      size_t last = first;
      while (last + 1 < n && !chart_is_no_value(values[last + 1])) ++last;
      std::vector<platform::canvas_point> top_line;
      for (size_t i = first; i <= last; ++i) top_line.push_back({x_at(i), std::clamp(y_of(values[i]), py, bottom)});
      // A lone point gets a sliver of the plot's step so that it shows.
      if (top_line.size() == 1 && n > 1) {
        // With 5 points across 200 pixels the step is 50, so the sliver reaches 12.5 to each side.
        // For the first or last point the clip cuts off the part outside the plot.
        const double half = std::max(1.0, pw / (n - 1) / 4);
        top_line = {{top_line[0].x - half, top_line[0].y}, {top_line[0].x + half, top_line[0].y}};
      }
      if (layer->kind() == chart_layer_kind::area && visible(layer->colour())) {
        // Works on a copy, because the border is stroked along `top_line` alone, without the sides
        // and the bottom that close the area.
        std::vector<platform::canvas_point> shape = top_line;
        shape.push_back({top_line.back().x, bottom});
        shape.push_back({top_line.front().x, bottom});
        canvas.set_brush(colour);
        canvas.fill_polygon(shape);
      }
      if (draw_line) {
        const uint32_t c = layer->kind() == chart_layer_kind::line ? colour : border;
        // The segments are stroked one by one, and the round caps fill the notches where they
        // meet.
        canvas.set_pen(1, c, platform::canvas_cap::round);
        for (size_t i = 1; i < top_line.size(); ++i)
          canvas.stroke_line(top_line[i - 1].x, top_line[i - 1].y, top_line[i].x, top_line[i].y);
      }
      // The next point is either the end or one without data, so the loop moves on each time.
      first = last + 1;
    }
  }
  canvas.reset_clip();

  // Drawn after the layers so that areas and bars do not cover it.
  if (visible(plot_.edge)) {
    canvas.set_pen(1, chart_canvas_colour(plot_.edge, 0), platform::canvas_cap::flat);
    canvas.stroke_line(px + 0.5, py, px + 0.5, bottom);
    canvas.stroke_line(px + pw - 0.5, py, px + pw - 0.5, bottom);
    canvas.stroke_line(px, py + 0.5, px + pw, py + 0.5);
    canvas.stroke_line(px, bottom - 0.5, px + pw, bottom - 0.5);
  }

  const auto axis_font = chart_canvas_font("", axis_font_points);
  // The y axis: line, ticks and value labels, only on a chart that carries data.
  if (!layers_.empty()) {
    // The axis line takes the pixel column just left of the plot, beside the plot's edge rather
    // than on it.
    if (visible(y_axis_.line_colour())) stroke(canvas, px - 0.5, py, px - 0.5, bottom, chart_canvas_colour(y_axis_.line_colour(), 0), 1);
    for (double v : ticks) {
      // Rounded as for the grid, so each tick mark meets its grid line.
      const double y = std::floor(y_of(v)) + 0.5;
      if (visible(y_axis_.tick_colour()))
        stroke(canvas, px - tick_length, y, px, y, chart_canvas_colour(y_axis_.tick_colour(), 0), 1);
      if (!visible(y_axis_.label_colour())) continue;
      const std::string label = format_value(v, y_axis_.label_format());
      const auto size = canvas.measure_text(axis_font, label);
      // Labels are right-aligned: with the plot at 50 and a label 20 wide, the text starts at 50 -
      // 3 - 3 - 20 = 24.
      canvas.draw_text(axis_font, label, px - tick_length - label_gap - size.width, y - size.height / 2.0,
                       chart_canvas_colour(y_axis_.label_colour(), 0));
    }
  }
  if (visible(x_axis_.line_colour()))
    stroke(canvas, px, bottom + 0.5, px + pw, bottom + 0.5, chart_canvas_colour(x_axis_.line_colour(), 0), 1);
  const auto& labels = x_axis_.labels();
  for (size_t i = 0; i < labels.size(); ++i) {
    // An empty label is not drawn but keeps its slot, so blanks can thin out a crowded axis
    // without moving the others.
    if (labels[i].empty() || !visible(x_axis_.label_colour())) continue;
    // Labels sit at slot centres, which match the bars when there are as many labels as values: 4
    // across 300 pixels start at 37.5.
    const double centre = px + pw * (i + 0.5) / labels.size();
    const auto size = canvas.measure_text(axis_font, labels[i]);
    canvas.draw_text(axis_font, labels[i], centre - size.width / 2.0, bottom + tick_length + label_gap,
                     chart_canvas_colour(x_axis_.label_colour(), 0));
  }
  // Marks: a line across the plot and the label centred under the axis.
  for (const auto& mark : x_axis_.marks()) {
    // The value is a percentage of the plot's width: 50 on a plot 300 wide lies 150.5 from its
    // left side. A value outside 0 to 100 is not held back, as the clip is already gone.
    const double x = std::floor(px + pw * mark->value() / 100.0) + 0.5;
    if (visible(mark->line_colour())) stroke(canvas, x, py, x, bottom, chart_canvas_colour(mark->line_colour(), 0), 1);
    if (mark->text().empty()) continue;
    const auto font = chart_canvas_font(mark->font().font, mark->font().size);
    const text_lines lines = split_text(mark->text());
    const text_extent e = measure_lines(canvas, font, lines);
    const double left = x - e.width / 2, top = bottom + tick_length + label_gap;
    if (visible(mark->background()))
      fill(canvas, left, top, e.width, e.line_height * lines.lines.size(), chart_canvas_colour(mark->background(), 0));
    // Mark texts are centred with or without the block markup, so the background box and the lines
    // share the mark's x as their middle.
    draw_lines(canvas, font, lines, e, left, top, chart_canvas_colour(mark->font().colour, 0x000000), 0, true);
  }
  paint_texts(canvas, ox, oy);
}

// ---- multi-chart ----------------------------------------------------------------------------------

multi_chart::multi_chart(int width, int height, chart_colour background, chart_colour edge, int raised)
    : base_chart(width, height, background, edge) {
  (void)raised;
}

void multi_chart::add_chart(int x, int y, base_chart* chart) {
  // A null chart is ignored, so paint() can use each stored pointer without a test.
  if (chart) charts_.push_back({x, y, chart});
}

void multi_chart::paint(platform::canvas& canvas, int x, int y) const {
  paint_frame(canvas, x, y);
  // Charts are painted in the order they were added. The offsets add up and paint() is virtual, so
  // a multi-chart can itself be placed inside another.
  for (const auto& p : charts_) p.chart->paint(canvas, x + p.x, y + p.y);
  paint_texts(canvas, x, y);
}

double chart_mark_text_width(platform::canvas& canvas, std::string_view text, std::string_view font, double size) {
  // Uses the same splitting, font and measuring steps as the marks in xy_chart::paint(), so the
  // width agrees with what is painted; change them together.
  return measure_lines(canvas, chart_canvas_font(font, size), split_text(text)).width;
}

}  // namespace kxchart
