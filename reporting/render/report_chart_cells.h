// The chart cells of a report page on the chart layer: the common chart base (its look from the
// template and the palette, its style rules), the single chart ("graphone") and one small chart
// per monitor ("graphmany"), and the report's side of the chart layer (pictures, plot areas).
// Cells register their one data request while parsed; render resolves the monitor's grid rows and
// titles and leaves the drawing to reporting/charts.
#pragma once

#include <optional>
#include <vector>

#include "reporting/charts/chart_cell_inputs.h"
#include "reporting/charts/graph_cells.h"
#include "reporting/data/title_template.h"
#include "reporting/render/report_cell.h"

class kx8_rpt_cell_graph : public kx8_rpt_cell_base {
 public:
  // The common part of every chart cell; fails without timespan, data source or data spec.
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;

  std::optional<compiled_title> title, subtitle1, subtitle2;
  kxchart::chart_cell_look look;
  report_timespan* timespan = nullptr;
  report_selection* source = nullptr;
  report_dataspec* dataspec = nullptr;
  kxchart::chart_timespan span;  // the timespan as the charts take it
  int32_t request = -1;

 protected:
  // The titles rendered for one monitor in the timespan's zone.
  kxchart::chart_cell_titles titles_for(int64_t id) const;
  // The monitor's grid row of a request (the cell's own by default), copied; empty without one.
  std::vector<kxchart::chart_grid_cell> grid_row(int64_t id, int32_t which = -2) const;
  // The first monitor of the data source, 0 for none.
  int64_t first_monitor() const;
};

// Reads the chart colours and sizes of the palette group path and the data spec's kind.
bool load_graph_palette(kx8_rpt_cell_graph& cell, const char* group);
// The series colours of a further data spec: "color-0" and "border-color-0" of the group path
// qualified by the kind, else of the kind's own group; values not found stay.
void load_series_palette(kx8_rpt_cell_graph& cell, const char* group, const report_dataspec* spec,
                         kxchart::chart_colour& colour, kxchart::chart_colour& border);
// The same from a palette cursor (null: nothing found).
void palette_series_colours(palette_cursor* cursor, const char* group, const report_dataspec* spec,
                            kxchart::chart_colour& colour, kxchart::chart_colour& border);
// Appends the cell's rules where its colours differ from the page defaults.
bool write_graph_cell_css(kx8_rpt_cell_graph& cell, const char* group);
// The timespan's start and end break down in its zone.
bool chart_timespan_in_calendar(const report_timespan& ts);

class kx8_rpt_cell_7graph final : public kx8_rpt_cell_graph {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;
};

class kx8_rpt_cell_7graph_bi final : public kx8_rpt_cell_graph {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  report_dataspec* dataspec2 = nullptr;
  report_timespan* timespan2 = nullptr;
  kxchart::chart_timespan span2;
  int32_t request2 = -1;
  int32_t left_percent = 50;
  kxchart::chart_colour series2 = 0x600000aa, series2_border = 0x60000080;
  int line_mode2 = 1;
  kxchart::graph_two_widths widths;
};

class kx8_rpt_cell_7graph_bw final : public kx8_rpt_cell_graph {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  report_dataspec* dataspec2 = nullptr;
  report_dataspec* dataspec3 = nullptr;
  int32_t request2 = -1, request3 = -1;
  int line_mode2 = 1, line_mode3 = 1;
  kxchart::chart_colour series2 = 0x00aa00, series2_border = 0x006600;
  kxchart::chart_colour series3 = 0x0000aa, series3_border = 0x000066;
};

class kx8_rpt_cell_8array final : public kx8_rpt_cell_graph {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  std::optional<compiled_title> label;
  kxchart::graph_many_settings settings;
};

// The raw tests under the web page's short charts: for plot areas of at most an hour, one more
// pass over the store collects every test of their monitors and writes KX.nv.kxerrs, oserrs and
// dp into the page script, setting each plot area's point range. False when no plot area
// qualifies (nothing is read or written then).
bool emit_raw_points_script(report_render& r);

// The report job as the chart layer sees it.
class report_chart_sink final : public kxchart::chart_report {
 public:
  explicit report_chart_sink(report_render& r) : r_(r) {}
  bool gif_pictures() const override;
  std::string add_memory_part(const std::vector<uint8_t>& bytes, const char* extension) override;
  std::string add_png_part(platform::canvas&& painted) override;
  void add_plot_area(const kxchart::chart_timespan* span, int x, int y, int width, int height, uint64_t id) override;
  int plot_area_count() const override;
  MemQ& page_body() override;
  MemQ& cell_script() override;

 private:
  report_render& r_;
};

// A report data spec as the chart layer sees it.
class report_chart_dataspec final : public kxchart::chart_dataspec {
 public:
  explicit report_chart_dataspec(const report_dataspec* d) : d_(d) {}
  std::string title() const override;
  void scale(const kxchart::chart_grid_cell* cells, size_t count, double* out, std::string& unit, double& largest,
             const double* given) const override;

 private:
  const report_dataspec* d_;
};
