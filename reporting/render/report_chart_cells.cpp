/*
 * Builds the chart cells and, once they are drawn, the script of raw points behind them. A chart's
 * parse runs the common parse first, then loads the palette, derives the plot width and queues
 * data requests sized from it. Its render finds the resulting grids by request index and passes
 * them to the chart layer, which writes back through report_chart_sink. The sink collects the plot
 * areas that emit_raw_points_script reads, so that function must run after rendering. Cells share
 * one palette cursor, so each loader resets it before and after use.
 */
#include "reporting/render/report_chart_cells.h"

#include <sched.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/parallel_for.h"
#include "platform/machine_facts.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "reporting/charts/chart_layer.h"
#include "reporting/charts/raw_points.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/value_scaling.h"
#include "reporting/render/report_package.h"
#include "reporting/report_palette.h"
#include "reporting/rpt_job_queue.h"
#include "reporting/store/damaged_reads.h"
#include "reporting/store/data_sources.h"
#include "reporting/store/stats_txlog_reader.h"

namespace {

// Palette setting numbers.
enum : int {
  s_font_color = 2, s_background_color = 4, s_edge_color = 5, s_grid_color_x = 13, s_grid_color_y = 14,
  s_border_color_0 = 20, s_color_0 = 31, s_axis_color_x = 63, s_axis_color_y = 64, s_tick_color_x = 66,
  s_tick_color_y = 67, s_yaxis_width = 68, s_pad_top = 70, s_pad_left = 71, s_pad_right = 72, s_pad_bottom = 73,
};

// The mask drops the top byte, so 0xff102030 and 0x00102030 count as the same colour.
bool differs24(uint32_t a, uint32_t b) { return ((a ^ b) & 0xffffffu) != 0; }

void colour_props(MemQ& s, bool bg, uint32_t bg_colour, bool text, uint32_t text_colour) {
  if (bg) {
    s.append("background-color: #");
    append_colour(s, bg_colour);
    s.append("; ");
  }
  if (text) {
    s.append("color: #");
    append_colour(s, text_colour);
    s.append("; ");
  }
}

std::string kind_name(const kx8_rpt_cell_graph& c) { return c.dataspec ? c.dataspec->kind_name : std::string(); }

}  // namespace

// ---- the report's side of the chart layer -----------------------------------------------------

bool report_chart_sink::gif_pictures() const { return r_.job.gif; }

// The leading :: reaches the free function; unqualified, the name would find this member instead.
std::string report_chart_sink::add_memory_part(const std::vector<uint8_t>& bytes, const char* extension) {
  return ::add_memory_part(r_, bytes.data(), bytes.size(), extension);
}

std::string report_chart_sink::add_png_part(platform::canvas&& painted) {
  return ::add_png_part(r_, std::move(painted));
}

// The area keeps the caller's span pointer, and emit_raw_points_script passes it on after
// rendering. The span must therefore live until then, which is why the cells pass a member and not
// a local.
void report_chart_sink::add_plot_area(const kxchart::chart_timespan* span, int x, int y, int width, int height,
                                      uint64_t id) {
  report_plot_area a;
  if (span) a.timespan = span->subid;
  a.x = x;
  a.y = y;
  a.width = width;
  a.height = height;
  a.id = id;
  a.span = span;
  r_.plot_areas.push_back(std::move(a));
}

int report_chart_sink::plot_area_count() const { return static_cast<int>(r_.plot_areas.size()); }
MemQ& report_chart_sink::page_body() { return r_.job.body; }
MemQ& report_chart_sink::cell_script() { return r_.cell_script; }

std::string report_chart_dataspec::title() const { return d_ ? d_->title : std::string(); }

void report_chart_dataspec::scale(const kxchart::chart_grid_cell* cells, size_t count, double* out, std::string& unit,
                                  double& largest, const double* given) const {
  // The chart layer and the report have separate cell types, so the cells are copied field by
  // field. A null unit from scale_values becomes an empty string.
  std::vector<grid_cell> g(count);
  for (size_t i = 0; i < count; ++i) g[i] = {cells[i].value, cells[i].count, cells[i].metric};
  const char* u = nullptr;
  scale_values(d_, out, g.data(), count, u, largest, given);
  unit = u ? u : "";
}

// ---- common chart base ------------------------------------------------------------------------

