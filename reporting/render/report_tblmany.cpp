/*
 * Draws a table with one row per monitor of a data source and a closing row of totals. parse()
 * reads the columns and registers the properties that render() later looks up by index. render()
 * orders the monitors by the sort column, cuts them to the top count and writes them to the job's
 * body, merging the cells it shows into running totals for the footer. A column's kind steers
 * these steps: 0 is a measured value, 1 a duration held in the cell's count, 2 a state icon, and
 * other kinds a property's text.
 */
#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "base/xml.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/statistic_kinds.h"
#include "reporting/data/value_scaling.h"
#include "reporting/render/report_package.h"
#include "reporting/render/report_table_cells.h"

namespace {

// A column's total in the totals row: durations (weights, uptime, downtime) are summed, as the
// coverage of several monitors adds up; other values are averaged, weighted by their tests. In 64
// bits: a month of many monitors holds more seconds than 32 bits count.
struct column_total {
  double value = 0;  // the weighted average
  double sum = 0;    // the sum of the rows' values
  uint64_t count = 0;
  void merge(const grid_cell& c) {
    // An empty cell carries no weight, and two empty ones would make the division below 0 / 0.
    // Otherwise 10 tests averaging 20 merged with 30 tests averaging 40 give 0.25 * 20 + 0.75 * 40
    // = 35, with sum 60 and count 40.
    if (c.count == 0) return;
    const double ct = static_cast<double>(count), cs = c.count, all = ct + cs;
    value = ct / all * value + cs / all * c.value;
    sum += c.value;
    count += c.count;
  }
};

// Whether the column's values are durations (scale_single_value's answer does not depend on the cell).
bool duration_column(const report_table_column& c) {
  double out = 0, largest = 0;
  const char* unit = nullptr;
  return c.kind == 1 || (c.dataspec && scale_single_value(c.dataspec, out, grid_cell{}, unit, largest));
}

// A monitor's kind as the property answer gives it (0 when unknown).
uint32_t monitor_type(const report_data_context* ctx, int64_t id, int property) {
  if (!ctx || property < 0) return 0;
  const char* t = report_property_text(*ctx, id, property);
  return t ? static_cast<uint32_t>(std::strtoul(t, nullptr, 10)) : 0;
}

// Orders states for sorting, ignoring case. Unknown and empty texts get 5, so in ascending order
// they come after the good states. The ranks also index the icon arrays in render(), which must
// grow if a rank above 5 is added.
int state_rank(const std::string& s) {
  if (strcasecmp(s.c_str(), "up") == 0 || strcasecmp(s.c_str(), "listening") == 0) return 4;
  if (strcasecmp(s.c_str(), "warn") == 0) return 3;
  if (strcasecmp(s.c_str(), "down") == 0) return 2;
  if (strcasecmp(s.c_str(), "lost") == 0) return 1;
  return 5;
}

// Picks by rank, not by text, so up and listening share an icon and render() can keep one package
// part per rank.
const char* state_icon(const std::string& s) {
  switch (state_rank(s)) {
    case 4: return "/cfg/v8/icon_led_green.png";
    case 3: return "/cfg/v8/icon_led_amber.png";
    case 2: return "/cfg/v8/icon_led_red.png";
    case 1: return "/cfg/v8/icon_led_dark_red.png";
    default: return "/cfg/v8/icon_led_blue.png";
  }
}

// The result is the first cell of row 0, the monitor's total over the whole timespan. Null means
// that the column has no valid request, the request has no proxy, or the proxy has no grid for
// this monitor.
const grid_cell* summary_of(const report_job& job, const report_table_column& c, int64_t id) {
  if (c.request < 0 || static_cast<size_t>(c.request) >= job.requests.size()) return nullptr;
  const kx8_rpt_data_proxy* proxy = job.requests[static_cast<size_t>(c.request)].proxy;
  const metric_grid* g = proxy ? proxy->find_grid(id) : nullptr;
  return g ? g->row(0) : nullptr;
}

// A property text: missing object or answer "", an answer item without text "??".
std::string property_text(const report_data_context* ctx, int64_t id, int property) {
  if (!ctx || property < 0) return {};
  const char* t = report_property_text(*ctx, id, property);
  return t ? t : "";
}

std::string state_text(const report_data_context* ctx, int64_t id, int property) {
  if (!ctx || property < 0) return {};
  auto it = ctx->answer_of.find(id);
  if (it == ctx->answer_of.end() || !it->second) return {};
  const char* t = report_property_text(*ctx, id, property);
  return t ? t : "??";
}

// True for icon columns and for text columns that show the monitor's state, so that both sort by
// rank instead of alphabetically. The index is checked against the context's property list before
// it is used.
bool is_state_property(const report_data_context* ctx, const report_table_column& c) {
  if (c.kind == 2) return true;
  if (c.kind != 3 || !ctx || c.property < 0 || static_cast<size_t>(c.property) >= ctx->properties.size()) return false;
  const report_property& p = ctx->properties[static_cast<size_t>(c.property)];
  return strcasecmp(p.path.c_str(), "mon.state.text") == 0 && strcasecmp(p.source.c_str(), "p") == 0;
}

}  // namespace

