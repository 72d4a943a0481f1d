// The three statistics tables: many monitors with value, weight, state-icon and property columns
// (sorted, cut to a top count, with a totals row), one monitor over the periods of its timespan,
// and the failure events of one monitor with their reasons. A table that cannot find what it needs
// when the page renders writes nothing; a missing value shows the "No Data Available" mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reporting/data/metric_grid.h"
#include "reporting/render/report_table_cell.h"

class MemQ;
struct tz_calendar;

// A column of tblmany / tblone.
struct report_table_column {
  int kind = 0;  // 0 value, 1 weight, 2 state icon, 3 property, 4 record path, 5 tag
  std::string name;
  double width_em = 0;  // 0: flexible
  int request = -1;     // kinds 0, 1: index of the data request
  int property = -1;    // kinds 2-5: property index
  report_dataspec* dataspec = nullptr;
  std::string align;  // alignment class, "" for none
  grid_cell total;
  const metric_grid* grid = nullptr;  // tblone, while rendering
};

class kx8_rpt_cell_tblmany final : public kx8_rpt_cell_tbl {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  int32_t top = 50;
  int32_t sort_column = -1;
  int name_property = -1;  // the monitors' names, which break ties of the sort
  int type_property = -1;  // the monitors' kinds: a column of one kind's statistic skips the others
  bool ascending = true;
  std::vector<report_table_column> columns;
};

class kx8_rpt_cell_tblone final : public kx8_rpt_cell_tbl {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  std::vector<report_table_column> columns;
};

class kx8_rpt_cell_tblevents final : public kx8_rpt_cell_tbl {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void request_data() override;
  void render() override;

  MemQ* events = nullptr;  // owned by the data context
  int64_t monitor = 0;
  uint32_t start = 0, end = 0;
};

// Shared by the three tables (report_table_frame.cpp).
// A column of `width_em`: "<th class=ico></th>", "<th></th>" or "<th style=\"width: 12.5em;\"></th>".
void table_width_cell(MemQ& body, const report_table_column& column);
// Frame step 1 up to the open style attribute's content; the caller closes it.
void table_frame_open(const kx8_rpt_cell_tbl& cell, MemQ& body);
// The title block in a chrome row spanning `columns`, for object `id` in `calendar` (may be null);
// nothing when the title bar is hidden.
void table_title_block(const kx8_rpt_cell_tbl& cell, MemQ& body, int columns, int64_t id,
                       const tz_calendar* calendar);
// Row start: "<tr class=\"[first ]o|e\">", rows counted from 0.
void table_row_open(MemQ& body, uint32_t row);
// Data cell content: ">" and the value of `cell` scaled for the data spec (or its duration).
std::string table_value_content(const report_dataspec* dataspec, const grid_cell& cell);
// `format_fixed` of the value with the decimals, blanks cut off both ends.
std::string trimmed_fixed(double value, int decimals);
// ">" and the seconds as a duration.
std::string table_duration_content(uint64_t seconds);
// "<td[ class=\"..\"]" + content + "</td>\r\n"; null content: the "No Data Available" mark.
void table_data_cell(MemQ& body, const std::string& align, const std::string* content);
// Reads the `cols` columns; `one_monitor` (tblone) takes value and weight only, with requests
// over the cell's timespan. Sets *sort_column to the last column whose subid equals `sort_subid`.
void parse_table_columns(kx8_rpt_cell_tbl& cell, const xml_obj* items, bool one_monitor,
                         std::vector<report_table_column>& out, int32_t* sort_column, const char* sort_subid);
// The edge classes of the first and last columns (icon columns keep theirs).
void apply_edge_classes(std::vector<report_table_column>& columns);
// The first monitor of the cell's data source, or 0.
int64_t table_first_monitor(const kx8_rpt_cell_tbl& cell);
