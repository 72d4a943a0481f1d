// The common part of the table-like cells: their data source, titles (shown only when asked for)
// and the style rules that the palette's "tbl" groups give them. Rules are written while the cell
// is parsed, against the job's default page colours.
#pragma once

#include <optional>

#include "reporting/data/title_template.h"
#include "reporting/render/report_cell.h"

class kx8_rpt_cell_tbl : public kx8_rpt_cell_base {
 public:
  // Fails without a data source; the derived cell sets `timespan` before.
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;

  std::optional<compiled_title> title, subtitle1, subtitle2;
  uint32_t edge_colour = 0xdddddd;
  bool show_title = false, show_subtitle1 = false, show_subtitle2 = false;
  report_selection* source = nullptr;
  report_timespan* timespan = nullptr;
};

// Appends the cell's rules (those that differ from the page defaults) and marks the page as
// holding a table; false without a render or palette.
bool write_table_cell_css(kx8_rpt_cell_tbl& cell, const char* qualifier);
