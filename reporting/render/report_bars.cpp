#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "base/timezone.h"
#include "base/xml.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/value_scaling.h"
#include "reporting/render/report_builtin_cells.h"
#include "reporting/render/report_table_cells.h"

builtin_kind builtin_kind_of(const char* dataspec) {
  const char* d = dataspec ? dataspec : "";
  auto starts = [&](const char* p) { return strncasecmp(d, p, strlen(p)) == 0; };
  builtin_kind k;
  auto label = [&](const char* tpl, const char* path, const char* source, const char* caption) {
    k.label_template = tpl;
    k.label_path = path;
    k.label_source = source;
    k.label_caption = caption;
  };
  auto set = [&](int kind, const char* s1, const char* s2, const char* caption, int filter, const char* word) {
    k.kind = kind;
    k.spec1 = s1;
    k.spec2 = s2;
    k.caption = caption;
    k.type_filter = filter;
    k.word = word;
  };
  if (strcasecmp(d, "rtt") == 0) {
    set(5, "rtt", nullptr, "Response Time", -1, "");
  } else if (strcasecmp(d, "rtt-ping") == 0) {
    set(7, "rtt", nullptr, "Response Time", 16, "PING ");
  } else if (strcasecmp(d, "avail-ping") == 0) {
    set(6, "avail", nullptr, "Availability", 16, "PING ");
  } else if (strcasecmp(d, "uptime") == 0 || strcasecmp(d, "downtime") == 0) {
    set(4, "downtime", nullptr, "Downtime", -1, "");
  } else if (starts("drive")) {
    set(0, "driveused_p", nullptr, "Percent Full", 200, "Drive Space ");
  } else if (starts("mem")) {
    set(1, "memused_p", nullptr, "Percent Used", 35, "Memory ");
  } else if (starts("cpu")) {
    set(2, "cpuload", nullptr, "CPU Load", 36, "CPU ");
  } else if (starts("bw_")) {
    set(8, "bw_in", "bw_out", "Receive", 37, "Bandwidth ");
  }
  if (k.kind <= 2) label("%monitor[nv/instance/desc]%", "nv/instance/desc", "x", "Description");
  if (k.kind == 8) label("%monitor[nv/instance/desc]%", "nv/instance/desc", "x", "Interface");
  if (k.kind == 6 || k.kind == 7) label("%monitoraddr%", "mon.addr.descshort", "p", "Address");
  return k;
}

std::vector<int64_t> builtin_chosen_monitors(const report_render& r, const report_selection* source,
                                             int typeid_property, int stats_property, int type_filter) {
  std::vector<int64_t> kept;
  const report_data_context* ctx = r.job.data;
  if (!ctx || !source) return kept;
  std::vector<int64_t> ids;
  source->resolve_monitors(*ctx, ids, false);
  for (int64_t id : ids) {
    if (!ctx->answer_of.count(id)) continue;
    const char* type = report_property_text(*ctx, id, typeid_property);
    const char* stats = report_property_text(*ctx, id, stats_property);
    if (!type || !*type || strcasecmp(stats ? stats : "", "true") != 0) continue;
    if (type_filter != -1 && std::strtol(type, nullptr, 10) != type_filter) continue;
    kept.push_back(id);
  }
  return kept;
}

void percent_bar_cell(MemQ& body, double value, const char* unit, double percent) {
  body.append("<td class=\"cl\"><div style=\"float: right;\">");
  body.append(trimmed_fixed(value, 4));
  if (unit) body.append_str(unit);
  percent_bar_tail(body, percent);
}

void percent_bar_tail(MemQ& body, double percent) {
  body.append("</div><div class=percbar><div style=\"width: ");
  body.append(trimmed_fixed(percent, 2));
  body.append("%;\"><!-- --></div></div>");
}

void percent_bar_style(kx8_rpt_cell_tbl& cell, const report_dataspec* spec) {
  report_render* r = cell.render_;
  if (!r) return;
  if (r->palette) {
    kxchart::chart_colour fill = 0x600000aa, border = 0x60000080;
    palette_series_colours(r->palette, "bars", spec, fill, border);
    MemQ& s = r->job.style;
    s.append("#cell" + std::to_string(cell.cell_number) + " div.percbar div { background-color: #");
    append_colour(s, static_cast<uint32_t>(fill));
    s.append("; border: 1px solid #");
    append_colour(s, static_cast<uint32_t>(border));
    s.append("; }\r\n");
  }
  r->percent_bars = true;
}

