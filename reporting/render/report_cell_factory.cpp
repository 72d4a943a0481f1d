/*
 * Turns a cell element's type into a parsed cell object and connects this to the job. A static
 * table pairs type names with instantiations of one template function, and the hooks append the
 * resulting cells to the render in the order of the calls.
 */
#include "reporting/render/report_cell_factory.h"

#include <strings.h>

#include "base/xml.h"
#include "reporting/render/report_builtin_cells.h"
#include "reporting/render/report_chart_cells.h"
#include "reporting/render/report_status_cell.h"
#include "reporting/render/report_table_cells.h"
#include "reporting/render/report_text_cells.h"

namespace {

// The cell is owned here until its parse succeeds, so a failed one is destroyed at once and the
// caller sees only null.
template <typename T>
std::unique_ptr<kx8_rpt_cell> parsed(report_render& r, const xml_obj* items, uint32_t width) {
  auto cell = std::make_unique<T>();
  if (!cell->parse(items, &r, width)) return nullptr;
  return cell;
}

using maker = std::unique_ptr<kx8_rpt_cell> (*)(report_render&, const xml_obj*, uint32_t);

const struct {
  const char* type;
  maker make;
} cell_types[] = {
    {"graphone", parsed<kx8_rpt_cell_7graph>},
    {"graphbw", parsed<kx8_rpt_cell_7graph_bw>},
    {"graphtwo", parsed<kx8_rpt_cell_7graph_bi>},
    {"header", parsed<kx8_rpt_cell_header>},
    {"footer", parsed<kx8_rpt_cell_footer>},
    {"html", parsed<kx8_rpt_cell_html>},
    {"css", parsed<kx8_rpt_cell_css>},
    {"graphmany", parsed<kx8_rpt_cell_8array>},
    {"tblone", parsed<kx8_rpt_cell_tblone>},
    {"tblmany", parsed<kx8_rpt_cell_tblmany>},
    {"tblevents", parsed<kx8_rpt_cell_tblevents>},
    {"bars", parsed<kx8_rpt_cell_bars>},
    {"icons", parsed<kx8_rpt_cell_icons>},
    {"builtin_g", parsed<kx8_rpt_cell_builtin_g>},
    {"builtin_d", parsed<kx8_rpt_cell_builtin_d>},
    {"builtin_s", parsed<kx8_rpt_cell_builtin_s>},
};

}  // namespace

std::unique_ptr<kx8_rpt_cell> make_report_cell(report_render& r, const xml_obj* items, uint32_t width) {
  const char* type = items ? xml_value_text(items, "type") : nullptr;
  if (!type) return nullptr;
  for (const auto& t : cell_types)
    if (strcasecmp(type, t.type) == 0) return t.make(r, items, width);
  return nullptr;
}

void install_report_cells(report_render& r) {
  // Both hooks hold r by reference, so they must not be called once the render is gone.
  r.job.cells.cell = [&r](report_job&, const xml_obj* items, uint32_t width) {
    if (auto cell = make_report_cell(r, items, width)) r.cells.push_back(std::move(cell));
  };
  r.job.cells.html = [&r](report_job&, const std::string& content) {
    auto cell = std::make_unique<kx8_rpt_cell_html>();
    // The qualified name bypasses any override and runs only the base parse, which accepts null
    // items and sets render, width and number. The text comes from content instead.
    cell->kx8_rpt_cell_base::parse(nullptr, &r, r.job.width);
    cell->content = content;
    r.cells.push_back(std::move(cell));
  };
}
