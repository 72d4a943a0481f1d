#include <strings.h>

#include <algorithm>

#include "base/timezone.h"
#include "base/xml.h"
#include "reporting/charts/graph_image.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/value_scaling.h"
#include "reporting/render/report_builtin_cells.h"
#include "reporting/render/report_table_cells.h"
#include "reporting/store/store_helpers.h"

namespace {

// The properties every built-in cell asks for, and the label's, for its data source.
void register_builtin_properties(report_data_context& ctx, const builtin_kind& kind, const report_selection* source,
                                 int& typeid_property, int& stats_property, int& parent_property, int& label_property) {
  typeid_property = register_property(ctx, "typeid", "p");
  stats_property = register_property(ctx, "stats/enabled", "x");
  parent_property = register_property(ctx, "mon.parent.name", "p");
  label_property = register_property(ctx, kind.label_path, kind.label_source);
  for (int p : {typeid_property, stats_property, parent_property, label_property}) request_property(ctx, p, source);
}

const metric_grid* grid_of(const report_job& job, int32_t request, int64_t id) {
  if (request < 0 || static_cast<size_t>(request) >= job.requests.size()) return nullptr;
  const kx8_rpt_data_proxy* proxy = job.requests[static_cast<size_t>(request)].proxy;
  const metric_grid* g = proxy ? proxy->find_grid(id) : nullptr;
  return g && g->rows != 0 && !g->cells.empty() ? g : nullptr;
}

std::string render_for(const report_data_context& ctx, const std::optional<compiled_title>& t, int64_t id,
                       const tz_calendar* calendar) {
  if (!t) return {};
  const auto u = static_cast<uint64_t>(id);
  return render_title_template(ctx, &*t, static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32), calendar);
}

void escaped(MemQ& q, const std::string& s) { xml_escape_text(q, s.c_str(), static_cast<ptrdiff_t>(s.size())); }

struct device_row {
  int64_t id = 0;
  std::vector<grid_cell> rx, tx;
  std::vector<double> rx_values, tx_values;
  const char* rx_unit = nullptr;
  const char* tx_unit = nullptr;
  double rx_max = 0, tx_max = 0;
  std::string label;
};

}  // namespace

bool builtin_register_properties(report_render& r, const builtin_kind& kind, const report_selection* source,
                                 int& typeid_property, int& stats_property, int& parent_property, int& label_property) {
  if (!r.job.data) return false;
  register_builtin_properties(*r.job.data, kind, source, typeid_property, stats_property, parent_property,
                              label_property);
  return true;
}

report_selection* builtin_choose(report_render& r, const report_selection* source, int typeid_property,
                                 int stats_property, int type_filter) {
  MemQ q;
  for (int64_t id : builtin_chosen_monitors(r, source, typeid_property, stats_property, type_filter)) q.append(&id, 8);
  return add_ad_hoc_datasource(r.job, q);
}

bool kx8_rpt_cell_builtin_d::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!r) return false;
  report_job& job = r->job;
  kind = builtin_kind_of(xml_value_text(items, "dataspec"));
  // The kind names the statistics; the chart base takes them as given.
  dataspec = find_or_add_dataspec(job, kind.spec1, 1);
  if (kind.spec2) dataspec2 = find_or_add_dataspec(job, kind.spec2, 1);
  if (!kx8_rpt_cell_graph::parse(items, r, default_width)) return false;
  if (!timespan || !source || !job.data) return false;
  builtin_register_properties(*r, kind, source, typeid_property, stats_property, parent_property, label_property);
  label = compile_title_template(*job.data, kind.label_template, r->now, timespan, source);
  if (!chart_timespan_in_calendar(*timespan)) return false;
  load_graph_palette(*this, "graphs/many");
  if (dataspec2) palette_series_colours(r->palette, "graphs/bw", dataspec2, transmit, transmit_border);
  if (look.inner_width() - look.y_axis_width < 6) return false;
  look.height = std::max(look.height, look.pad_top + 40 + look.pad_bottom);
  write_graph_cell_css(*this, "graphs/many");
  return true;
}

void kx8_rpt_cell_builtin_d::request_data() {
  if (!render_) return;
  chosen = builtin_choose(*render_, source, typeid_property, stats_property, kind.type_filter);
  const int buckets = (look.inner_width() - look.y_axis_width - 2) / 3;
  request = add_data_request(render_->job, chosen, dataspec, timespan, static_cast<uint32_t>(std::max(buckets, 1)));
  if (dataspec2)
    request2 = add_data_request(render_->job, chosen, dataspec2, timespan, static_cast<uint32_t>(std::max(buckets, 1)));
}