bool kx8_rpt_cell_bars::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!r) return false;
  timespan = cell_timespan_attr(r->job, items);
  if (!kx8_rpt_cell_tbl::parse(items, r, default_width)) return false;
  if (!dataspec) {
    const char* kind = xml_value_text(items, "dataspec");
    dataspec = find_or_add_dataspec(r->job, kind && *kind ? kind : "avail", 1);
  }
  if (!timespan || !source || !dataspec) return false;
  if (r->job.data) {
    const char* l = xml_value_text(items, "lblformat");
    label = compile_title_template(*r->job.data, l ? l : "%monitorname%", r->now, timespan, source);
  }
  cell_flag_attr(items, "sortasc", ascending);
  cell_flag_attr(items, "shownostat", show_without_statistics);
  top = cell_int_attr(items, "top", 25, 1, 10000);
  cell_flag_attr(items, "samescale", same_scale);
  cell_flag_attr(items, "sameunit", same_unit);
  if (same_scale) same_unit = true;
  if (!chart_timespan_in_calendar(*timespan)) return false;
  write_table_cell_css(*this, "bars");
  percent_bar_style(*this, dataspec);
  request = add_data_request(r->job, source, dataspec, timespan, 1);
  return true;
}

namespace {

struct bar_row {
  int64_t id;
  uint32_t count;
  std::string label;
  double value;
  double percent = 0;
  const char* unit = nullptr;
};

}  // namespace

void kx8_rpt_cell_bars::render() {
  if (!source || !render_ || !render_->job.data) return;
  report_render& r = *render_;
  const report_data_context& ctx = *r.job.data;
  std::vector<int64_t> ids;
  source->resolve_monitors(ctx, ids, false);
  const kx8_rpt_data_proxy* proxy =
      request >= 0 && static_cast<size_t>(request) < r.job.requests.size() ? r.job.requests[size_t(request)].proxy
                                                                            : nullptr;
  std::vector<bar_row> rows;
  double largest = 0;
  for (int64_t id : ids) {
    const metric_grid* g = proxy ? proxy->find_grid(id) : nullptr;
    if (!g || g->rows == 0 || g->cells.empty()) continue;
    const grid_cell& c0 = g->row(0)[0];
    if (!show_without_statistics && c0.count == 0) continue;
    rows.push_back({id, c0.count, {}, c0.value});
    if (c0.count != 0) largest = std::max(largest, c0.value);
  }
  if (rows.empty()) return;
  tz_calendar cal{};
  const tz_calendar* calendar = tz_select(cal, timespan->zone) ? &cal : nullptr;
  if (largest == 0) largest = 1.0;
  for (bar_row& row : rows) {
    row.percent = row.value / largest * 100;
    if (label) {
      const auto u = static_cast<uint64_t>(row.id);
      row.label = render_title_template(ctx, &*label, static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32), calendar);
    }
    const grid_cell one{row.value, row.count, 0};
    double shown = 0, max = 0;
    scale_values(dataspec, &shown, &one, 1, row.unit, max, same_unit ? &largest : nullptr);
    row.value = shown;
  }
  const bool asc = ascending;
  std::sort(rows.begin(), rows.end(), [asc](const bar_row& a, const bar_row& b) {
    if ((a.count != 0) != (b.count != 0)) return a.count != 0;
    if (a.count == 0) return false;
    if (a.value != b.value) return asc ? a.value < b.value : a.value > b.value;
    if (a.count != b.count) return asc ? a.count < b.count : a.count > b.count;
    return strcasecmp(a.label.c_str(), b.label.c_str()) < 0;
  });
  MemQ& body = r.job.body;
  const bool edge = (edge_colour >> 24) != 0xff;
  body.append("<div class=break><hr /></div><table cellspacing=0 cellpadding=0 id=cell");
  body.append(std::to_string(cell_number) + " class=tbl width=" +
              std::to_string(static_cast<int64_t>(width) - (edge ? 4 : 0)) + " style=\"table-layout: fixed;");
  if (edge) {
    body.append(" border: 1px solid #");
    append_colour(body, edge_colour);
    body.append(";");
  }
  body.append("\">\r\n<tr class=chrome><th style=\"width: 22em;\"></th><th></th></tr>\r\n");
  table_title_block(*this, body, 2, 0, nullptr);
  for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(top); ++i) {
    table_row_open(body, static_cast<uint32_t>(i));
    body.append("<td class=\"al cf\">");
    xml_escape_text(body, rows[i].label.c_str(), static_cast<ptrdiff_t>(rows[i].label.size()));
    body.append("</td>");
    percent_bar_cell(body, rows[i].value, rows[i].unit, rows[i].percent);
    body.append("</td></tr>\r\n");
  }
  body.append("</table>\r\n");
}