bool chart_timespan_in_calendar(const report_timespan& ts) {
  tz_calendar cal{};
  tz_date a, b;
  // The order matters: tz_select must fill cal before either end is broken down. A start of zero
  // is refused, as is a span with an end that has no calendar date in its zone.
  return ts.start != 0 && tz_select(cal, ts.zone) && tz_break_down(cal, ts.start, a) && tz_break_down(cal, ts.end, b);
}

// The derived parses call this first, because they use timespan, source and dataspec without
// testing them again. A dataspec set beforehand is kept; a missing or empty attribute gives
// "avail".
bool kx8_rpt_cell_graph::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_base::parse(items, r, default_width)) return false;
  report_job& job = r->job;
  timespan = cell_timespan_attr(job, items);
  source = cell_datasource_attr(job, items);
  if (!dataspec) {
    const char* kind = xml_value_text(items, "dataspec");
    dataspec = find_or_add_dataspec(job, kind && *kind ? kind : "avail", 1);
  }
  if (!timespan || !source || !dataspec) return false;
  if (job.data) register_data_source_objects(*job.data, *source);
  look.line_mode = kxchart::chart_line_mode(xml_value_text(items, "linemode"), look.line_mode);
  // The attributes say "hide" while the look says "show", so the flag is inverted on the way in
  // and out. With a title shown by default, "1" makes hidden true and shown false; an absent
  // attribute leaves hidden false and the title shown.
  auto hide = [&](const char* name, bool& shown) {
    bool hidden = !shown;
    cell_flag_attr(items, name, hidden);
    shown = !hidden;
  };
  hide("hidetitlebar", look.show_title);
  hide("hidesubtitle1", look.show_subtitle1);
  hide("hidesubtitle2", look.show_subtitle2);
  hide("hideavgs", look.show_averages);
  // Subtitles depend on the title bar: with it hidden nothing is compiled here, and titles_for
  // then returns no value for them.
  if (look.show_title && job.data) {
    auto compile = [&](const char* name) {
      const char* t = xml_value_text(items, name);
      return compile_title_template(*job.data, t ? t : "", r->now, timespan, source);
    };
    title = compile("title");
    if (look.show_subtitle1) subtitle1 = compile("subtitle1");
    if (look.show_subtitle2) subtitle2 = compile("subtitle2");
  }
  look.height = cell_int_attr(items, "height", look.height, 40, 2000);
  // The width attribute counts only together with hardwidth. A width of 5000 then becomes 2000,
  // while a missing or unreadable one keeps the default as it is, without the 40 to 2000 limit.
  bool hard = false;
  cell_flag_attr(items, "hardwidth", hard);
  if (hard) width = static_cast<uint32_t>(cell_int_attr(items, "width", static_cast<int32_t>(width), 40, 2000));
  // The look needs its final width here, since the derived parses compute their plot widths from
  // it.
  look.width = static_cast<int>(width);
  span = {timespan->start, timespan->end, timespan->zone, timespan->subid};
  return true;
}

// Renders the compiled titles for one monitor. The 64-bit id is passed as two halves, low one
// first: 0x100000002 gives 2 and 1. A title that was not compiled stays empty, and a zone that
// cannot be selected gives a null calendar.
kxchart::chart_cell_titles kx8_rpt_cell_graph::titles_for(int64_t id) const {
  kxchart::chart_cell_titles t;
  if (!render_ || !render_->job.data) return t;
  tz_calendar cal{};
  const tz_calendar* c = timespan && tz_select(cal, timespan->zone) ? &cal : nullptr;
  const auto u = static_cast<uint64_t>(id);
  auto one = [&](const std::optional<compiled_title>& tpl) -> std::optional<std::string> {
    if (!tpl) return std::nullopt;
    return render_title_template(*render_->job.data, &*tpl, static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32), c);
  };
  t.title = one(title);
  t.subtitle1 = one(subtitle1);
  t.subtitle2 = one(subtitle2);
  return t;
}

// Zero stands for "no monitor", and the single-monitor charts then draw nothing. When the source
// resolves to several monitors, only the first is used.
int64_t kx8_rpt_cell_graph::first_monitor() const {
  if (!source || !render_ || !render_->job.data) return 0;
  std::vector<int64_t> ids;
  source->resolve_monitors(*render_->job.data, ids, false);
  return ids.empty() ? 0 : ids.front();
}

