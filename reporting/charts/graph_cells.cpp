/*
 * Turns resolved monitor data into chart cells: HTML in the report's page body and, for the single
 * and bandwidth kinds, an entry in the cell script. The render functions check their inputs, have
 * the picture drawn and then write markup around the picture's name. Drawing comes first because
 * an empty name means no picture to show, and because it registers the plot area whose index the
 * image tag carries. Item 0 of a grid row holds the whole-range value and count behind the
 * averages; the buckets start at 1.
 */
#include "reporting/charts/graph_cells.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/memq.h"
#include "base/strutil.h"
#include "base/xml.h"
#include "reporting/charts/js_string.h"
#include "reporting/store/store_helpers.h"

namespace kxchart {

namespace {

void put(MemQ& q, const char* text) { q.append_str(text); }
void put(MemQ& q, const std::string& text) { q.append(text); }
void put_int(MemQ& q, long long v) { q.append(std::to_string(v)); }
void put_uint(MemQ& q, unsigned long long v) { q.append(std::to_string(v)); }

// Keeps the low 24 bits, so a top byte never reaches the style text: 0x600000aa gives 0000aa. Six
// digits and the terminator fit the 8 bytes.
void put_hex_colour(MemQ& q, chart_colour c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06x", static_cast<uint32_t>(c) & 0xFFFFFFu);
  q.append_str(buf);
}

void put_escaped(MemQ& q, const std::string& text) { xml_escape_text(q, text.c_str(), static_cast<ptrdiff_t>(text.size())); }

// Leading spaces and tabs of a subtitle are not shown.
std::string without_leading_blanks(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Answers whether a block was written, which title_inside needs for its filler line. A text of
// nothing but spaces and tabs counts as absent. css_class goes out unescaped, so it has to be a
// plain literal, as in the two calls below.
bool subtitle_block(MemQ& q, bool shown, const std::optional<std::string>& text, const char* css_class) {
  if (!shown || !text) return false;
  const std::string rest = without_leading_blanks(*text);
  if (rest.empty()) return false;
  put(q, "<div class=");
  put(q, css_class);
  put(q, ">");
  put_escaped(q, rest);
  put(q, "</div>\r\n");
  return true;
}

// The title bar's inside, after "<div class=title>\r\n".
void title_inside(MemQ& q, const chart_cell_look& look, const chart_cell_titles& t) {
  if (t.title) put_escaped(q, *t.title);
  const bool sub2 = subtitle_block(q, look.show_subtitle2, t.subtitle2, "subtitle2");
  const bool sub1 = subtitle_block(q, look.show_subtitle1, t.subtitle1, "subtitle");
  // Subtitle 2 stands first in the markup; with no subtitle 1 after it, a blank line fills that
  // place. The reverse case gets no filler.
  if (sub2 && !sub1) put(q, "<div>&nbsp;</div>");
}

// "<div class=break>..." up to the title bar of the single, two-chart and bandwidth cells.
void cell_head(MemQ& q, const graph_one_input& in) {
  // Leaves the cell's div open: each caller adds its picture and averages and then writes the
  // closing tag itself.
  put(q, "<div class=break><hr /></div><div id=cell");
  put_int(q, in.cell_number);
  put(q, " class=graph style=\"width: ");
  put_int(q, in.look.inner_width());
  put(q, "px;");
  if (in.look.edge_shown()) {
    put(q, " border: 1px solid #");
    put_hex_colour(q, in.look.edge);
    put(q, ";");
  }
  put(q, "\">\r\n");
  if (in.look.show_title) {
    put(q, "<div class=title>\r\n");
    title_inside(q, in.look, in.titles);
    put(q, "</div>");
  }
}

// lead has to end inside the open src attribute, because the text after the picture name starts
// with the closing quote.
void put_image(MemQ& q, const char* lead, const std::string& picture, int plot_area) {
  put(q, lead);
  put(q, picture);
  put(q, "\" alt=graph id=pa");
  put_int(q, plot_area);
  put(q, ">");
}

// A, U and C of a row's whole-range cell.
struct cell_average {
  std::string a, u;
  uint32_t c = 0;
};

// Scales item 0 alone (a count of 1), so a single double can stand in for the values array. No
// common maximum is passed, so number and unit come from this row by itself. The pointers aren't
// checked here; the callers do that first.
cell_average average_of(const chart_dataspec* spec, const chart_grid_cell* row) {
  cell_average out;
  double shown = 0, largest = 0;
  spec->scale(row, 1, &shown, out.u, largest, nullptr);
  char buf[32];
  if (format_fixed(buf, 31, shown, 4)) out.a = sz_trim(buf) ? buf : "";
  // An empty number would leave a bare unit on the page. The text can't tell a real 0 from a range
  // without statistics; c == 0 does.
  if (out.a.empty()) out.a = "0";
  out.c = row[0].count;
  return out;
}

std::string duration_text(uint32_t seconds) {
  MemQ q;
  rptstore::append_duration_text(q, seconds, nullptr);
  return q.to_string();
}

void put_js(MemQ& q, const std::string& text) { append_js_string(q, text.c_str()); }

void averages_line_end(MemQ& q) { put(q, "</div><div style=\"clear:both;\"><!-- --></div>"); }

}  // namespace

// ---- settings rules --------------------------------------------------------------------------

int chart_int_attribute(const char* text, int lo, int hi, int current) {
  // With limits 0 to 100 and current 25, "-5" gives 0 and "250" gives 100, while "12px", "+5" and
  // a lone "-" keep 25. lo must not exceed hi, or the clamp is undefined.
  if (!text || !*text) return current;
  const char* p = text + (*text == '-' ? 1 : 0);
  if (!*p) return current;
  // strtoll would accept leading spaces, a plus sign and trailing text, so the digits are checked
  // beforehand. The cast keeps isdigit defined for bytes above 127.
  for (const char* c = p; *c; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c))) return current;
  // strtoll doesn't reset errno on success, so an old ERANGE would look like an overflow here.
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  // For a number too long for long long the sign picks the limit. Otherwise the clamp works in
  // long long, before the cast to int could cut digits off.
  const long long limited = errno == ERANGE ? (*text == '-' ? lo : hi) : std::clamp<long long>(v, lo, hi);
  return static_cast<int>(limited);
}

