// Report data tables: one row per monitor of a data source, one column per statistic kind. A table
// has a column budget; kinds that do not fit stay in the chosen set for the next table, so callers
// call `report_cell_table` again while the set shrinks and is not empty (`report_tables_until_done`).
#pragma once

#include <cstdint>
#include <string>

#include "config/report_layout/kind_set.h"

struct xml_obj;

// Where the first value column of a table stands, for its sort order.
struct report_table_first_column {
  bool set = false;
  uint32_t subid = 0;
  bool ascending = true;
};

// Appends a value column of `kind` over `timespan` (and with `with_weight` its weight column),
// lowering `budget` by one per column while it is not 0; notes the first value column.
void report_table_add_column(xml_obj* cols, int64_t& budget, uint32_t& subid, report_table_first_column& first,
                             const char* kind, const char* caption, bool ascending, const char* timespan,
                             bool with_weight);

struct report_table_request {
  std::string title;
  const char* datasource = "5";
  const char* timespan = "1";          // null: none (the one-monitor form then writes no "timespan")
  const char* comparison = nullptr;    // comparison span sub-id, null for none
  std::string comparison_name;         // name of the comparison columns
  int64_t budget = 7;                  // 0 counts as 1; a negative budget never runs out
  bool many = true;                    // "tblmany" (else "tblone")
  bool subtitles = false;
};

// Appends one table cell and removes from `chosen` the kinds it placed; when every kind fitted, the
// set is emptied (kinds without a column go with it).
void report_cell_table(xml_obj* cells, uint32_t& subid, const report_table_request& request, report_kind_set& chosen);

// report_cell_table again and again while `chosen` shrinks and is not empty.
void report_tables_until_done(xml_obj* cells, uint32_t& subid, const report_table_request& request,
                              report_kind_set& chosen);