// Returns the first row of a monitor's grid. The value -2 for which means the cell's own request;
// other values index job.requests. A bad index, a missing proxy or grid, or a grid without rows
// gives an empty vector. render_ is not tested here, so callers must have checked it, as
// first_monitor does by returning 0.
std::vector<kxchart::chart_grid_cell> kx8_rpt_cell_graph::grid_row(int64_t id, int32_t which) const {
  std::vector<kxchart::chart_grid_cell> out;
  const report_job& job = render_->job;
  const int32_t index = which == -2 ? request : which;
  if (index < 0 || static_cast<size_t>(index) >= job.requests.size()) return out;
  const kx8_rpt_data_proxy* proxy = job.requests[static_cast<size_t>(index)].proxy;
  const metric_grid* g = proxy ? proxy->find_grid(id) : nullptr;
  if (!g || g->rows == 0) return out;
  const grid_cell* row = g->row(0);
  // The bound is inclusive: a grid of 200 buckets yields 201 cells, and value_count follows that
  // larger number.
  for (uint32_t i = 0; i <= g->buckets; ++i) out.push_back({row[i].value, row[i].count, row[i].metric});
  return out;
}

// Overlays palette settings on the look; a setting that is not found leaves the field as it was.
// It must run before the plot width is computed, because padding and the y axis width are among
// the settings, and before write_graph_cell_css, which reads background and font from the look.
bool load_graph_palette(kx8_rpt_cell_graph& cell, const char* group) {
  if (!cell.render_ || !cell.render_->palette) return false;
  palette_cursor& p = *cell.render_->palette;
  p.reset();
  p.enter(group);
  const std::string kind = kind_name(cell);
  if (!kind.empty()) p.enter(kind.c_str());
  kxchart::chart_cell_look& l = cell.look;
  struct setting {
    int number;
    int32_t* field;
  } table[] = {{s_background_color, &l.background}, {s_font_color, &l.font},       {s_grid_color_x, &l.grid_x},
               {s_grid_color_y, &l.grid_y},         {s_edge_color, &l.edge},        {s_axis_color_x, &l.axis_x},
               {s_axis_color_y, &l.axis_y},         {s_tick_color_x, &l.tick_x},    {s_tick_color_y, &l.tick_y},
               {s_pad_top, &l.pad_top},             {s_pad_left, &l.pad_left},      {s_pad_right, &l.pad_right},
               {s_pad_bottom, &l.pad_bottom},       {s_yaxis_width, &l.y_axis_width}};
  int32_t v;
  for (const setting& s : table)
    if (p.get_int(nullptr, s.number, v)) *s.field = v;
  p.reset();
  load_series_palette(cell, group, cell.dataspec, l.series, l.series_border);
  return true;
}

void load_series_palette(kx8_rpt_cell_graph& cell, const char* group, const report_dataspec* spec,
                         kxchart::chart_colour& colour, kxchart::chart_colour& border) {
  if (cell.render_) palette_series_colours(cell.render_->palette, group, spec, colour, border);
}

// Looks for the series colour and border under the group and kind, then searches the kind alone
// for whichever is missing. If the group has the colour but no border, the colour stays and only
// the border comes from the second search. What neither place holds keeps its incoming value, so
// callers must preset it. A null spec, as for an unused optional series, changes nothing.
void palette_series_colours(palette_cursor* cursor, const char* group, const report_dataspec* spec,
                            kxchart::chart_colour& colour, kxchart::chart_colour& border) {
  if (!cursor || !spec) return;
  palette_cursor& p = *cursor;
  p.reset();
  p.enter(group);
  if (!spec->kind_name.empty()) p.enter(spec->kind_name.c_str());
  int32_t v;
  const bool has_colour = p.get_int(nullptr, s_color_0, v);
  if (has_colour) colour = v;
  const bool has_border = p.get_int(nullptr, s_border_color_0, v);
  if (has_border) border = v;
  if ((!has_colour || !has_border) && !spec->kind_name.empty()) {
    p.reset();
    p.enter(spec->kind_name.c_str());
    if (!has_colour && p.get_int(nullptr, s_color_0, v)) colour = v;
    if (!has_border && p.get_int(nullptr, s_border_color_0, v)) border = v;
  }
  p.reset();
}

