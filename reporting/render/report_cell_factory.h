// Makes report cells from the template's cell elements by their `type` (case ignored). An unknown
// type gives no cell; a cell whose parse fails gives none either.
#pragma once

#include <memory>

#include "reporting/render/report_cell.h"

std::unique_ptr<kx8_rpt_cell> make_report_cell(report_render& r, const xml_obj* items, uint32_t width);
// Points the job's cell hooks at this render: each parsed cell joins the render's cell list.
void install_report_cells(report_render& r);
