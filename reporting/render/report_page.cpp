/*
 * Turns a filled report_render into page text spread over its buffers: the head, and the job's
 * style, body and script. Control runs from assemble_report_page through
 * read_and_write_report_page to write_report_page, and a failed fetch or read returns before the
 * last of these runs. Colours go from the palette into r.colours, the style sheet is built from
 * them and from the flags set so far, and then the cells render. The style buffer may already hold
 * rules that table cells added while they were parsed.
 */
#include "reporting/render/report_page.h"

#include "base/script_text_escape.h"
#include "base/xml.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/title_template.h"
#include "reporting/render/report_cell.h"
#include "reporting/render/report_chart_cells.h"
#include "reporting/render/report_package.h"
#include "reporting/report_palette.h"

namespace {

// The same three numbers stand in report_table_cell.cpp, which reads the same palette; a change
// belongs in both places.
constexpr int setting_font_color = 2;
constexpr int setting_background_color = 4;
constexpr int setting_edge_color = 5;

// `out` keeps its value when the palette lacks the setting, which is how the defaults in
// report_page_colours survive. Only the branch without a group resets the cursor, so a read with a
// group relies on the caller having left the cursor at the root.
void read_colour(palette_cursor& p, const char* group, int setting, uint32_t& out) {
  int32_t v;
  if (group) {
    if (p.get_int(group, setting, v)) out = static_cast<uint32_t>(v);
  } else {
    p.reset();
    if (p.get_int(nullptr, setting, v)) out = static_cast<uint32_t>(v);
  }
}

// The top byte is masked out: 0xff9cb5bd and 0x9cb5bd count as the same colour.
bool differs24(uint32_t a, uint32_t b) { return ((a ^ b) & 0xffffffu) != 0; }

void prop(MemQ& s, const char* name, uint32_t colour) {
  s.append(name);
  s.append(": #");
  append_colour(s, colour);
  s.append("; ");
}

void lines(MemQ& s, std::initializer_list<const char*> rules) {
  for (const char* rule : rules) {
    s.append_str(rule);
    s.append("\r\n");
  }
}

}  // namespace

// `front` weighs 159/255 and `back` 96/255 (0x60) in each channel. Black over white gives 0 + 255
// * 96 / 255 = 96 per channel, so 0x606060. The top byte of both inputs is ignored and comes out
// as zero.
uint32_t blend_colour_60(uint32_t back, uint32_t front) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    double f = ((front >> shift) & 0xff) * 159.0 / 255.0;
    double b = ((back >> shift) & 0xff) * 96.0 / 255.0;
    int32_t c = palette_real_to_int(f + b);
    // The weights add up to one, so only rounding could pass 255; the clamp keeps a channel from
    // spilling into the next one.
    if (c > 255) c = 255;
    out |= static_cast<uint32_t>(c) << shift;
  }
  return out;
}

// Without a palette the defaults stay. The page's own colours come first because those reads reset
// the cursor to the root, where the named groups are looked up. The last reset leaves the cursor
// there for later readers, such as the "resicons" lookup in write_page_style.
void read_page_colours(report_render& r) {
  if (!r.palette) return;
  palette_cursor& p = *r.palette;
  report_page_colours& c = r.colours;
  read_colour(p, nullptr, setting_background_color, c.page_bg);
  read_colour(p, nullptr, setting_font_color, c.page_text);
  read_colour(p, nullptr, setting_edge_color, c.edge);
  read_colour(p, "title", setting_background_color, c.title_bg);
  read_colour(p, "title", setting_font_color, c.title_text);
  read_colour(p, "graph", setting_background_color, c.graph_bg);
  read_colour(p, "graph", setting_font_color, c.graph_text);
  read_colour(p, "headerrow", setting_background_color, c.header_bg);
  read_colour(p, "headerrow", setting_font_color, c.header_text);
  read_colour(p, "oddrow", setting_background_color, c.odd_bg);
  read_colour(p, "oddrow", setting_font_color, c.odd_text);
  read_colour(p, "evenrow", setting_background_color, c.even_bg);
  read_colour(p, "evenrow", setting_font_color, c.even_text);
  read_colour(p, "footer", setting_font_color, c.footer_text);
  p.reset();
}