// Writes style rules only for colours that differ from the page's, so a cell that matches the page
// adds no CSS. Title colours start from the page's and are replaced by the palette's "title" entry
// where it has them.
bool write_graph_cell_css(kx8_rpt_cell_graph& cell, const char* group) {
  report_render* r = cell.render_;
  if (!r) return false;
  const report_page_colours& page = r->colours;
  uint32_t title_bg = page.title_bg, title_text = page.title_text;
  if (cell.look.show_title && r->palette) {
    palette_cursor& p = *r->palette;
    p.reset();
    p.enter(group);
    const std::string kind = kind_name(cell);
    if (!kind.empty()) p.enter(kind.c_str());
    p.enter("title");
    int32_t v;
    if (p.get_int(nullptr, s_background_color, v)) title_bg = static_cast<uint32_t>(v);
    if (p.get_int(nullptr, s_font_color, v)) title_text = static_cast<uint32_t>(v);
    p.reset();
  }
  const uint32_t bg = static_cast<uint32_t>(cell.look.background), fg = static_cast<uint32_t>(cell.look.font);
  MemQ& s = r->job.style;
  const std::string n = std::to_string(cell.cell_number);
  const bool cell_bg = differs24(bg, page.page_bg), cell_fg = differs24(fg, page.page_text);
  if (cell_bg || cell_fg) {
    s.append("#cell" + n + "{ ");
    colour_props(s, cell_bg, bg, cell_fg, fg);
    s.append("}\r\n");
  }
  if (cell.look.show_title) {
    // A title that matches the page's title colour still needs a rule when the cell has its own
    // background and the two differ. With page titles grey and this cell black, a grey title is
    // written out again under the cell's more specific selector.
    const bool tb = differs24(title_bg, page.title_bg) || (cell_bg && differs24(title_bg, bg));
    const bool tf = differs24(title_text, page.title_text) || (cell_fg && differs24(title_text, fg));
    if (tb || tf) {
      s.append("#cell" + n + " div.title { ");
      colour_props(s, tb, title_bg, tf, title_text);
      s.append("}\r\n");
    }
  }
  return true;
}

// ---- graphone ---------------------------------------------------------------------------------

bool kx8_rpt_cell_7graph::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_graph::parse(items, r, default_width)) return false;
  if (!chart_timespan_in_calendar(*timespan)) return false;
  load_graph_palette(*this, "graphs/v7");
  int plot_width = 0;
  // This is the last check that can fail. The style rule and the data request come after it, so a
  // rejected cell leaves neither behind in the job.
  if (!kxchart::graph_one_plot_width(look, plot_width)) return false;
  write_graph_cell_css(*this, "graphs/v7");
  // One bucket covers three pixels of plot, rounded down: a plot 601 wide asks for 200 buckets.
  request = add_data_request(r->job, source, dataspec, timespan, static_cast<uint32_t>(plot_width / 3), true);
  return true;
}

// The input holds raw pointers to row, spec and span, so the locals must stay alive until
// render_graph_one returns. Without a monitor or a grid the cell draws nothing.
void kx8_rpt_cell_7graph::render() {
  const int64_t id = first_monitor();
  if (id == 0) return;
  const std::vector<kxchart::chart_grid_cell> row = grid_row(id);
  if (row.empty()) return;
  report_chart_sink sink(*render_);
  report_chart_dataspec spec(dataspec);
  kxchart::graph_one_input in;
  in.cell_number = cell_number;
  in.subid = subid;
  in.look = look;
  in.spec = &spec;
  in.span = &span;
  in.id = static_cast<uint64_t>(id);
  in.row = row.data();
  in.value_count = static_cast<int>(row.size());
  in.titles = titles_for(id);
  kxchart::render_graph_one(sink, in);
}

// ---- graphtwo ---------------------------------------------------------------------------------

