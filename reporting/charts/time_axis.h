// The time axis under every time chart: tick lines and x-axis marks with date and time labels in
// the report's zone, chosen from 14 tick levels (years down to 5 seconds) and kept apart by three
// occupancy rows one byte per plot pixel (minor ticks, ticks, labels), plus a label for the range
// start. Coarser levels run first, so where two levels want one place the coarser one stays. A
// label is drawn only where its measured text keeps a few pixels from every label drawn before,
// so a narrow picture shows fewer labels rather than labels run together.
//
// Draws on the background chart of a chart picture; the marks sit at 0..100 percent of the plot
// width. Runs on one report job's thread and keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/timezone.h"
#include "reporting/charts/chart_layer.h"

namespace kxchart {

struct time_axis_style {
  int32_t plot_width = 0, plot_height = 0, plot_x = 0, plot_y = 0;
  chart_colour label_colour = 0;
  chart_colour line_colour = 0;
};

struct label_format_item {
  uint8_t priority;  // 1 .. 3
  uint8_t spacing;   // pixels
  const char* pattern;
};

enum class tick_kind : uint8_t {
  none, yearly, quarterly, monthly, weekly, daily, every_third_day,
  h12, h6, h3, h2, h1, m30, m15, m5, m1, s30, s15, s5,
};

struct time_axis_level {
  const label_format_item* formats = nullptr;
  int format_count = 0;
  int current = 0;  // the item in use
  tick_kind generator = tick_kind::none;
  const label_format_item& item() const { return formats[current]; }
};

inline constexpr int time_axis_level_count = 14;

struct time_axis_context {
  int32_t plot_width = 0;
  std::vector<uint8_t> minor_row, tick_row, label_row;
  std::vector<uint8_t> ink_row;         // the pixels the drawn labels' texts cover
  platform::canvas* measure = nullptr;  // measures the label texts; null: the spacing rule alone
  uint32_t range_start = 0, range_end = 0;
  uint8_t current_priority = 255;
  double seconds_per_pixel = 0;
  xy_chart* chart = nullptr;
  time_axis_style style;
  time_axis_level levels[time_axis_level_count];
  void release();
};

// False, drawing nothing, for a plot width of 0 or less, no chart, or a range end past 32 bits.
bool draw_time_axis(xy_chart* chart, const tz_calendar& cal, uint32_t range_start, uint32_t span, int32_t plot_x,
                    int32_t plot_y, int32_t plot_width, int32_t plot_height, chart_colour line_colour,
                    chart_colour label_colour);

// The number of placements that succeeded.
int tick_generator(const tz_calendar& cal, uint32_t range_start, uint32_t range_end, int level,
                   time_axis_context& ctx, bool minor);
// False when t lies outside the range, the scale or plot width is 0, or t's pixel is not inside
// the plot; true otherwise, whether or not anything could be drawn.
bool place_time_tick(time_axis_context& ctx, uint32_t t, const tz_calendar& cal, int level, bool minor);

}  // namespace kxchart
