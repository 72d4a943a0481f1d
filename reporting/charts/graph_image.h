// The pictures of the chart cells: a background chart with the time axis, a front chart one pixel
// higher with the plot grid, the value axis and the series, stacked on the cell's background and
// encoded as PNG or GIF (the report's picture type). Each registers its picture with the report and
// adds one plot area; each answers the picture's page name, or "" when nothing was drawn.
#pragma once

#include <cstdint>
#include <string>

#include "reporting/charts/chart_cell_inputs.h"

namespace kxchart {

// Buckets 1 .. n-1 without data (count 0) become `chart_no_value`, so the picture leaves them
// empty instead of drawing them as 0 (the time before a monitor existed is no 0 % stretch).
// Value 0, the whole range, is left as it is.
template <class cell>
void blank_buckets_without_data(const cell* cells, double* values, size_t n) {
  for (size_t i = 1; i < n; ++i)
    if (cells[i].count == 0) values[i] = chart_no_value;
}

// One series of the single, two-chart and bandwidth cells.
struct chart_series_input {
  const chart_dataspec* spec = nullptr;
  const chart_grid_cell* row = nullptr;
  chart_colour colour = 0;
  chart_colour border = 0;
  int line_mode = 1;
};

// One statistic of one monitor with a vertical caption (the statistic's title in capitals); the
// series and line mode are the look's. `n` cells of `row`, picture width `g`.
std::string draw_graph_image(const chart_cell_look& look, chart_report& report, const chart_dataspec* spec,
                             uint64_t id, const chart_timespan* span, const chart_grid_cell* row, int n, int g);

// One row of the many-monitor cell: scaled values given, y axis from 0 to `y_max` (0: automatic);
// a line is drawn in the series colour.
std::string render_series_chart(const chart_cell_look& look, chart_report& report, const chart_dataspec* spec,
                                uint64_t id, const chart_timespan* span, const double* values, int count,
                                const std::string* unit, int g, double y_max);

// Receive and transmit of one interface under the caption "TRAFFIC": both series scaled already,
// values 1 .. count-1 drawn in the line mode (line: the border colours), the y axis automatic.
struct traffic_series {
  const double* values = nullptr;
  chart_colour colour = 0;
  chart_colour border = 0;
};
std::string render_traffic_chart(const chart_cell_look& look, chart_report& report, uint64_t id,
                                 const chart_timespan* span, const traffic_series& receive,
                                 const traffic_series& transmit, int count, const std::string* unit, int g);

// Up to three series on one scale under the caption "BANDWIDTH USAGE"; series 2 and 3 take part when
// they have a spec and a row. Series 1 needs both.
std::string draw_bandwidth_image(const chart_cell_look& look, chart_report& report, uint64_t id,
                                 const chart_timespan* span, const chart_series_input series[3], int n, int g);

// The caption text, turned and centred: measured in bold 8.5 points and wrapped to `limit` pixels.
struct chart_caption {
  std::string text;
  int y = 0;
};
chart_caption graph_caption(const std::string& title, int height, int limit, int pad_bottom);

}  // namespace kxchart