// Needs the colours from read_page_colours. The table, percent bar and icon blocks depend on flags
// that must be set by now: write_report_page renders the cells afterwards, so a flag raised in a
// cell's render() comes too late. The "#cellN" rules of write_table_cell_css outrank the table
// rules here wherever they stand in the sheet, because an id selector beats classes and elements.
void write_page_style(report_render& r) {
  MemQ& s = r.job.style;
  const report_page_colours& c = r.colours;
  if (r.job.output_kind == report_output_preview)
    s.append("* html.ie6scrollbarfix { overflow-x: hidden; overflow-y: auto; }\r\n");
  s.append("body { font-family: Arial; font-size: 0.75em; margin: 0; padding: 0; ");
  prop(s, "background-color", c.page_bg);
  prop(s, "color", c.page_text);
  s.append("}\r\ndiv.title { padding: 0.2em; margin: 1px; overflow: hidden; font-weight: bold; ");
  prop(s, "background-color", c.title_bg);
  prop(s, "color", c.title_text);
  s.append("}\r\n");
  // By default the graph colours equal the page's, and then the whole rule is left out.
  if (differs24(c.graph_bg, c.page_bg) || differs24(c.graph_text, c.page_text)) {
    s.append("div.graph { ");
    if (differs24(c.graph_bg, c.page_bg)) prop(s, "background-color", c.graph_bg);
    if (differs24(c.graph_text, c.page_text)) prop(s, "color", c.graph_text);
    s.append("}\r\n");
  }
  s.append("div.footer { font-size: 0.75em; ");
  prop(s, "color", c.footer_text);
  s.append("}\r\ndiv.heading div.title { ");
  prop(s, "background-color", c.page_bg);
  s.append("}\r\n");
  lines(s, {"div.heading { margin-bottom: 0.5em; }",
            "div.heading img { vertical-align: top; float: left; margin-right: 10px; }",
            "td div.lbl, td.avglbl { font-size: 0.75em; vertical-align: top; padding-top: 4px; overflow: visible; }",
            "td div.lbl2 { padding-top: 4px; padding-left: 4px; font-weight: bold; }",
            "div.avglbl2 { font-size: 0.75em; vertical-align: top; padding-left: 4px; padding-top: 4px; overflow: visible; }",
            "div.legend { padding-left: 0.5em; padding-bottom: 4px; }",
            "div.subtitle { font-weight: normal; font-style: italic; font-size: 0.75em; }",
            "div.subtitle2 { font-weight: normal; font-style: italic; font-size: 0.75em; float: right; }",
            "div.graph div.avgs { text-align: right; padding-right: 0.5em; padding-bottom: 2px; font-size: 0.75em; }",
            "ul { font-family: Arial; font-size: 0.75em; }",
            "div.break { height: 1px; border-top: 1px dotted #ccc; margin-top: 0.5em; margin-bottom: 0.5em; }",
            "* html div.break { border-top: 1px solid #ddd; }", "div.break hr { display: none; }"});
  if (r.table_styles) {
    lines(s, {"table.tbl .al { text-align: left; }", "table.tbl .ar { text-align: right; }",
              "table.tbl .ac { text-align: center; }", "table.tbl .cf { padding-left: 0.2em; }",
              "table.tbl .cl { padding-right: 0.2em; }",
              "table.tbl td { font-size: 0.75em; padding-top: 0.2em; padding-bottom: 0.2em; overflow: hidden; }",
              "table.tbl th { font-weight: normal; text-align: left; overflow: hidden; }"});
    // The header colour doubles as the dotted line between rows. Old Internet Explorer, which
    // alone matches "* html", gets a solid line instead, in a blend of the header colour over the
    // even rows' background.
    if (c.header_bg != c.page_bg) {
      s.append("table.tbl td { border-top: 1px dotted #");
      append_colour(s, c.header_bg);
      s.append("; }\r\n* html table.tbl tbody td { border-top: 1px solid #");
      append_colour(s, blend_colour_60(c.even_bg, c.header_bg));
      s.append("; }\r\n");
    }
    // The first row's rule needs !important: a "#cellN tbody td" border from write_table_cell_css
    // would otherwise outrank it and draw a line above the first row.
    lines(s, {"table.tbl td.ico, table.tbl th.ico { width: 24px; }",
              "table.tbl td.ico img { border: none; width: 16px; height: 16px; display: block; margin: auto auto; }",
              "table.tbl tr.first td { border-top: none !important; }", "table.tbl tr.ftr td { font-weight: bold; }"});
    s.append("table.tbl tr.hdr * { padding: 0.2em; font-weight: bold; ");
    if (differs24(c.header_bg, c.page_bg)) prop(s, "background-color", c.header_bg);
    if (differs24(c.header_text, c.page_text)) prop(s, "color", c.header_text);
    s.append("}\r\n");
    // The selector brings its own opening brace, so the early return must come before anything is
    // appended. With the default colours the odd rows match the page and get no rule, while the
    // even rows get only a background of e2e7eb.
    auto rows = [&](const char* selector, uint32_t bg, uint32_t text) {
      if (bg == c.page_bg && text == c.page_text) return;
      s.append_str(selector);
      if (bg != c.page_bg) prop(s, "background-color", bg);
      if (text != c.page_text) prop(s, "color", text);
      s.append("}\r\n");
    };
    rows("table.tbl tr.o td { ", c.odd_bg, c.odd_text);
    rows("table.tbl tr.e td { ", c.even_bg, c.even_text);
    s.append("table.tbl div.title { margin-top: 0; margin-bottom: 0; }\r\n");
  }
  if (r.percent_bars)
    lines(s, {"div.percbar { margin-right: 8em; height: 1em; }", "div.percbar div { height: 1em; border: 1px solid black; }",
              "* html div.percbar div { position: absolute; }"});
  if (r.resource_icons) {
    uint32_t bg = 0xffffff, text = 0x000000, border = 0xdddddd;
    if (r.palette) {
      read_colour(*r.palette, "resicons", setting_background_color, bg);
      read_colour(*r.palette, "resicons", setting_font_color, text);
      read_colour(*r.palette, "resicons", setting_edge_color, border);
      // Back to the root, since the cells that render after the style sheet share this cursor.
      r.palette->reset();
    }
    lines(s, {"div.ri-cont { margin-left: -0.25em; }", "div.ri-title { padding: 0.2em; font-weight: bold; clear: both; }"});
    s.append("div.ri-ico { padding: 1em; padding-top: 0.25em; white-space: nowrap; text-align: center; margin: 0.25em; float: left; ");
    if (differs24(text, c.page_text)) prop(s, "color", text);
    if (differs24(bg, c.page_bg)) prop(s, "background-color", bg);
    s.append("border: 1px solid #");
    append_colour(s, border);
    s.append("; ");
    s.append("}\r\ndiv.ri-cont abbr span { border-bottom: 1px dotted #");
    append_colour(s, c.header_bg);
    s.append("; cursor: help; }\r\n");
  }
  s.append("div.kx8rpt { width: ");
  s.append(std::to_string(static_cast<int32_t>(r.job.width)));
  s.append("px; margin: 1em auto; }\r\n");
}