void kx8_rpt_cell_builtin_d::render() {
  if (!chosen || !render_ || !render_->job.data) return;
  report_render& r = *render_;
  const report_data_context& ctx = *r.job.data;
  std::vector<int64_t> ids;
  chosen->resolve_monitors(ctx, ids, false);
  std::vector<device_row> rows;
  double common = 0;
  auto widen = [&](const std::vector<grid_cell>& cells) {
    for (const grid_cell& c : cells)
      if (c.count != 0) common = std::max(common, c.value);
  };
  for (int64_t id : ids) {
    const metric_grid* g = grid_of(r.job, request, id);
    if (!g) continue;
    device_row row;
    row.id = id;
    row.rx.assign(g->row(0), g->row(0) + g->buckets + 1);
    if (dataspec2)
      if (const metric_grid* t = grid_of(r.job, request2, id)) row.tx.assign(t->row(0), t->row(0) + t->buckets + 1);
    widen(row.rx);
    widen(row.tx);
    rows.push_back(std::move(row));
  }
  tz_calendar cal{};
  const tz_calendar* calendar = tz_select(cal, timespan->zone) ? &cal : nullptr;
  double scale_max = 0;
  for (device_row& row : rows) {
    row.label = render_for(ctx, label, row.id, calendar);
    row.rx_values.assign(row.rx.size(), 0.0);
    scale_values(dataspec, row.rx_values.data(), row.rx.data(), row.rx.size(), row.rx_unit, row.rx_max, &common);
    kxchart::blank_buckets_without_data(row.rx.data(), row.rx_values.data(), row.rx.size());
    if (!row.tx.empty()) {
      row.tx_values.assign(row.tx.size(), 0.0);
      scale_values(dataspec2, row.tx_values.data(), row.tx.data(), row.tx.size(), row.tx_unit, row.tx_max, &common);
      kxchart::blank_buckets_without_data(row.tx.data(), row.tx_values.data(), row.tx.size());
    }
    scale_max = std::max(scale_max, row.rx_max);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const device_row& a, const device_row& b) {
    return strcasecmp(a.label.c_str(), b.label.c_str()) < 0;
  });

  MemQ& body = r.job.body;
  const int w = look.inner_width();
  body.append("<div class=break><hr /></div><table cellspacing=0 cellpadding=0 id=cell" + std::to_string(cell_number) +
              " class=graph width=" + std::to_string(w) + " style=\"table-layout: fixed;");
  if (look.edge_shown()) {
    body.append(" border: 1px solid #");
    append_colour(body, static_cast<uint32_t>(look.edge));
    body.append(";");
  }
  body.append("\">\r\n");
  if (look.show_title) {
    body.append("<tr><td><div class=title>\r\n");
    escaped(body, render_for(ctx, title, 0, calendar));
    bool sub2 = false, sub1 = false;
    auto block = [&](bool shown, const std::optional<compiled_title>& t, const char* cls, bool& written) {
      if (!shown) return;
      std::string s = render_for(ctx, t, 0, calendar);
      const size_t from = s.find_first_not_of(" \t");
      if (from == std::string::npos) return;
      body.append("<div class=");
      body.append_str(cls);
      body.append(">");
      escaped(body, s.substr(from));
      body.append("</div>\r\n");
      written = true;
    };
    block(look.show_subtitle2, subtitle2, "subtitle2", sub2);
    block(look.show_subtitle1, subtitle1, "subtitle", sub1);
    if (sub2 && !sub1) body.append("<div>&nbsp;</div>");
    body.append(" </div></td></tr>");
  }
  if (rows.empty()) {
    body.append("<tr class='first o'><td style='padding: 1.5em;'>No ");
    body.append_str(kind.word);
    body.append("Monitors were found for this Device with statistics enabled.</td></tr>\r\n");
  }
  report_chart_sink sink(r);
  report_chart_dataspec spec(dataspec);
  for (const device_row& row : rows) {
    const bool traffic = kind.kind == 8;
    body.append("<tr><td><div class=lbl2>");
    escaped(body, row.label);
    body.append("</div>");
    if (!traffic && row.rx[0].count == 0) {
      body.append("<div style='padding: 1.5em;'>No Statistics were recorded during this time selection.</div>"
                  "</td></tr>\r\n");
      continue;
    }
    const std::string unit = row.rx_unit ? row.rx_unit : "";
    std::string picture;
    if (!traffic) {
      picture = kxchart::render_series_chart(look, sink, &spec, static_cast<uint64_t>(row.id), &span,
                                             row.rx_values.data(), static_cast<int>(row.rx_values.size()),
                                             row.rx_unit ? &unit : nullptr, w - 2, scale_max);
    } else if (!row.tx.empty() && (row.rx[0].value != 0 || row.tx[0].value != 0)) {
      picture = kxchart::render_traffic_chart(
          look, sink, static_cast<uint64_t>(row.id), &span, {row.rx_values.data(), look.series, look.series_border},
          {row.tx_values.data(), transmit, transmit_border},
          static_cast<int>(std::min(row.rx_values.size(), row.tx_values.size())), row.rx_unit ? &unit : nullptr, w - 2);
    }
    body.append("<div class=avglbl2>");
    if (traffic) {
      body.append("In: " + trimmed_fixed(row.rx_values[0], 4) + unit + ", Out: ");
      // No transmit grid: nothing to average.
      body.append(row.tx_values.empty() ? std::string("--") : trimmed_fixed(row.tx_values[0], 4) + unit);
    } else {
      body.append("Avg: " + trimmed_fixed(row.rx_values[0], 4) + unit);
    }
    body.append(", Wgt: ");
    rptstore::append_duration_text(body, row.rx[0].count, nullptr);
    if (!picture.empty()) {
      body.append("</div><img src=\"");
      body.append(picture);
      body.append("\" alt=graph id=pa" + std::to_string(static_cast<int>(r.plot_areas.size()) - 1) + "></td></tr>\r\n");
    } else {
      body.append("</div><div style='padding: 1em;'>This interface experienced no traffic for the time selection."
                  "</div></td></tr>\r\n");
    }
  }
  body.append("</table>\r\n");
}
