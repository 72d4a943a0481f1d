// The cells of the built-in device and group reports: percentage bars of many monitors ("bars"),
// the device block with one chart per monitor of one resource kind ("builtin_d"), the group table
// of the same monitors with device names and bars ("builtin_g"), and resource pictures coloured by
// each monitor's own thresholds ("icons").
//
// The built-in cells choose their monitors themselves once the properties are in (statistics on,
// type id of the kind) and make one ad-hoc data source of them; a cell that finds nothing to show
// writes its "No ... Monitors were found" row (device, group) or nothing (bars, icons).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reporting/charts/chart_cell_inputs.h"
#include "reporting/data/title_template.h"
#include "reporting/render/report_chart_cells.h"
#include "reporting/render/report_table_cell.h"

// The resource kind of a built-in cell, chosen by its `dataspec` attribute.
struct builtin_kind {
  int kind = 3;
  const char* spec1 = "avail";  // statistic kinds of the device cell
  const char* spec2 = nullptr;
  const char* caption = "Availability";
  int type_filter = -1;  // monitor type id, -1 any
  const char* word = "";  // of the "No ... Monitors were found" text
  const char* label_template = "%monitorname%";
  const char* label_path = "name";
  const char* label_source = "p";
  const char* label_caption = "Monitor Name";
};
builtin_kind builtin_kind_of(const char* dataspec);

// The monitors of `source` whose properties say statistics are on and whose type id matches the
// filter (-1 any), in the source's order.
std::vector<int64_t> builtin_chosen_monitors(const report_render& r, const report_selection* source,
                                             int typeid_property, int stats_property, int type_filter);

// Registers and requests "typeid", "stats/enabled", "mon.parent.name" and the kind's label
// property for the source; false without a data context.
bool builtin_register_properties(report_render& r, const builtin_kind& kind, const report_selection* source,
                                 int& typeid_property, int& stats_property, int& parent_property, int& label_property);
// An ad-hoc data source of the chosen monitors (never null, possibly empty).
report_selection* builtin_choose(report_render& r, const report_selection* source, int typeid_property,
                                 int stats_property, int type_filter);

// The bar value cell: the value right-aligned over a bar of `percent` of the width.
void percent_bar_cell(MemQ& body, double value, const char* unit, double percent);
// Its end from the closing of the value: the bar.
void percent_bar_tail(MemQ& body, double percent);
// Reads the bar colours of the palette group "bars" for the kind and writes the cell's bar rule;
// marks the page as holding bars.
void percent_bar_style(kx8_rpt_cell_tbl& cell, const report_dataspec* spec);

class kx8_rpt_cell_bars final : public kx8_rpt_cell_tbl {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  report_dataspec* dataspec = nullptr;
  std::optional<compiled_title> label;
  int32_t request = -1;
  int32_t top = 25;
  bool ascending = true, show_without_statistics = false, same_scale = true, same_unit = true;
};

class kx8_rpt_cell_builtin_d final : public kx8_rpt_cell_graph {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void request_data() override;
  void render() override;

  kxchart::chart_colour transmit = 0x600000aa, transmit_border = 0x60000080;
  report_dataspec* dataspec2 = nullptr;
  std::optional<compiled_title> label;
  int parent_property = -1, label_property = -1, typeid_property = -1, stats_property = -1;
  int32_t request2 = -1;
  builtin_kind kind;
  report_selection* chosen = nullptr;
};

class kx8_rpt_cell_builtin_g final : public kx8_rpt_cell_tbl {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void request_data() override;
  void render() override;

  report_dataspec* dataspec1 = nullptr;
  report_dataspec* dataspec2 = nullptr;
  int parent_property = -1, label_property = -1, typeid_property = -1, stats_property = -1;
  int32_t request1 = -1, request2 = -1;
  bool ascending = true;
  builtin_kind kind;
  report_selection* chosen = nullptr;
};

// One monitor of the icon cell that takes part.
struct resource_row {
  int64_t id = 0;
  int type_id = 0;
  int32_t requests[2] = {-1, -1};
  report_dataspec* specs[2] = {};
  report_selection* source = nullptr;
};

class kx8_rpt_cell_icons final : public kx8_rpt_cell_tbl {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void request_data() override;
  void render() override;

  bool group_by_server = true, group_break = true;
  // typeid, stats/enabled, threshold unit, upper, lower, server, instance, name
  int properties[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  bool wanted[7] = {true, true, true, true, true, true, true};
  std::vector<resource_row> rows;
};

// The resource kind index of a monitor type id (drive 0 ... network interface 6), -1 for others.
int resource_kind_index(int type_id);
// The picture of one resource monitor from its values and threshold texts; "" when it needs
// values it does not have. `values[i]` null: no value for the kind's i-th statistic.
struct resource_reading {
  const double* values[2] = {};
  std::string unit, upper, lower;  // threshold property texts
};
std::string resource_picture(int kind_index, const resource_reading& in);
