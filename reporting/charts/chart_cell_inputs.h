// What the chart cells take from the rest of a report render: the cell's look, the statistics
// grid row of one monitor, the timespan, the data spec's title and scaling, and the report job's
// picture parts and plot-area list. The report model implements the two interfaces; the chart
// cells know nothing else of it.
//
// Grid rows: cell 0 is the whole-range summary, cells 1 .. n-1 the buckets; a count of 0 means
// no data in that cell. One report job's thread uses all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reporting/charts/chart_layer.h"

class MemQ;

namespace kxchart {

struct chart_grid_cell {
  double value = 0;
  uint32_t count = 0;  // seconds of tests behind the value
  uint32_t metric = 0;
};

struct chart_timespan {
  uint32_t start = 0;  // UTC seconds; 0: no start
  uint32_t end = 0;
  int zone = -1;       // index of the report's zone in the calendar's table
  std::string subid;
};

// The settings every chart cell has, with their defaults.
struct chart_cell_look {
  int width = 800;  // the cell width before the edge is taken off
  int height = 200;
  chart_colour background = 0xffffff, font = 0x000000;
  chart_colour grid_x = 0xdddddd, grid_y = 0xdddddd, edge = 0xdddddd;
  chart_colour axis_x = 0, axis_y = 0, tick_x = 0, tick_y = 0;
  chart_colour series = 0x600000aa, series_border = 0x60000080;
  int pad_top = 16, pad_left = 5, pad_right = 20, pad_bottom = 5, y_axis_width = 80;
  int line_mode = 1;  // 0 area, 1 line, 2 bar
  bool show_title = true, show_subtitle1 = true, show_subtitle2 = true, show_averages = true;

  // W: the width less 2 for a visible edge (its top byte is not 0xff).
  bool edge_shown() const noexcept { return (static_cast<uint32_t>(edge) >> 24) != 0xff; }
  int inner_width() const noexcept { return width - (edge_shown() ? 2 : 0); }
};

// A data spec as the charts use it.
class chart_dataspec {
 public:
  virtual ~chart_dataspec() = default;
  // The statistic's display name; "" when it has none.
  virtual std::string title() const = 0;
  // Display values of `count` cells into out[0 .. count), the unit ("" for none) and the largest
  // display value; `given` (null: none) is a largest raw value to scale by instead of the row's.
  virtual void scale(const chart_grid_cell* cells, size_t count, double* out, std::string& unit, double& largest,
                     const double* given) const = 0;
};

// The report job as the chart cells use it.
class chart_report {
 public:
  virtual ~chart_report() = default;
  virtual bool gif_pictures() const = 0;  // `imgtype` "gif"
  // Registers picture bytes as a part of the report; its page name, "" when it could not be kept.
  virtual std::string add_memory_part(const std::vector<uint8_t>& bytes, const char* extension) = 0;
  // Registers a painted picture as a PNG part; its page name, "" when it could not be kept. The
  // report may encode it later, off the caller's thread (here: at once).
  virtual std::string add_png_part(platform::canvas&& painted);
  virtual void add_plot_area(const chart_timespan* span, int x, int y, int width, int height, uint64_t id) = 0;
  virtual int plot_area_count() const = 0;
  virtual MemQ& page_body() = 0;
  virtual MemQ& cell_script() = 0;
};

}  // namespace kxchart