bool kx8_rpt_cell_7graph_bi::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_graph::parse(items, r, default_width)) return false;
  report_job& job = r->job;
  if (!dataspec2) {
    const char* kind = xml_value_text(items, "dataspec2");
    dataspec2 = find_or_add_dataspec(job, kind && *kind ? kind : "avail", 1);
    if (!dataspec2) return false;
  }
  if (!timespan2) {
    // An absent or unknown timespan2 falls back to the job's default, not to the left chart's
    // timespan.
    const char* name = xml_value_text(items, "timespan2");
    auto it = name && *name ? job.timespans.find(name) : job.timespans.end();
    timespan2 = it != job.timespans.end() ? it->second.get() : job.default_timespan;
    if (!timespan2) return false;
  }
  left_percent = cell_int_attr(items, "leftwidth", left_percent, 25, 75);
  line_mode2 = kxchart::chart_line_mode(xml_value_text(items, "linemode2"), line_mode2);
  // Replaces the subtitle2 that the common parse compiled against the left timespan with one
  // compiled against timespan2.
  if (look.show_title && look.show_subtitle2 && job.data) {
    const char* t = xml_value_text(items, "subtitle2");
    subtitle2 = compile_title_template(*job.data, t ? t : "", r->now, timespan2, source);
  }
  if (!chart_timespan_in_calendar(*timespan) || !chart_timespan_in_calendar(*timespan2)) return false;
  load_graph_palette(*this, "graphs/bi");
  // Only the series colours are loaded separately for the right chart; background, axes and
  // padding come from the one look that both halves share.
  load_series_palette(*this, "graphs/bi", dataspec2, series2, series2_border);
  if (!kxchart::graph_two_plot_widths(look, left_percent, widths)) return false;
  write_graph_cell_css(*this, "graphs/bi");
  // Each half has its own bucket count, because leftwidth can make the plots unequal: widths of
  // 300 and 450 ask for 100 and 150 buckets.
  request = add_data_request(job, source, dataspec, timespan, static_cast<uint32_t>(widths.left_plot / 3), true);
  request2 = add_data_request(job, source, dataspec2, timespan2, static_cast<uint32_t>(widths.right_plot / 3), true);
  span2 = {timespan2->start, timespan2->end, timespan2->zone, timespan2->subid};
  return true;
}

void kx8_rpt_cell_7graph_bi::render() {
  const int64_t id = first_monitor();
  if (id == 0) return;
  const std::vector<kxchart::chart_grid_cell> row = grid_row(id), row2 = grid_row(id, request2);
  // Both halves need data; if either grid is missing, the whole cell is left out.
  if (row.empty() || row2.empty()) return;
  report_chart_sink sink(*render_);
  report_chart_dataspec spec(dataspec), spec2(dataspec2);
  kxchart::graph_two_input in;
  in.left.cell_number = cell_number;
  in.left.subid = subid;
  in.left.look = look;
  in.left.spec = &spec;
  in.left.span = &span;
  in.left.id = static_cast<uint64_t>(id);
  in.left.row = row.data();
  in.left.value_count = static_cast<int>(row.size());
  in.left.titles = titles_for(id);
  if (subtitle2 && render_->job.data) {
    // Subtitle 2 speaks of the right chart's timespan.
    tz_calendar cal{};
    const auto u = static_cast<uint64_t>(id);
    // titles_for has already rendered this subtitle with the left chart's zone, so the result is
    // overwritten using the zone of timespan2.
    in.left.titles.subtitle2 = render_title_template(*render_->job.data, &*subtitle2, static_cast<uint32_t>(u),
                                                     static_cast<uint32_t>(u >> 32),
                                                     tz_select(cal, timespan2->zone) ? &cal : nullptr);
  }
  in.spec2 = &spec2;
  in.span2 = &span2;
  in.row2 = row2.data();
  in.value_count2 = static_cast<int>(row2.size());
  in.series2 = series2;
  in.series2_border = series2_border;
  in.line_mode2 = line_mode2;
  in.widths = widths;
  kxchart::render_graph_two(sink, in);
}

// ---- graphbw ----------------------------------------------------------------------------------

