/*
 * Draws time charts as pictures and adds them to the report, answering the name of the new part or
 * an empty string when there is none. A picture is stacked from a back chart with the time axis
 * and a front chart with the series and value axis, both transparent, over a composite that
 * supplies the background. The drawing functions check their input, register one plot area with
 * the report, add the series layers and leave encoding to finish. Value arrays keep the
 * whole-range value at index 0, so counts include it and a drawable series needs at least 2.
 */
#include "reporting/charts/graph_image.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/timezone.h"
#include "platform/canvas.h"
#include "reporting/charts/text_measure.h"
#include "reporting/charts/time_axis.h"

namespace kxchart {

std::string chart_report::add_png_part(platform::canvas&& painted) {
  std::vector<uint8_t> png;
  return painted.encode_png(png) ? add_memory_part(png, "png") : std::string();
}

namespace {

struct plot_rect {
  int x, y, width, height;
};

// g is the width of the whole picture. With g 500, height 200, y axis 60 and paddings 20 left, 10
// right, 10 top and 20 bottom, the plot starts at 80, 10 and measures 410 by 140. Both charts and
// the registered plot area use this one rectangle, which keeps them aligned.
plot_rect plot_of(const chart_cell_look& look, int g) {
  return {look.y_axis_width + look.pad_left, look.pad_top, g - look.y_axis_width - look.pad_right - look.pad_left,
          look.height - look.pad_bottom - look.pad_top - 30};
}

// The three charts of one picture: the composite owns none of them, so they live side by side.
struct picture_charts {
  xy_chart back;
  xy_chart front;
  // Declared last and so destroyed first, while the two charts whose addresses it was given still
  // exist.
  multi_chart composite;
  picture_charts(const chart_cell_look& look, int g)
      : back(g, look.height, chart_transparent, chart_transparent, 0),
        front(g, look.height, chart_transparent, chart_transparent, 0),
        composite(g, look.height, look.background, chart_transparent, 0) {}
};

void draw_axis(picture_charts& c, const chart_cell_look& look, const chart_timespan& span, const plot_rect& p) {
  tz_calendar cal;
  tz_select(cal, span.zone);
  draw_time_axis(&c.back, cal, span.start, span.end - span.start, p.x, p.y, p.width, p.height, look.grid_y,
                 look.font);
}

void front_plot(picture_charts& c, const chart_cell_look& look, const plot_rect& p) {
  c.front.set_plot_area(p.x, p.y, p.width, p.height, chart_transparent, chart_default_colour, chart_transparent,
                        look.grid_x, look.grid_y);
}

void front_axes(picture_charts& c, const chart_cell_look& look) {
  c.front.y_axis()->set_colors(look.axis_y, look.font, look.font, look.tick_y);
  c.front.x_axis()->set_colors(look.axis_x, look.font, look.font, look.tick_x);
}

// Values 1 .. n-1: the whole-range value 0 is not drawn.
void add_series_layer(xy_chart& chart, const double* values, int n, int line_mode, chart_colour colour,
                      chart_colour border, chart_colour line_colour) {
  // n counts the skipped item too: n = 5 passes the four values 1 to 4. The line takes a colour of
  // its own because callers differ: render_series_chart gives the series colour, the others the
  // border colour.
  if (line_mode == 0) {
    chart.add_area_layer(values + 1, n - 1, colour)->set_border_color(border, 0);
  } else if (line_mode == 2) {
    chart_layer* bar = chart.add_bar_layer(values + 1, n - 1, colour);
    bar->set_bar_gap(chart_touch_bar, 0);
    bar->set_border_color(border, 0);
  } else {
    chart.add_line_layer(values + 1, n - 1, line_colour);
  }
}

void unit_format(xy_chart& chart, const std::string& unit) {
  // A unit " MB" makes the format "{value} MB". An empty unit or one of 32 characters or more
  // leaves the axis labels in their default form.
  if (!unit.empty() && unit.size() < 32) chart.y_axis()->set_label_format("{value}" + unit);
}

std::string finish(picture_charts& c, chart_report& report) {
  // The back chart goes in before the front, so the series lie over the time axis and grid. The
  // front sits one pixel higher.
  c.composite.add_chart(0, 0, &c.back);
  c.composite.add_chart(0, -1, &c.front);
  const bool gif = report.gif_pictures();
  // PNG is painted on a canvas and encoded by add_png_part; GIF bytes come from the chart itself.
  // A failure on either way ends as an empty name.
  if (!gif) {
    platform::canvas painted;
    if (!c.composite.paint_picture(painted)) return {};
    return report.add_png_part(std::move(painted));
  }
  const std::vector<uint8_t>* bytes = nullptr;
  if (!c.composite.make_chart(gif ? chart_format::gif : chart_format::png, bytes) || !bytes) return {};
  return report.add_memory_part(*bytes, gif ? "gif" : "png");
}

void add_caption(picture_charts& c, const chart_cell_look& look, const std::string& title) {
  // The caption runs along the picture's side, so the limit for wrapping comes from the height
  // between the top and bottom paddings. Font and size must match those graph_caption measures
  // with, or the centring is off.
  const chart_caption cap = graph_caption(title, look.height, look.height - look.pad_bottom - look.pad_top,
                                          look.pad_bottom);
  c.front.add_text(look.pad_left, cap.y, cap.text, "bold", 8.5, look.font, 7, 90, false);
}

// A start of 0 counts as no range, so such a span yields no picture.
bool usable(const chart_timespan* span) { return span && span->start != 0; }

}  // namespace

chart_caption graph_caption(const std::string& title, int height, int limit, int pad_bottom) {
  std::string upper = title;
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  text_measure tm;
  tm.select_font("bold", 8.5);
  int w = 0, h = 0;
  const std::string wrapped = tm.wrap(limit, upper, w, h);
  tm.release();
  // A measured width is centred over the height: height 200 and width 120 give y = 40. A width of
  // 0 has nothing to centre, so the text goes out without block markup at pad_bottom.
  if (w != 0) return {"<*block,halign=center*>" + wrapped + "<*/*>", (height - w) / 2};
  return {wrapped, pad_bottom};
}

std::string draw_graph_image(const chart_cell_look& look, chart_report& report, const chart_dataspec* spec,
                             uint64_t id, const chart_timespan* span, const chart_grid_cell* row, int n, int g) {
  if (!row || n < 2 || !usable(span) || !spec) return {};
  picture_charts c(look, g);
  add_caption(c, look, spec->title());
  const plot_rect p = plot_of(look, g);
  draw_axis(c, look, *span, p);
  report.add_plot_area(span, p.x, p.y, p.width, p.height, id);
  front_plot(c, look, p);
  front_axes(c, look);
  std::vector<double> values(static_cast<size_t>(n) + 1, 0.0);
  std::string unit;
  double largest = 0;
  spec->scale(row, static_cast<size_t>(n), values.data(), unit, largest, nullptr);
  // Has to follow scale, which fills the array and would write over the blanks.
  blank_buckets_without_data(row, values.data(), static_cast<size_t>(n));
  // A single empty label keeps the front x axis bare; the visible times come from the back chart.
  c.front.x_axis()->set_labels({""});
  add_series_layer(c.front, values.data(), n, look.line_mode, look.series, look.series_border, look.series_border);
  // A largest value of 0 would make a range without extent, so the chart then picks its own.
  if (largest != 0) c.front.y_axis()->set_linear_scale(0, largest, 0, 0);
  unit_format(c.front, unit);
  return finish(c, report);
}

// Expects values already scaled and blanked, as render_graph_many prepares them, and draws no
// caption. y_max is the caller's, which lets several charts share one axis range; 0 leaves the
// range to the chart.
std::string render_series_chart(const chart_cell_look& look, chart_report& report, const chart_dataspec* spec,
                                uint64_t id, const chart_timespan* span, const double* values, int count,
                                const std::string* unit, int g, double y_max) {
  if (!values || count < 2 || !usable(span) || !spec) return {};
  picture_charts c(look, g);
  const plot_rect p = plot_of(look, g);
  draw_axis(c, look, *span, p);
  front_plot(c, look, p);
  report.add_plot_area(span, p.x, p.y, p.width, p.height, id);
  front_axes(c, look);
  c.front.x_axis()->set_labels({""});
  add_series_layer(c.front, values, count, look.line_mode, look.series, look.series_border, look.series);
  if (y_max != 0) c.front.y_axis()->set_linear_scale(0, y_max, 0, 0);
  if (unit) unit_format(c.front, *unit);
  return finish(c, report);
}

// Both directions are required: if either has no values, no picture is made. They share the look's
// line mode, while the colours come with each series.
std::string render_traffic_chart(const chart_cell_look& look, chart_report& report, uint64_t id,
                                 const chart_timespan* span, const traffic_series& receive,
                                 const traffic_series& transmit, int count, const std::string* unit, int g) {
  if (!receive.values || !transmit.values || count < 2 || !usable(span)) return {};
  picture_charts c(look, g);
  const plot_rect p = plot_of(look, g);
  draw_axis(c, look, *span, p);
  front_plot(c, look, p);
  report.add_plot_area(span, p.x, p.y, p.width, p.height, id);
  front_axes(c, look);
  c.front.x_axis()->set_labels({""});
  add_caption(c, look, "Traffic");
  add_series_layer(c.front, receive.values, count, look.line_mode, receive.colour, receive.border, receive.border);
  add_series_layer(c.front, transmit.values, count, look.line_mode, transmit.colour, transmit.border,
                   transmit.border);
  if (unit) unit_format(c.front, *unit);
  return finish(c, report);
}

std::string draw_bandwidth_image(const chart_cell_look& look, chart_report& report, uint64_t id,
                                 const chart_timespan* span, const chart_series_input series[3], int n, int g) {
  if (!series || !series[0].row || !series[0].spec || n < 2 || !usable(span)) return {};
  picture_charts c(look, g);
  add_caption(c, look, "Bandwidth Usage");
  const plot_rect p = plot_of(look, g);
  draw_axis(c, look, *span, p);
  front_plot(c, look, p);
  report.add_plot_area(span, p.x, p.y, p.width, p.height, id);
  front_axes(c, look);
  // One scale for all: the largest raw bucket value with data over every series drawn.
  double common = 0;
  for (int s = 0; s < 3; ++s) {
    if (!series[s].spec || !series[s].row) continue;
    // Starts at 1 because the whole-range value isn't drawn. Peaks of 300 and 900 give a common
    // value of 900 for both series.
    for (int i = 1; i < n; ++i)
      if (series[s].row[i].count != 0) common = std::max(common, series[s].row[i].value);
  }
  std::vector<double> values(static_cast<size_t>(n) + 1, 0.0);
  std::string unit;
  for (int s = 0; s < 3; ++s) {
    if (!series[s].spec || !series[s].row) continue;
    double largest = 0;
    // One array serves the series in turn, so it is cleared to keep values of the previous one
    // out.
    std::fill(values.begin(), values.end(), 0.0);
    series[s].spec->scale(series[s].row, static_cast<size_t>(n), values.data(), unit, largest, &common);
    blank_buckets_without_data(series[s].row, values.data(), static_cast<size_t>(n));
    c.front.x_axis()->set_labels({""});
    add_series_layer(c.front, values.data(), n, series[s].line_mode, series[s].colour, series[s].border,
                     series[s].border);
  }
  // Each scale call rewrites unit, and the axis takes the last one. That relies on the common
  // value giving the drawn series the same unit.
  unit_format(c.front, unit);
  return finish(c, report);
}

}  // namespace kxchart