// The numbers are the modes add_series_layer branches on. Null is sorted out first because
// strcasecmp needs a real string.
int chart_line_mode(const char* text, int current) {
  if (!text) return current;
  if (strcasecmp(text, "bar") == 0) return 2;
  if (strcasecmp(text, "area") == 0) return 0;
  if (strcasecmp(text, "line") == 0) return 1;
  return current;
}

// Other non-empty text means false, not current: "yes" and "0" switch the flag off, "10" switches
// it on.
bool chart_flag_attribute(const char* text, bool current) {
  if (!text || !*text) return current;
  return strcasecmp(text, "true") == 0 || text[0] == '1';
}

// Inner width 600, y axis 60 and paddings of 20 and 10 leave a plot of 510. plot_width is set even
// when the answer is false. plot_of later takes 30 pixels off the height, so the 40 demanded here
// leaves a plot at least 10 high.
bool graph_one_plot_width(const chart_cell_look& look, int& plot_width) {
  plot_width = look.inner_width() - look.y_axis_width - look.pad_right - look.pad_left;
  return plot_width >= 6 && look.height >= look.pad_top + 40 + look.pad_bottom;
}

// Example: inner width 800, y axis 60, padding 20 left and 10 right, 25 percent. The total is 800
// - 120 - 30 = 650, the left plot 162.5 cut to 162, the right 488. The pictures become 242 and 558
// wide, together 800 again.
bool graph_two_plot_widths(const chart_cell_look& look, int left_percent, graph_two_widths& out) {
  const int total = look.inner_width() - 2 * look.y_axis_width - look.pad_right - look.pad_left;
  out.left_plot = static_cast<int>(left_percent / 100.0 * total);
  // Taking the remainder hands the fraction lost in the cut to the right plot, so the two plots
  // add up to the total.
  out.right_plot = total - out.left_plot;
  out.left_picture = out.left_plot + look.y_axis_width + look.pad_left;
  out.right_picture = look.y_axis_width + out.right_plot + look.pad_right;
  return out.left_plot >= 6 && out.right_plot >= 6 && look.height >= look.pad_top + 40 + look.pad_bottom;
}

// The width is tested before the height is raised, so a false answer leaves look unchanged.
bool graph_many_plot_width(chart_cell_look& look, const graph_many_settings& s, int& plot_width) {
  plot_width = look.inner_width() - look.y_axis_width - s.averages_width;
  if (plot_width < 6) return false;
  look.height = std::max(look.height, look.pad_top + 40 + look.pad_bottom);
  return true;
}