// Single-quoted script strings: a subid holding ' or "</script>" must not end them.
static void write_plot_areas(report_render& r) {
  MemQ& s = r.job.script;
  s.append("KX.nv.plotareas = [\r\n");
  bool first = true;
  for (const report_plot_area& a : r.plot_areas) {
    if (!first) s.append(",\r\n");
    first = false;
    s.append("{ ts:'");
    js_escape_quoted(s, a.timespan);
    s.append("', x: " + std::to_string(a.x) + ", y: " + std::to_string(a.y) + ", w: " + std::to_string(a.width) +
             ", h: " + std::to_string(a.height));
    // The id is quoted because a script number is exact only up to 2^53. It is printed as a signed
    // value, so an id with the top bit set appears negative; 0 means there is no id.
    if (a.id != 0) s.append(", id: '" + std::to_string(static_cast<int64_t>(a.id)) + "'");
    // Equal bounds, as in the default 0 and 0, describe an empty range and are left out.
    if (a.dp_begin != a.dp_end) s.append(", dpb: " + std::to_string(a.dp_begin) + ", dpe: " + std::to_string(a.dp_end));
    s.append(" }");
  }
  s.append("\r\n];\r\n");
}

// The cells render inside the div that the "div.kx8rpt" width rule applies to, and after the style
// sheet, so style rules they append follow the page's own and win where selectors rank equally.
void write_report_page(report_render& r) {
  if (r.job.output_kind == report_output_preview)
    r.head.append("<script type=\"text/javascript\">if( document.all && document.uniqueID ) "
                  "document.documentElement.className=\"ie6scrollbarfix\";</script>\r\n");
  r.job.body.append("<div class=kx8rpt>\r\n");
  read_page_colours(r);
  write_page_style(r);
  for (auto& cell : r.cells) cell->render();
  r.job.body.append("</div>\r\n");
  if (!r.title_text.empty()) {
    std::string text = r.title_text;
    // Without a data context the title text is used as it stands, with no template fields filled
    // in; either way it is escaped below.
    if (r.job.data) {
      compiled_title t = compile_title_template(*r.job.data, r.title_text.c_str(), r.now, nullptr, nullptr);
      text = render_title_template(*r.job.data, &t, 0, 0, nullptr);
    }
    r.head.append("<title>");
    xml_escape_text(r.head, text.c_str(), static_cast<ptrdiff_t>(text.size()));
    r.head.append("</title>");
  }
  if (r.job.output_kind == report_output_web) {
    if (r.job.showtests) emit_raw_points_script(r);
    write_plot_areas(r);
  }
}

