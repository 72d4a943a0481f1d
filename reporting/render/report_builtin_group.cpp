#include <strings.h>

#include <algorithm>
#include <cmath>

#include "base/timezone.h"
#include "base/xml.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/value_scaling.h"
#include "reporting/render/report_builtin_cells.h"
#include "reporting/render/report_package.h"
#include "reporting/render/report_table_cells.h"
#include "reporting/store/store_helpers.h"

namespace {

struct group_row {
  int64_t id;
  std::string device, label;
  const char* unit1 = nullptr;
  const char* unit2 = nullptr;
  uint32_t count = 0;
  double value1 = 0, percent = 0, value2 = 0;
  uint32_t count2 = 0;
};

const grid_cell* summary(const report_job& job, int32_t request, int64_t id) {
  if (request < 0 || static_cast<size_t>(request) >= job.requests.size()) return nullptr;
  const kx8_rpt_data_proxy* proxy = job.requests[static_cast<size_t>(request)].proxy;
  const metric_grid* g = proxy ? proxy->find_grid(id) : nullptr;
  return g && g->rows != 0 && !g->cells.empty() ? g->row(0) : nullptr;
}

std::string text_of(const report_data_context& ctx, int64_t id, int property) {
  const char* t = report_property_text(ctx, id, property);
  return t ? t : "";
}

void escaped(MemQ& q, const std::string& s) { xml_escape_text(q, s.c_str(), static_cast<ptrdiff_t>(s.size())); }

int by_names(const group_row& a, const group_row& b) {
  const int c = strcasecmp(a.device.c_str(), b.device.c_str());
  return c != 0 ? c : strcasecmp(a.label.c_str(), b.label.c_str());
}

}  // namespace

bool kx8_rpt_cell_builtin_g::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!r) return false;
  report_job& job = r->job;
  timespan = cell_timespan_attr(job, items);
  if (!kx8_rpt_cell_tbl::parse(items, r, default_width)) return false;
  kind = builtin_kind_of(xml_value_text(items, "dataspec"));
  const char* second = kind.kind == 0 ? "driveused" : kind.kind == 1 ? "memused" : nullptr;
  dataspec1 = find_or_add_dataspec(job, kind.kind == 8 ? "bw_out" : kind.spec1, 1);
  if (kind.kind == 8) second = "bw_in";
  if (second) dataspec2 = find_or_add_dataspec(job, second, 1);
  if (!timespan || !source || !dataspec1) return false;
  if (!builtin_register_properties(*r, kind, source, typeid_property, stats_property, parent_property, label_property))
    return false;
  cell_flag_attr(items, "sortasc", ascending);
  if (!chart_timespan_in_calendar(*timespan)) return false;
  write_table_cell_css(*this, "bars");
  percent_bar_style(*this, dataspec1);
  return true;
}

void kx8_rpt_cell_builtin_g::request_data() {
  if (!render_) return;
  chosen = builtin_choose(*render_, source, typeid_property, stats_property, kind.type_filter);
  request1 = add_data_request(render_->job, chosen, dataspec1, timespan, 1);
  if (dataspec2) request2 = add_data_request(render_->job, chosen, dataspec2, timespan, 1);
}