// ---- single chart -----------------------------------------------------------------------------

bool render_graph_one(chart_report& report, const graph_one_input& in) {
  if (!in.row || !in.spec || !in.span) return false;
  const std::string picture =
      draw_graph_image(in.look, report, in.spec, in.id, in.span, in.row, in.value_count, in.look.inner_width());
  if (picture.empty()) return false;
  MemQ& body = report.page_body();
  cell_head(body, in);
  // Drawing the picture registered the newest plot area, so its index is the count minus one.
  // Another drawing in between would shift it.
  put_image(body, " <img src=\"", picture, report.plot_area_count() - 1);
  const cell_average avg = average_of(in.spec, in.row);
  MemQ& script = report.cell_script();
  put(script, "_cells.push({type:'graphone',subid:'");
  put_js(script, in.subid);
  put(script, "',file:'");
  put_js(script, picture);
  put(script, "',avg:'");
  // No statistic in the range has no average: a page would show 0 as one.
  if (avg.c) put(script, avg.a);
  // Unit and weight are written even when avg is empty, so an entry has the same keys either way.
  put(script, "',unit:'");
  put_js(script, avg.u);
  put(script, "',weight:'");
  put(script, duration_text(avg.c));
  put(script, "'});");
  put(body, "<!-- ");
  put(body, " id: ");
  put_uint(body, in.id);
  put(body, ", Avg: ");
  put(body, avg.a + avg.u);
  put(body, ", Wgt: ");
  put_uint(body, avg.c);
  put(body, " -->");
  if (in.look.show_averages) {
    put(body, "<div class=avgs>");
    put(body, "Avg: " + avg.a + avg.u + ", Wgt: " + duration_text(avg.c));
    averages_line_end(body);
  }
  put(body, "</div>\r\n");
  return true;
}

// ---- two charts -------------------------------------------------------------------------------

bool render_graph_two(chart_report& report, const graph_two_input& in) {
  const graph_one_input& l = in.left;
  if (!l.row || !in.row2 || !l.spec || !in.spec2 || !l.span || !in.span2) return false;
  // in.widths must already hold the result of graph_two_plot_widths; its defaults are 0. Both
  // pictures are drawn before any markup, since one of them failing drops the whole cell.
  const std::string left = draw_graph_image(l.look, report, l.spec, l.id, l.span, l.row, l.value_count,
                                            in.widths.left_picture);
  if (left.empty()) return false;
  // The right chart draws with the second colours and line mode; the cell's own stay as they are.
  chart_cell_look right_look = l.look;
  right_look.series = in.series2;
  right_look.series_border = in.series2_border;
  right_look.line_mode = in.line_mode2;
  const std::string right = draw_graph_image(right_look, report, in.spec2, l.id, in.span2, in.row2,
                                             in.value_count2, in.widths.right_picture);
  if (right.empty()) return false;
  MemQ& body = report.page_body();
  cell_head(body, l);
  // Each drawing adds one plot area, left before right. If the report had 4 before, it has 6 now
  // and p is 5: the left image gets pa4, the right pa5. Swapping the drawings would swap the
  // areas.
  const int p = report.plot_area_count() - 1;
  put_image(body, " <img src=\"", left, p - 1);
  const cell_average a1 = average_of(l.spec, l.row), a2 = average_of(in.spec2, in.row2);
  put(body, "<!-- ");
  put(body, " id: ");
  put_uint(body, l.id);
  put(body, ", Avg: " + a1.a + a1.u + ", Wgt: ");
  put_uint(body, a1.c);
  put(body, " | ");
  put(body, ", Avg: " + a2.a + a2.u + ", Wgt: ");
  put_uint(body, a2.c);
  put(body, " -->");
  put_image(body, "<img src=\"", right, p);
  if (l.look.show_averages) {
    put(body, "<div class=avgs>");
    put(body, "Avg: " + a1.a + a1.u + ", Wgt: " + duration_text(a1.c));
    put(body, " | ");
    put(body, " Avg: " + a2.a + a2.u + ", Wgt: " + duration_text(a2.c));
    averages_line_end(body);
  }
  put(body, "</div>\r\n");
  return true;
}

// ---- bandwidth --------------------------------------------------------------------------------