bool kx8_rpt_cell_7graph_bw::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_graph::parse(items, r, default_width)) return false;
  report_job& job = r->job;
  // The second and third series are optional. A missing or empty kind leaves the pointer null and,
  // unlike the main dataspec, gets no "avail" default.
  auto spec_of = [&](const char* name, report_dataspec*& out) {
    const char* kind = xml_value_text(items, name);
    if (!out && kind && *kind) out = find_or_add_dataspec(job, kind, 1);
  };
  spec_of("dataspec2", dataspec2);
  spec_of("dataspec3", dataspec3);
  line_mode2 = kxchart::chart_line_mode(xml_value_text(items, "linemode2"), line_mode2);
  line_mode3 = kxchart::chart_line_mode(xml_value_text(items, "linemode3"), line_mode3);
  if (!chart_timespan_in_calendar(*timespan)) return false;
  load_graph_palette(*this, "graphs/bw");
  load_series_palette(*this, "graphs/bw", dataspec2, series2, series2_border);
  load_series_palette(*this, "graphs/bw", dataspec3, series3, series3_border);
  int plot_width = 0;
  if (!kxchart::graph_one_plot_width(look, plot_width)) return false;
  write_graph_cell_css(*this, "graphs/bw");
  // The series share one timespan and one bucket count, so that cells at the same index cover the
  // same stretch of time.
  const auto buckets = static_cast<uint32_t>(plot_width / 3);
  request = add_data_request(job, source, dataspec, timespan, buckets, true);
  if (dataspec2) request2 = add_data_request(job, source, dataspec2, timespan, buckets, true);
  if (dataspec3) request3 = add_data_request(job, source, dataspec3, timespan, buckets, true);
  return true;
}

void kx8_rpt_cell_7graph_bw::render() {
  const int64_t id = first_monitor();
  if (id == 0) return;
  const std::vector<kxchart::chart_grid_cell> row = grid_row(id);
  // Only the main series is required. The others may be empty without stopping the chart.
  if (row.empty()) return;
  const std::vector<kxchart::chart_grid_cell> row2 = dataspec2 ? grid_row(id, request2) : std::vector<kxchart::chart_grid_cell>();
  const std::vector<kxchart::chart_grid_cell> row3 = dataspec3 ? grid_row(id, request3) : std::vector<kxchart::chart_grid_cell>();
  report_chart_sink sink(*render_);
  report_chart_dataspec spec(dataspec), spec2(dataspec2), spec3(dataspec3);
  kxchart::graph_bw_input in;
  in.cell.cell_number = cell_number;
  in.cell.subid = subid;
  in.cell.look = look;
  in.cell.spec = &spec;
  in.cell.span = &span;
  in.cell.id = static_cast<uint64_t>(id);
  in.cell.row = row.data();
  in.cell.value_count = static_cast<int>(row.size());
  in.cell.titles = titles_for(id);
  // A series without a dataspec or without cells is passed as a null spec or null data, so the
  // chart layer must test these before use. The same holds for series3.
  in.series2 = {dataspec2 && !row2.empty() ? &spec2 : nullptr, row2.empty() ? nullptr : row2.data(), series2,
                series2_border, line_mode2};
  in.series3 = {dataspec3 && !row3.empty() ? &spec3 : nullptr, row3.empty() ? nullptr : row3.data(), series3,
                series3_border, line_mode3};
  kxchart::render_graph_bw(sink, in);
}

// ---- graphmany --------------------------------------------------------------------------------

bool kx8_rpt_cell_8array::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_graph::parse(items, r, default_width)) return false;
  if (r->job.data) {
    const char* l = xml_value_text(items, "lblformat");
    label = compile_title_template(*r->job.data, l ? l : "%monitorname%", r->now, timespan, source);
  }
  // The upper limit is the default width handed in, not a width set through hardwidth.
  settings.averages_width =
      cell_int_attr(items, "avgwidth", settings.averages_width, 20, static_cast<int32_t>(default_width));
  cell_flag_attr(items, "sortasc", settings.sort_ascending);
  cell_flag_attr(items, "shownostat", settings.show_without_statistics);
  settings.top = cell_int_attr(items, "top", 25, 1, 10000);
  cell_flag_attr(items, "samescale", settings.same_scale);
  cell_flag_attr(items, "sameunit", settings.same_unit);
  // Values on one scale can be compared only in one unit, so samescale overrides a false sameunit.
  // This has to follow both attribute reads.
  if (settings.same_scale) settings.same_unit = true;
  if (!chart_timespan_in_calendar(*timespan)) return false;
  load_graph_palette(*this, "graphs/many");
  int plot_width = 0;
  if (!kxchart::graph_many_plot_width(look, settings, plot_width)) return false;
  write_graph_cell_css(*this, "graphs/many");
  request = add_data_request(r->job, source, dataspec, timespan, static_cast<uint32_t>(plot_width / 3));
  return true;
}

