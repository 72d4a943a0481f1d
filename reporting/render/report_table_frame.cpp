/*
 * Supplies the building blocks from which the statistics tables are made. While a cell is parsed,
 * parse_table_columns turns the "cols" element into column records and registers the data each one
 * needs; apply_edge_classes then adjusts their alignment classes. While the page renders, the
 * other functions append markup to the body or return cell content. Several pieces are
 * deliberately open-ended: the frame stops inside a style attribute, and cell content brings the
 * ">" that ends its own tag.
 */
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "base/strutil.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/value_scaling.h"
#include "reporting/render/report_table_cells.h"
#include "reporting/store/store_helpers.h"

std::string trimmed_fixed(double value, int decimals) {
  char buf[40];
  // A value that cannot be formatted is shown as "0" and not as an empty cell.
  if (!format_fixed(buf, 30, value, decimals)) return "0";
  const char* b = buf;
  while (*b == ' ') ++b;
  std::string s(b);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

namespace {

// An empty string counts as blank too, since nothing is found in it.
bool only_blanks(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string render_for(const kx8_rpt_cell_tbl& cell, const std::optional<compiled_title>& t, int64_t id,
                       const tz_calendar* calendar) {
  if (!t || !cell.render_ || !cell.render_->job.data) return {};
  // The template takes the id as two 32-bit halves, low half first: 0x100000002 is passed as 2 and
  // 1.
  auto u = static_cast<uint64_t>(id);
  return render_title_template(*cell.render_->job.data, &*t, static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32),
                               calendar);
}

}  // namespace

void table_width_cell(MemQ& body, const report_table_column& c) {
  if (c.kind == 2) {
    body.append("<th class=ico></th>");
    return;
  }
  if (c.width_em <= 0) {
    body.append("<th></th>");
    return;
  }
  std::string w = trimmed_fixed(c.width_em, 2);
  // Drops a fraction of exactly ".00", so "12.00" is written as 12em. The length test makes sure
  // something is left in front of it.
  if (w.size() > 3 && w.compare(w.size() - 3, 3, ".00") == 0) w.resize(w.size() - 3);
  body.append("<th style=\"width: " + w + "em;\"></th>");
}

void table_frame_open(const kx8_rpt_cell_tbl& cell, MemQ& body) {
  // A top byte of 0xff in the edge colour means no border; the default 0xdddddd has 0 there and
  // draws one. The border takes one pixel on each side, so a cell 600 wide gets a table width of
  // 598.
  const bool edge = (cell.edge_colour >> 24) != 0xff;
  body.append("<div class=break><hr /></div><table cellspacing=0 cellpadding=0 id=cell");
  body.append(std::to_string(cell.cell_number));
  body.append(" class=tbl width=");
  body.append(std::to_string(edge ? static_cast<int64_t>(cell.width) - 2 : static_cast<int64_t>(cell.width)));
  body.append(" style=\"table-layout: fixed;");
  if (edge) {
    body.append(" border: 1px solid #");
    append_colour(body, cell.edge_colour);
    body.append(";");
  }
}

void table_title_block(const kx8_rpt_cell_tbl& cell, MemQ& body, int columns, int64_t id, const tz_calendar* calendar) {
  if (!cell.show_title) return;
  body.append("<tr class=chrome><th colspan=" + std::to_string(columns) + "><div class=title>\r\n");
  std::string t = render_for(cell, cell.title, id, calendar);
  xml_escape_text(body, t.c_str(), static_cast<ptrdiff_t>(t.size()));
  bool sub2 = false, sub1 = false;
  // The second subtitle goes first because its style floats it to the right; that way the first
  // subtitle can sit on the same line.
  if (cell.show_subtitle2) {
    std::string s = render_for(cell, cell.subtitle2, id, calendar);
    if (!only_blanks(s)) {
      body.append("<div class=subtitle2>");
      xml_escape_text(body, s.c_str(), static_cast<ptrdiff_t>(s.size()));
      body.append("</div>\r\n");
      sub2 = true;
    }
  }
  if (cell.show_subtitle1) {
    std::string s = render_for(cell, cell.subtitle1, id, calendar);
    if (!only_blanks(s)) {
      body.append("<div class=subtitle>");
      xml_escape_text(body, s.c_str(), static_cast<ptrdiff_t>(s.size()));
      body.append("</div>\r\n");
      sub1 = true;
    }
  }
  // A floated subtitle alone takes up no line of its own, so a blank line stands in for the
  // missing first subtitle.
  if (sub2 && !sub1) body.append("<div>&nbsp;</div>");
  body.append("</div></th></tr>\r\n");
}

void table_row_open(MemQ& body, uint32_t row) {
  body.append("<tr class=\"");
  // Row 0 becomes "first o" and row 1 "e". The style sheet removes the top border of the "first"
  // row.
  if (row == 0) body.append("first ");
  body.append(row % 2 == 0 ? "o" : "e");
  body.append("\">");
}

std::string table_value_content(const report_dataspec* dataspec, const grid_cell& cell) {
  double out = 0, largest = 0;
  const char* unit = nullptr;
  // A true result means that the value is a duration in seconds; otherwise it is printed with four
  // decimals and its unit, if there is one.
  if (scale_single_value(dataspec, out, cell, unit, largest)) {
    MemQ q;
    // Negative values become 0 before the cast, since converting a negative double to an unsigned
    // type is undefined.
    rptstore::append_duration_text(q, out > 0 ? static_cast<uint64_t>(out) : 0, ">");
    return q.to_string();
  }
  return ">" + trimmed_fixed(out, 4) + (unit ? unit : "");
}

std::string table_duration_content(uint64_t seconds) {
  MemQ q;
  rptstore::append_duration_text(q, seconds, ">");
  return q.to_string();
}

// The "<td" tag is left open on purpose: `content` has to start with ">", or with further
// attributes and then ">", as the "No Data Available" text does.
void table_data_cell(MemQ& body, const std::string& align, const std::string* content) {
  body.append("<td");
  if (!align.empty()) body.append(" class=\"" + align + "\"");
  body.append(content ? *content : std::string(" title=\"No Data Available\">--"));
  body.append("</td>\r\n");
}

// cell.render_ must be set. A column that lacks its type, timespan, data spec or property path is
// skipped without an error, so `out` can be shorter than the list in the template.
void parse_table_columns(kx8_rpt_cell_tbl& cell, const xml_obj* items, bool one_monitor,
                         std::vector<report_table_column>& out, int32_t* sort_column, const char* sort_subid) {
  report_render& r = *cell.render_;
  report_job& job = r.job;
  const xml_obj* cols = xml_find_child(items, "cols");
  if (!cols) return;
  for (const xml_item* it = cols->first; it; it = it->next) {
    if (!it->is_element()) continue;
    const xml_obj* c = it->child;
    const char* type = xml_value_text(c, "type");
    if (!type) continue;
    report_table_column col;
    if (strcasecmp(type, "value") == 0 || strcasecmp(type, "weight") == 0) {
      col.kind = strcasecmp(type, "value") == 0 ? 0 : 1;
      const report_timespan* ts = one_monitor ? cell.timespan : cell_timespan_attr(job, c);
      if (!ts) continue;
      const char* kind = xml_value_text(c, "dataspec");
      // A missing or empty "dataspec" attribute means "avail".
      col.dataspec = find_or_add_dataspec(job, kind && *kind ? kind : "avail", 1);
      if (!col.dataspec) continue;
      col.request = one_monitor ? add_data_request_auto(job, cell.source, col.dataspec, ts->start, ts->end, ts->zone)
                                : add_data_request(job, cell.source, col.dataspec, ts, 1);
    } else if (one_monitor) {
      continue;
    } else if (strcasecmp(type, "icon") == 0) {
      col.kind = 2;
      if (job.data) col.property = register_property(*job.data, "mon.state.text", "p");
    } else {
      // Maps each type letter to the attribute that holds its path, the source passed to
      // register_property and the column kind. A known type with an empty path leaves `taken`
      // false, and the column is dropped.
      static const struct {
        const char* type;
        const char* item;
        const char* source;
        int kind;
      } props[] = {{"p", "prop", "p", 3}, {"x", "path", "x", 4}, {"t", "tag", "t", 5}};
      bool taken = false;
      for (const auto& p : props) {
        if (strcasecmp(type, p.type) != 0) continue;
        const char* path = xml_value_text(c, p.item);
        if (path && *path) {
          col.kind = p.kind;
          col.property = job.data ? register_property(*job.data, path, p.source) : -1;
          taken = true;
        }
        break;
      }
      if (!taken) continue;
    }
    // Registering a property only gives its index; this call asks for its values for the cell's
    // monitors. Without a data context the index stays -1 and nothing is requested.
    if (col.kind >= 2 && job.data) request_property(*job.data, col.property, cell.source);
    const char* name = xml_value_text(c, "name");
    col.name = name ? name : "";
    const char* width = xml_value_text(c, "width");
    if (width && std::strcmp(width, "*") != 0) col.width_em = std::strtod(width, nullptr);
    // Negative widths and NaN, the one value unequal to itself, become 0, which means flexible.
    if (col.width_em < 0 || col.width_em != col.width_em) col.width_em = 0;
    if (const char* align = xml_value_text(c, "align")) {
      if (strcasecmp(align, "right") == 0)
        col.align = "ar";
      else if (strcasecmp(align, "center") == 0)
        col.align = "ac";
      else if (*align)
        col.align = "al";
    }
    // Comes after the alignment so that an icon column has "ico" whatever its "align" attribute
    // says.
    if (col.kind == 2) col.align = "ico";
    const char* subid = xml_value_text(c, "subid");
    // The index is the column's place in `out`, not in the template: if the first of three listed
    // columns was skipped, the third gets index 1.
    if (sort_column && sort_subid && subid && strcasecmp(subid, sort_subid) == 0)
      *sort_column = static_cast<int32_t>(out.size());
    out.push_back(std::move(col));
  }
}

// Expects the plain classes from parse_table_columns, as it compares whole strings. "cf" pads on
// the left and "cl" on the right, so a left-aligned first column gains "cf" and a right-aligned
// last one "cl". A single column is both first and last: with no alignment it gets both classes.
// Centred columns stay as they are.
void apply_edge_classes(std::vector<report_table_column>& columns) {
  if (columns.empty()) return;
  if (columns.size() == 1) {
    std::string& a = columns[0].align;
    if (columns[0].kind == 2) return;
    if (a.empty())
      a = "cf cl";
    else if (a == "ar")
      a = "ar cl";
    else if (a == "al")
      a = "al cf";
    return;
  }
  report_table_column& first = columns.front();
  if (first.kind != 2) {
    if (first.align.empty())
      first.align = "cf";
    else if (first.align == "al")
      first.align = "al cf";
  }
  report_table_column& last = columns.back();
  if (last.kind != 2) {
    if (last.align.empty())
      last.align = "cl";
    else if (last.align == "ar")
      last.align = "ar cl";
  }
}

// 0 stands for no monitor, whether the source, the render or the data context is absent or the
// source resolves to an empty list.
int64_t table_first_monitor(const kx8_rpt_cell_tbl& cell) {
  if (!cell.source || !cell.render_ || !cell.render_->job.data) return 0;
  std::vector<int64_t> ids;
  cell.source->resolve_monitors(*cell.render_->job.data, ids, false);
  return ids.empty() ? 0 : ids.front();
}