bool render_graph_bw(chart_report& report, const graph_bw_input& in) {
  const graph_one_input& c = in.cell;
  if (!c.row || !c.spec || !c.span) return false;
  // Series 1 is put together from the cell itself, so the drawing and the legend loop can treat
  // the three alike.
  const chart_series_input series[3] = {
      {c.spec, c.row, c.look.series, c.look.series_border, c.look.line_mode}, in.series2, in.series3};
  const std::string picture =
      draw_bandwidth_image(c.look, report, c.id, c.span, series, c.value_count, c.look.inner_width());
  if (picture.empty()) return false;
  MemQ& body = report.page_body();
  MemQ& script = report.cell_script();
  cell_head(body, c);
  put_image(body, " <img src=\"", picture, report.plot_area_count() - 1);
  put(script, "_cells.push({type:'graphbw',subid:'");
  put_js(script, c.subid);
  put(script, "',file:'");
  put_js(script, picture);
  put(script, "',vals:[");
  // The loop fills three outputs side by side; the averages text waits here until the legend list
  // is closed.
  MemQ comment;
  put(comment, "<!-- ");
  put(body, "<div class=legend>");
  put(body, "<ul style=\"margin: 0; padding: 0;\">");
  for (const auto& s : series) {
    // The same test as in draw_bandwidth_image, so the legend names the series in the picture.
    // Change both together.
    if (!s.spec || !s.row) continue;
    const std::string d = s.spec->title();
    char border[8], fill[8];
    std::snprintf(border, sizeof border, "%06x", static_cast<uint32_t>(blend_colour(c.look.background, s.border)));
    std::snprintf(fill, sizeof fill, "%06x", static_cast<uint32_t>(blend_colour(c.look.background, s.colour)));
    put(body, "<li style=\"display: inline; list-style-type: none; padding-right: 1em;\"><span style=\"border: 1px "
              "solid #");
    put(body, border);
    put(body, "; background-color: #");
    put(body, fill);
    put(body, "; line-height: 1px; font-size: 1px; vertical-align: middle; padding: 4px; margin-right: 4px;\">"
              "&nbsp;</span>");
    put_escaped(body, d);
    put(script, "{border:'");
    put(script, border);
    put(script, "',bg:'");
    put(script, fill);
    put(script, "',desc:'");
    put_js(script, d);
    put(script, "'");
    if (c.look.show_averages) {
      // Scaled by itself, while the picture uses one common maximum, so the unit here need not
      // match the axis.
      const cell_average avg = average_of(s.spec, s.row);
      put(body, ": " + avg.a + avg.u + ", Wgt: " + duration_text(avg.c));
      put(script, ",avg:'" + avg.a + "',unit:'");
      put_js(script, avg.u);
      put(script, "',weight:'" + duration_text(avg.c) + "'");
      put(comment, d + ": " + avg.a + avg.u + ", Wgt: ");
      put_uint(comment, avg.c);
      put(comment, ", ");
    }
    put(body, "</li>\r\n");
    // Each entry ends with a comma, and the null written after the loop follows the last one. With
    // two series vals has three elements, so its reader has to expect that null.
    put(script, "},");
  }
  put(body, "</ul></div><div style=\"clear:both;\"><!-- --></div>");
  put(comment, " -->");
  body.transfer(comment, comment.count());
  put(body, "</div>\r\n");
  put(script, "null]});");
  return true;
}

// ---- many monitors ----------------------------------------------------------------------------

void sort_graph_many_rows(std::vector<graph_many_row>& rows, bool ascending) {
  // Compares raw values, since scaled rows can carry different units. Values 3 and 7 plus a row
  // without data come out as 3, 7, none ascending and 7, 3, none descending.
  auto less = [ascending](const graph_many_row& a, const graph_many_row& b) {
    const bool da = a.row && a.row[0].count != 0, db = b.row && b.row[0].count != 0;
    if (da != db) return da;
    // Two rows without data must compare equal both ways, as std::sort requires. The sort isn't
    // stable, so their order among themselves isn't fixed.
    if (!da) return false;
    const double va = a.row[0].value, vb = b.row[0].value;
    if (va != vb) return ascending ? va < vb : va > vb;
    const uint32_t ca = a.row[0].count, cb = b.row[0].count;
    if (ca != cb) return ascending ? ca < cb : ca > cb;
    return strcasecmp(a.label.c_str(), b.label.c_str()) < 0;
  };
  std::sort(rows.begin(), rows.end(), less);
}