// Draws one row per monitor of the source. Unlike the single-monitor charts, it calls the chart
// layer even when no monitor has data, with an empty row list.
void kx8_rpt_cell_8array::render() {
  if (!source || !render_ || !render_->job.data) return;
  const report_data_context& ctx = *render_->job.data;
  std::vector<int64_t> ids;
  source->resolve_monitors(ctx, ids, false);
  // The chart rows store raw pointers to these cells, so the vectors must live until
  // render_graph_many returns. A monitor without a grid leaves an empty vector here but adds no
  // chart row.
  std::vector<std::vector<kxchart::chart_grid_cell>> rows;
  rows.reserve(ids.size());
  kxchart::graph_many_input in;
  tz_calendar cal{};
  const tz_calendar* c = tz_select(cal, timespan->zone) ? &cal : nullptr;
  int64_t last = 0;
  for (int64_t id : ids) {
    rows.push_back(grid_row(id));
    const auto& row = rows.back();
    if (row.empty()) continue;
    kxchart::graph_many_row m;
    m.id = static_cast<uint64_t>(id);
    m.row = row.data();
    m.value_count = static_cast<int>(row.size());
    if (label) {
      const auto u = static_cast<uint64_t>(id);
      m.label = render_title_template(ctx, &*label, static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32), c);
    }
    in.rows.push_back(std::move(m));
    last = id;
  }
  report_chart_sink sink(*render_);
  report_chart_dataspec spec(dataspec);
  in.cell_number = cell_number;
  in.look = look;
  in.settings = settings;
  in.spec = &spec;
  in.span = &span;
  // The cell has one set of titles for many monitors, so they are rendered for the last monitor
  // that had data, or for id 0 when none had.
  in.titles = titles_for(last);
  kxchart::render_graph_many(sink, in);
}

// ---- raw test points --------------------------------------------------------------------------

namespace {

// The top byte is widened to unsigned before its shift; as an int, a value of 128 or more would be
// shifted into the sign bit.
uint32_t le32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
double lef64(const uint8_t* p) {
  double d;
  // Copying the bytes avoids reading a double through a pointer that may not be aligned for one.
  std::memcpy(&d, p, 8);
  return d;
}

// The store pass of the raw points: maps each file's slots to monitor ids and hands the records of
// the wanted monitors to the collector.
class kx8_rpt_pmine_cat final : public rptstore::v8rptsrv_filehandler {
 public:
  kx8_rpt_pmine_cat(kxchart::raw_points_collector& c, uint32_t now) : c_(c), now_(now), team_(std::max(1u, platform::cpu_count())) {}
  void* open_file(const std::string& path, uint32_t from, uint32_t to) override {
    auto reader = std::make_unique<rptstore::stats_txlog_reader>();
    if (!reader->open(path)) return nullptr;
    reader->window_from = from;
    reader->window_to = to;
    // Ownership leaves as a plain pointer and returns through close_file, which deletes the
    // reader.
    return reader.release();
  }
  void close_file(void* handle) override { delete static_cast<rptstore::stats_txlog_reader*>(handle); }
  bool process_file(void* handle) override {
    // Cancelling is tested once per file, before reading starts, and is the only case in which
    // this method returns false.
    if (render_cancel_requested().load()) return false;
    auto* reader = static_cast<rptstore::stats_txlog_reader*>(handle);
    // Slot numbers have meaning only within a file. Keeping the map or the current monitor would
    // credit records to monitors of the previous file.
    slots_.clear();
    current_ = 0;
    auto want = [](uint8_t type, rptstore::stats_txlog_reader&) {
      // This list must match the cases in record: a type missing here is not asked for, and one
      // missing there is dropped.
      return type == 2 || type == 3 || type == 4 || type == 5 || type == 14;
    };
    auto handle_record = [&](uint8_t type, const uint8_t* r, rptstore::stats_txlog_reader&) {
      const uint32_t seen = render_rows_seen().fetch_add(1);
      // The row counter is shared beyond this file, and the thread gives up its turn once every
      // 262144 rows, beginning with row 0.
      if (seen % 262144 == 0) sched_yield();
      record(type, r);
      return true;
    };
    // Lets the reader pass over monitors that no plot area needs. The id is joined from its halves
    // in the same way as in the type 5 records.
    auto skip = [&](uint32_t low, uint32_t high, rptstore::stats_txlog_reader&) {
      return !c_.wants(static_cast<uint64_t>(high) << 32 | low);
    };
    bool more = false;
    if (reader->has_catalogue()) {
      rptstore::note_damaged_read(*reader, reader->read_all(want, handle_record, skip, more, nullptr));
      return true;
    }
    // Without a catalogue every block holds every monitor's tests: inflate them on every core.
    auto apply = [&](const std::vector<rptstore::stats_txlog_reader::record_run>& runs) {
      for (const auto& run : runs)
        for (size_t at = 0; at < run.bytes; at += rptstore::stats_txlog_reader::fixed_length(run.data[at]))
          handle_record(run.data[at], run.data + at, *reader);
    };
    rptstore::note_damaged_read(*reader, reader->read_all_packed(want, apply, 0, more, 0, &team_, &buffers_));
    return true;
  }
  void finish_files() override { c_.finish(now_); }

