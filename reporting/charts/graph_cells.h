// The chart cells' page output: the single chart ("graphone"), two charts side by side
// ("graphtwo"), up to three traffic series in one chart ("graphbw") and one small chart per
// monitor ("graphmany"), written into the report's page body and cell script from data the report
// has resolved (the monitor's grid rows, the rendered titles and labels).
//
// Also the settings rules the cells' parsing applies: sizes that drop a cell, attribute readings.
// Every function writes nothing at all when it answers false. One report job's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reporting/charts/chart_cell_inputs.h"
#include "reporting/charts/graph_image.h"

namespace kxchart {

// Title texts as the templates rendered them for the monitor; none where a template rendered nothing.
struct chart_cell_titles {
  std::optional<std::string> title, subtitle1, subtitle2;
};

// ---- settings rules --------------------------------------------------------------------------

// Absent, empty or not only digits (one leading '-'): `current`; else the value limited to lo..hi.
int chart_int_attribute(const char* text, int lo, int hi, int current);
// "bar" 2, "area" 0, "line" 1 (any case); anything else keeps `current`.
int chart_line_mode(const char* text, int current);
// Present and not empty: true for "true" (any case) or a value beginning with '1'.
bool chart_flag_attribute(const char* text, bool current);

// The single chart and the bandwidth chart: plot width W - Y - R - L, at least 6, and a height of
// at least T + 40 + B. The data request gets plot width / 3 buckets.
bool graph_one_plot_width(const chart_cell_look& look, int& plot_width);
struct graph_two_widths {
  int left_plot = 0, right_plot = 0, left_picture = 0, right_picture = 0;
};
// The two-chart cell: the plot total W - 2Y - R - L shared by `left_percent` (25..75).
bool graph_two_plot_widths(const chart_cell_look& look, int left_percent, graph_two_widths& out);

// ---- single, two-chart and bandwidth cells ----------------------------------------------------

struct graph_one_input {
  int cell_number = 0;
  std::string subid;
  chart_cell_look look;
  const chart_dataspec* spec = nullptr;
  const chart_timespan* span = nullptr;
  uint64_t id = 0;
  const chart_grid_cell* row = nullptr;  // null: the monitor has no grid
  int value_count = 0;
  chart_cell_titles titles;
};
bool render_graph_one(chart_report& report, const graph_one_input& in);

struct graph_two_input {
  graph_one_input left;  // the look, titles, cell number and id of the cell
  const chart_dataspec* spec2 = nullptr;
  const chart_timespan* span2 = nullptr;
  const chart_grid_cell* row2 = nullptr;
  int value_count2 = 0;
  chart_colour series2 = 0x600000aa, series2_border = 0x60000080;
  int line_mode2 = 1;
  graph_two_widths widths;
};
bool render_graph_two(chart_report& report, const graph_two_input& in);

struct graph_bw_input {
  graph_one_input cell;  // series 1: the look's colours and line mode, the cell's spec and row
  // Without spec or row: not drawn. Green and blue unless the palette says otherwise.
  chart_series_input series2{nullptr, nullptr, 0x00aa00, 0x006600, 1};
  chart_series_input series3{nullptr, nullptr, 0x0000aa, 0x000066, 1};
};
bool render_graph_bw(chart_report& report, const graph_bw_input& in);

// ---- many-monitor cell ------------------------------------------------------------------------

struct graph_many_settings {
  int averages_width = 60;
  int top = 25;
  bool sort_ascending = true;
  bool show_without_statistics = false;
  bool same_scale = false;
  bool same_unit = true;  // forced on by same_scale
};

// Plot width W - Y - averages width, at least 6; a height below T + 40 + B is raised to that.
bool graph_many_plot_width(chart_cell_look& look, const graph_many_settings& s, int& plot_width);

struct graph_many_row {
  uint64_t id = 0;
  const chart_grid_cell* row = nullptr;
  int value_count = 0;
  std::string label;  // rendered label template, "" when it gave nothing
  // Filled while rendering:
  std::vector<double> values;
  std::string unit;
  double row_max = 0;
};
// Rows with data first, by whole-range value (ascending or descending), then count the same way,
// then label ignoring case, ascending.
void sort_graph_many_rows(std::vector<graph_many_row>& rows, bool ascending);

struct graph_many_input {
  int cell_number = 0;
  chart_cell_look look;
  graph_many_settings settings;
  const chart_dataspec* spec = nullptr;
  const chart_timespan* span = nullptr;
  chart_cell_titles titles;  // rendered for the last monitor read
  std::vector<graph_many_row> rows;  // every monitor with a grid row, in the data source's order
};
bool render_graph_many(chart_report& report, graph_many_input& in);

}  // namespace kxchart
