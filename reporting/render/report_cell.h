// Report cells: the interface through which a render drives a cell (data requests, then its
// output into the page buffers), the common base with the cell's identity, and the readers of the
// cell element's attributes that every cell shares.
//
// A cell is parsed once while the template is read; a failed parse gives no cell. The render
// calls request_data on every cell, reads the statistics, then calls render on every cell, in
// document order. One job thread.
#pragma once

#include <cstdint>
#include <string>

#include "reporting/render/report_render.h"

struct xml_obj;

class kx8_rpt_cell {
 public:
  virtual ~kx8_rpt_cell() = default;
  virtual void request_data() {}
  virtual void render() = 0;
  virtual void finish() {}
};

class kx8_rpt_cell_base : public virtual kx8_rpt_cell {
 public:
  // Takes the render, the width, the subid and the next cell number; false without a render.
  virtual bool parse(const xml_obj* items, report_render* render, uint32_t default_width);

  report_render* render_ = nullptr;
  uint32_t width = 0;
  int32_t cell_number = -1;
  std::string subid;
};

// A boolean attribute: present and non-empty sets `flag` (true for "true" in any case or a value
// beginning with "1"); absent or empty leaves it.
void cell_flag_attr(const xml_obj* items, const char* name, bool& flag);
// An integer attribute: digits with one optional leading '-', limited to [lo, hi]; anything else
// (absent, empty, a unit suffix) gives `def`.
int32_t cell_int_attr(const xml_obj* items, const char* name, int32_t def, int32_t lo, int32_t hi);
// The job's time span / data source of the attribute's subid, else the job's default.
report_timespan* cell_timespan_attr(const report_job& job, const xml_obj* items);
report_selection* cell_datasource_attr(const report_job& job, const xml_obj* items);
// "%06x" of the colour's low 24 bits.
void append_colour(MemQ& out, uint32_t colour);