// The order is fixed: the cells register their requests first, data specs with an owner get their
// bases bound, and only then does each request with a data spec take its proxy. All of this has to
// precede the single pass over the statistics, because what is registered later is not part of
// that pass.
bool read_and_write_report_page(report_render& r) {
  report_data_context* ctx = r.job.data;
  if (!ctx) return false;
  for (auto& cell : r.cells) cell->request_data();
  for (auto& [name, spec] : r.job.dataspecs)
    if (spec->owner) report_dataspec_bind_bases(r.job, *spec);
  for (auto& request : r.job.requests)
    if (request.dataspec) request.proxy = request.dataspec->get_proxy(request);
  if (!read_report_statistics(*ctx, r.now)) return false;
  // The data specs are completed between the reading and the writing, so the cells render from
  // finished values.
  for (auto& [name, spec] : r.job.dataspecs) spec->complete();
  write_report_page(r);
  // The page text is already written here; a false result tells the caller that a picture is
  // missing from it.
  return finish_pictures(r);
}

// The properties are fetched only after the group layouts succeeded. Each of the two calls is
// given the full max_seconds, not a share of it, and reading the statistics has no limit from
// here.
bool assemble_report_page(report_render& r, uint32_t max_seconds) {
  report_data_context* ctx = r.job.data;
  if (!ctx) return false;
  if (!fetch_group_layouts(*ctx, max_seconds) || !fetch_properties(*ctx, max_seconds)) return false;
  return read_and_write_report_page(r);
}