void kx8_rpt_cell_builtin_g::render() {
  if (!chosen || !render_ || !render_->job.data) return;
  report_render& r = *render_;
  const report_data_context& ctx = *r.job.data;
  std::vector<int64_t> ids;
  chosen->resolve_monitors(ctx, ids, false);
  std::vector<group_row> rows;
  double largest = 0;
  for (int64_t id : ids) {
    const grid_cell* c = summary(r.job, request1, id);
    if (!c) continue;
    group_row row{id, text_of(ctx, id, parent_property), text_of(ctx, id, label_property)};
    row.count = c->count;
    row.value1 = c->value;
    if (c->count != 0) largest = std::max(largest, c->value);
    if (const grid_cell* c2 = dataspec2 ? summary(r.job, request2, id) : nullptr) {
      row.value2 = c2->value;
      row.count2 = c2->count;
      if (kind.kind != 4) largest = std::max(largest, c2->value);
    }
    rows.push_back(std::move(row));
  }
  if (largest == 0) largest = 1.0;
  for (group_row& row : rows) {
    const grid_cell one{row.value1, row.count, 0};
    double max = 0;
    if (kind.kind == 4) {
      scale_single_value(dataspec1, row.value1, one, row.unit1, max);
      row.percent = row.value1 / largest * 100;
    } else {
      double shown = 0;
      scale_values(dataspec1, &shown, &one, 1, row.unit1, max, &largest);
      row.value1 = shown;
      row.percent = max != 0 ? shown / max * 100 : 0;
    }
    if (dataspec2) {
      const grid_cell two{row.value2, row.count2, 0};
      double shown = 0, max2 = 0;
      scale_values(dataspec2, &shown, &two, 1, row.unit2, max2, &largest);
      row.value2 = shown;
    }
  }
  const bool asc = ascending;
  if (kind.kind == 8) {
    std::stable_sort(rows.begin(), rows.end(),
                     [asc](const group_row& a, const group_row& b) { return asc ? by_names(a, b) < 0 : by_names(a, b) > 0; });
  } else {
    std::stable_sort(rows.begin(), rows.end(), [asc](const group_row& a, const group_row& b) {
      if ((a.count != 0) != (b.count != 0)) return a.count != 0;
      if (a.count != 0 && a.value1 != b.value1) return asc ? a.value1 < b.value1 : a.value1 > b.value1;
      return by_names(a, b) < 0;
    });
  }

  MemQ& body = r.job.body;
  const bool edge = (edge_colour >> 24) != 0xff;
  const int columns = kind.kind == 8 ? 5 : 4;
  body.append("<div class=break><hr /></div><table cellspacing=0 cellpadding=0 id=cell" + std::to_string(cell_number) +
              " class=tbl width=" + std::to_string(static_cast<int64_t>(width) - (edge ? 4 : 0)) +
              " style=\"table-layout: fixed;");
  if (edge) {
    body.append(" border: 1px solid #");
    append_colour(body, edge_colour);
    body.append(";");
  }
  body.append("\">\r\n<tr class=chrome>");
  if (kind.kind == 8)
    body.append("<th style='width: 24px;'></th><th style=\"width: 14em;\"></th><th></th><th style='width: 10em;'></th>"
                "<th style='width: 10em;'></th></tr>\r\n");
  else
    body.append("<th style='width: 24px;'></th><th style=\"width: 14em;\"></th><th style=\"width: 14em;\"></th><th></th>"
                "</tr>\r\n");
  table_title_block(*this, body, columns, 0, nullptr);
  body.append("<tr class=hdr><th>&nbsp;</th><th class='al cf'>Device Name</th><th class='cl'>");
  body.append_str(kind.label_caption);
  body.append("</th>");
  if (kind.kind == 8) body.append("<th class='cl ar'>Transmit</th>");
  body.append("<th class='cl ar'>");
  body.append_str(kind.caption);
  body.append("</th></tr>\r\n");
  if (rows.empty()) {
    body.append("<tr class='first o'><td style='padding: 1.5em;' colspan=" + std::to_string(columns) + ">No ");
    body.append_str(kind.word);
    body.append("Monitors were found for this Group with statistics enabled.</td></tr>\r\n");
  } else {
    const std::string icon = add_file_part(r, "/icons/StatusIcons/icon_device.gif");
    const char* none = "<td class=\"cl ar\" title=\"No Data Available\">--";
    uint32_t i = 0;
    for (const group_row& row : rows) {
      table_row_open(body, i++);
      body.append("<td class=\"ac\"><img alt='' src='");
      xml_escape_attr(body, icon.c_str());
      body.append("'></td><td class=\"al cl\">");
      escaped(body, row.device);
      body.append("</td><td class=\"cl\">");
      escaped(body, row.label);
      body.append("</td>");
      if (row.count == 0) {
        if (kind.kind == 8) body.append(std::string(none) + "</td>");
        body.append_str(none);
      } else if (kind.kind == 4) {
        body.append("<td class=\"cl\"><div style=\"float: right;\">");
        const double whole = std::floor(row.value1);
        const uint64_t seconds = static_cast<uint64_t>(whole) + (row.value1 - whole >= 0.44445 ? 1 : 0);
        rptstore::append_duration_text(body, seconds, nullptr);
        percent_bar_tail(body, row.percent);
      } else if (kind.kind == 8) {
        body.append("<td class=\"cl ar\">" + trimmed_fixed(row.value1, 4) + (row.unit1 ? row.unit1 : "") +
                    "</td><td class=\"cl ar\">" + trimmed_fixed(row.value2, 4) + (row.unit2 ? row.unit2 : ""));
      } else {
        percent_bar_cell(body, row.value1, row.unit1, row.percent);
      }
      body.append("</td></tr>\r\n");
    }
  }
  body.append("</table>\r\n");
}