bool kx8_rpt_cell_tblmany::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!r) return false;
  timespan = cell_timespan_attr(r->job, items);
  if (!kx8_rpt_cell_tbl::parse(items, r, default_width)) return false;
  // An absent or empty sortasc keeps the default direction; TRUE or 1 sorts ascending and other
  // text, such as no, descending.
  const char* asc = xml_value_text(items, "sortasc");
  if (asc && *asc) ascending = strcasecmp(asc, "true") == 0 || asc[0] == '1';
  top = cell_int_attr(items, "top", 50, 1, 10000);
  parse_table_columns(*this, items, false, columns, &sort_column, xml_value_text(items, "sortcol"));
  if (columns.empty()) return false;
  // Both must be requested during parsing, because render() reads answers that have been fetched
  // by then: name breaks ties in the sort, and typeid decides whether a statistic fits the
  // monitor.
  if (r->job.data) {
    name_property = register_property(*r->job.data, "name", "p");
    request_property(*r->job.data, name_property, source);
    type_property = register_property(*r->job.data, "typeid", "p");
    request_property(*r->job.data, type_property, source);
  }
  apply_edge_classes(columns);
  write_table_cell_css(*this, "many");
  return true;
}

void kx8_rpt_cell_tblmany::render() {
  if (!source || !render_) return;
  report_render& r = *render_;
  const report_data_context* ctx = r.job.data;
  std::vector<int64_t> ids;
  if (ctx) source->resolve_monitors(*ctx, ids, false);
  // A sortcol that names no column keeps the data source's order and every monitor.
  const size_t sc = static_cast<size_t>(std::max(sort_column, 0));
  if (sort_column >= 0 && sc < columns.size()) {
    const report_table_column& col = columns[sc];
    struct keyed {
      int64_t id;
      grid_cell cell;
      int rank;
      std::string text, name;
    };
    const int name_index = name_property;
    std::vector<keyed> keys;
    keys.reserve(ids.size());
    const bool state = is_state_property(ctx, col);
    for (int64_t id : ids) {
      keyed k{id, {}, 0, {}, property_text(ctx, id, name_index)};
      if (col.kind <= 1) {
        if (const grid_cell* c = summary_of(r.job, col, id)) k.cell = *c;
      } else if (state) {
        k.rank = state_rank(state_text(ctx, id, col.property));
      } else {
        k.text = property_text(ctx, id, col.property);
      }
      keys.push_back(std::move(k));
    }
    const bool asc = ascending;
    const int kind = state ? 2 : col.kind;
    // The direction applies to the column's own value. Ties on a measured value put the smaller
    // count first, and remaining ties go by name from A to Z, in both directions. Monitors equal
    // in all of these keep the data source's order, because the sort is stable.
    std::stable_sort(keys.begin(), keys.end(), [&](const keyed& a, const keyed& b) {
      int c = 0;
      if (kind == 0) {
        if (a.cell.value != b.cell.value)
          c = (a.cell.value < b.cell.value) == asc ? -1 : 1;
        else if (a.cell.count != b.cell.count)
          c = a.cell.count < b.cell.count ? -1 : 1;
      } else if (kind == 1) {
        if (a.cell.count != b.cell.count) c = (a.cell.count < b.cell.count) == asc ? -1 : 1;
      } else if (kind == 2) {
        if (a.rank != b.rank) c = (a.rank < b.rank) == asc ? -1 : 1;
      } else {
        c = strcasecmp(a.text.c_str(), b.text.c_str());
        if (!asc) c = -c;
      }
      if (c == 0) c = strcasecmp(a.name.c_str(), b.name.c_str());
      return c < 0;
    });
    ids.clear();
    // The cut comes after the sort, so with top 10 and descending order the ten largest values
    // remain.
    for (size_t i = 0; i < keys.size() && i < static_cast<size_t>(top); ++i) ids.push_back(keys[i].id);
  }

  MemQ& body = r.job.body;
  table_frame_open(*this, body);
  body.append("\">\r\n<tr class=chrome>");
  for (const report_table_column& c : columns) {
    table_width_cell(body, c);
    if (c.kind != 2) body.append("\r\n");
  }
  body.append("</tr>\r\n");
  table_title_block(*this, body, static_cast<int>(columns.size()), 0, nullptr);
  body.append("<tr class=hdr>");
  for (const report_table_column& c : columns) {
    body.append("<th");
    if (!c.align.empty()) body.append(" class=\"" + c.align + "\"");
    if (c.kind == 2) {
      body.append(">&nbsp;</th>\r\n");
      continue;
    }
    body.append(">");
    if (c.name.empty())
      body.append("&nbsp;");
    else
      xml_escape_text(body, c.name.c_str(), static_cast<ptrdiff_t>(c.name.size()));
    body.append("</th>\r\n");
  }
  body.append("</tr>\r\n");

  std::vector<column_total> totals(columns.size());
  // Indexed by rank 1 to 5, slot 0 unused. icon_tried is set even when adding the file yields no
  // part, so a missing icon is tried once per rank and not again for each row.
  std::string icon_part[6];
  bool icon_tried[6] = {};
  uint32_t row = 0;
  for (int64_t id : ids) {
    table_row_open(body, row++);
    const uint32_t type = monitor_type(ctx, id, type_property);
    for (size_t i = 0; i < columns.size(); ++i) {
      const report_table_column& c = columns[i];
      // Content starts inside the cell's open td tag: it may begin with attributes and must bring
      // the closing > itself.
      std::string content;
      bool has = false;
      if (c.kind == 0 || c.kind == 1) {
        const grid_cell* cell = summary_of(r.job, c, id);
        // A statistic this kind of monitor does not measure (a drive's free space in the free
        // memory column) is no data, and stays out of the column's total.
        const bool fits = c.dataspec && dataspec_fits_monitor_type(c.dataspec->kind, type);
        // A duration of 0 is a real answer and is shown, whereas a value with no tests behind it
        // is left as no data.
        if (cell && fits && (c.kind == 1 || cell->count)) {
          content = c.kind == 0 ? table_value_content(c.dataspec, *cell) : table_duration_content(cell->count);
          has = true;
          totals[i].merge(*cell);
        }
      } else if (c.kind == 2) {
        const std::string state = state_text(ctx, id, c.property);
        const int rank = state_rank(state);
        if (!icon_tried[rank]) {
          icon_tried[rank] = true;
          icon_part[rank] = add_file_part(r, state_icon(state));
        }
        has = true;
        if (icon_part[rank].empty()) {
          content = ">&nbsp;";
        } else {
          MemQ q;
          q.append("><img class=ico16 src=\"");
          xml_escape_attr(q, icon_part[rank].c_str());
          q.append("\" alt=\"");
          xml_escape_attr(q, state.c_str());
          q.append("\">");
          content = q.to_string();
        }
      } else {
        const std::string text = property_text(ctx, id, c.property);
        has = true;
        if (text.empty()) {
          content = ">&nbsp;";
        } else {
          MemQ q;
          q.append(">");
          xml_escape_text(q, text.c_str(), static_cast<ptrdiff_t>(text.size()));
          content = q.to_string();
        }
      }
      table_data_cell(body, c.align, has ? &content : nullptr);
    }
    body.append("</tr>\r\n");
  }

  // The label spans the columns before the first value or duration column: icon, name, value gives
  // first = 2 and a colspan of 2. Without such a column there is no totals row.
  size_t first = columns.size();
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].kind <= 1) {
      first = i;
      break;
    }
  if (first < columns.size()) {
    body.append("<tr class=\"ftr ");
    // row now equals the number of rows written, so the footer carries on the striping: after two
    // rows it is o, after three e.
    body.append(row % 2 == 0 ? "o" : "e");
    body.append("\">");
    // The label the row keeps says both; each cell's title says which it is.
    if (first > 0)
      body.append("<td class=cf colspan=" + std::to_string(first) +
                  " title=\"Durations are the sums of the rows, other values their averages\">Totals / Avgs</td>\r\n");
    for (size_t i = first; i < columns.size(); ++i) {
      const report_table_column& c = columns[i];
      const bool summed = duration_column(c);
      const char* const title = summed ? " title=\"Sum of the rows\"" : " title=\"Average of the rows\"";
      if (c.kind == 0) {
        std::string content;
        if (totals[i].count) {
          grid_cell t;
          t.value = summed ? totals[i].sum : totals[i].value;
          // The cell's count has 32 bits, so a larger total is held at the maximum instead of
          // wrapping to a small number.
          t.count = totals[i].count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(totals[i].count);
          content = title + table_value_content(c.dataspec, t);
        }
        table_data_cell(body, c.align, totals[i].count ? &content : nullptr);
      } else if (c.kind == 1) {
        std::string content = title + table_duration_content(totals[i].count);
        table_data_cell(body, c.align, c.dataspec ? &content : nullptr);
      } else {
        body.append("<td>&amp;</td>\r\n");
      }
    }
    body.append("</tr>\r\n");
  }
  body.append("</table>\r\n");
}