// Takes the rows out of the input and empties it, so one input serves for one rendering.
// Filtering, scaling and sorting finish before the first markup is written.
bool render_graph_many(chart_report& report, graph_many_input& in) {
  if (!in.spec || !in.span) return false;
  std::vector<graph_many_row> rows;
  for (auto& r : in.rows) {
    // At least one value is required because row[0] is read below and in the sort.
    if (!r.row || r.value_count < 1) continue;
    if (!in.settings.show_without_statistics && r.row[0].count == 0) continue;
    rows.push_back(std::move(r));
  }
  in.rows.clear();
  if (rows.empty()) return false;
  // A shared axis range has no meaning across different units, so same_scale brings the common
  // unit with it.
  const bool same_unit = in.settings.same_unit || in.settings.same_scale;
  // Covers item 0 and also rows the top limit cuts later, so a monitor that isn't shown can still
  // affect the scaling of those that are.
  double common_raw = 0;
  if (same_unit)
    for (const auto& r : rows)
      for (int i = 0; i < r.value_count; ++i)
        if (r.row[i].count != 0) common_raw = std::max(common_raw, r.row[i].value);
  double common_max = 0;
  for (auto& r : rows) {
    r.values.assign(static_cast<size_t>(r.value_count) + 1, 0.0);
    in.spec->scale(r.row, static_cast<size_t>(r.value_count), r.values.data(), r.unit, r.row_max,
                   same_unit ? &common_raw : nullptr);
    blank_buckets_without_data(r.row, r.values.data(), static_cast<size_t>(r.value_count));
    common_max = std::max(common_max, r.row_max);
  }
  sort_graph_many_rows(rows, in.settings.sort_ascending);

  MemQ& body = report.page_body();
  const chart_cell_look& look = in.look;
  const int w = look.inner_width();
  put(body, "<div class=break><hr /></div><table cellspacing=0 cellpadding=0 id=cell");
  put_int(body, in.cell_number);
  put(body, " class=graph width=");
  put_int(body, w);
  put(body, " style=\"table-layout: fixed;");
  if (look.edge_shown()) {
    put(body, " border: 1px solid #");
    put_hex_colour(body, look.edge);
    put(body, ";");
  }
  put(body, "\">\r\n");
  // With a fixed table layout the first row sets the column widths: this empty one reserves
  // averages_width on the right and leaves the rest to the charts.
  put(body, "<tr><td></td><td width=");
  put_int(body, in.settings.averages_width);
  put(body, "></td></tr>");
  if (look.show_title) {
    put(body, "<tr><td colspan=2><div class=title>\r\n");
    title_inside(body, look, in.titles);
    put(body, " </div></td></tr>");
  }
  // A top of 0 or less still shows one row: of 40 rows, top 25 gives 25 and top 0 gives 1.
  const size_t shown = std::min(rows.size(), static_cast<size_t>(std::max(1, in.settings.top)));
  for (size_t i = 0; i < shown; ++i) {
    const auto& r = rows[i];
    const std::string picture =
        render_series_chart(look, report, in.spec, r.id, in.span, r.values.data(), r.value_count,
                            r.unit.empty() ? nullptr : &r.unit, w - in.settings.averages_width,
                            in.settings.same_scale ? common_max : r.row_max);
    // A row with a single value passes the filter above but has no bucket to draw, so it ends
    // here. It still uses up one of the shown places.
    if (picture.empty()) continue;
    char buf[32];
    // Item 0 was scaled together with the buckets, so the average can share the unit of the row's
    // chart.
    std::string a = format_fixed(buf, 31, r.values[0], 4) && sz_trim(buf) ? buf : "0";
    put(body, "<tr><td><div class=lbl>");
    put_escaped(body, r.label);
    put(body, "</div><img src=\"");
    put(body, picture);
    put(body, "\" alt=graph id=pa");
    put_int(body, report.plot_area_count() - 1);
    put(body, "></td><td class=avglbl>");
    put(body, "<!-- ");
    put(body, " id: ");
    put_uint(body, r.id);
    put(body, ", Avg: " + a + r.unit + ", Wgt: ");
    put_uint(body, r.row[0].count);
    put(body, " -->");
    put(body, "Avg: " + a + r.unit + ", Wgt: " + duration_text(r.row[0].count));
    put(body, "</td></tr>\r\n");
  }
  put(body, "</table>\r\n");
  return true;
}

}  // namespace kxchart