 private:
  // Zero covers both a slot never defined and one whose monitor is not wanted, so callers need a
  // single test.
  uint64_t slot_id(uint16_t slot) const { return slot < slots_.size() ? slots_[slot] : 0; }
  // Works as a small state machine. Type 5 ties a slot to a monitor, type 2 makes that monitor
  // current, and types 3 and 4 add to the current one. Type 14 names its own slot and leaves the
  // current monitor alone.
  void record(uint8_t type, const uint8_t* r) {
    switch (type) {
      case 5: {
        const uint16_t slot = le16(r + 2);
        if (slot == 65535) break;
        // The map grows in steps of 1024 slots, filled with zero: slot 1500 gives (1 + 1) * 1024 =
        // 2048 entries.
        if (slot >= slots_.size()) slots_.resize((slot / 1024 + 1) * 1024, 0);
        const uint64_t id = static_cast<uint64_t>(le32(r + 12)) << 32 | le32(r + 8);
        // Storing 0 for an unwanted monitor also clears an earlier owner of the slot, whose id
        // would otherwise receive these records.
        slots_[slot] = c_.wants(id) ? id : 0;
        break;
      }
      case 2: {
        // This is set even when it becomes 0, so that the type 3 and 4 records following an
        // unwanted test are dropped with it.
        current_ = slot_id(le16(r + 2));
        if (!current_) break;
        // One word carries two values: the low 24 bits are a number and bit 24 is a flag.
        // 0x0100012c gives 300 and true.
        const uint32_t last = le32(r + 12);
        c_.test_result(current_, le32(r + 4), last & 0xFFFFFF, static_cast<int32_t>(le32(r + 8)), r[1],
                       (last >> 24 & 1) != 0);
        break;
      }
      case 3:
        if (current_) c_.metric_value(current_, le32(r + 4), lef64(r + 8));
        break;
      case 14: {
        const uint64_t id = slot_id(le16(r + 2));
        if (id) c_.interval_value(id, le32(r + 12), le32(r + 4), le32(r + 8), lef64(r + 16));
        break;
      }
      case 4:
        if (current_) c_.failure(current_, static_cast<int32_t>(le32(r + 4)), r[1] != 0, le32(r + 8));
        break;
      default: break;
    }
  }

  kxchart::raw_points_collector& c_;
  uint32_t now_;
  parallel_team team_;  // kept over the pass's files instead of threads per window
  rptstore::packed_read_buffers buffers_;
  std::vector<uint64_t> slots_;
  uint64_t current_ = 0;
};

}  // namespace

// Plans the time range from the drawn plot areas, reads the store files in that range and writes
// the collected points as script. If the plan fails it returns false before touching the store,
// the script or the plot areas.
bool emit_raw_points_script(report_render& r) {
  std::vector<kxchart::raw_plot_area> areas;
  areas.reserve(r.plot_areas.size());
  // Entry i here stands for plot area i, and the final loop copies results back by index, so no
  // area may be skipped or reordered.
  for (const report_plot_area& a : r.plot_areas) areas.push_back({a.span, a.id, 0, 0});
  kxchart::raw_points_collector collector;
  if (!collector.plan(r.now, areas)) return false;
  kx8_rpt_pmine_cat handler(collector, r.now);
  rptstore::enumerate_store_files(collector.range_start(), collector.range_end(), &handler);
  collector.write_script(r.job.script, areas);
  for (size_t i = 0; i < areas.size(); ++i) {
    r.plot_areas[i].dp_begin = areas[i].dp_begin;
    r.plot_areas[i].dp_end = areas[i].dp_end;
  }
  return true;
}
