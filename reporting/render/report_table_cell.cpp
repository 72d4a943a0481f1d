/*
 * Reads a table cell's common attributes and turns its palette groups into style rules limited to
 * that cell. parse() settles the data source and which titles are shown; write_table_cell_css must
 * follow it, since it reads show_title. The rules go into the job's style buffer under the cell's
 * "#cellN" id, and table_styles tells write_page_style to add the general table rules later.
 */
#include "reporting/render/report_table_cell.h"

#include "base/xml.h"
#include "reporting/data/report_properties.h"
#include "reporting/render/report_page.h"
#include "reporting/report_palette.h"

namespace {

constexpr int setting_font_color = 2;
constexpr int setting_background_color = 4;
constexpr int setting_edge_color = 5;

struct colour_pair {
  uint32_t bg, text;
};

// The pair from the group "tbl"/qualifier (then `sub`), over `pair`.
void read_pair(palette_cursor& p, const char* qualifier, const char* sub, colour_pair& pair) {
  // Starts from the root, because an earlier call leaves the cursor inside its own group. The
  // cursor stays in the group just read, and write_table_cell_css builds on that. Settings that
  // are missing leave `pair` as it was.
  p.reset();
  p.enter("tbl", qualifier);
  if (sub) p.enter(sub);
  int32_t v;
  if (p.get_int(nullptr, setting_background_color, v)) pair.bg = static_cast<uint32_t>(v);
  if (p.get_int(nullptr, setting_font_color, v)) pair.text = static_cast<uint32_t>(v);
}

bool differs24(uint32_t a, uint32_t b) { return ((a ^ b) & 0xffffffu) != 0; }

// Writes only the properties that differ from `page`, and no rule when neither does. An empty
// selector styles the table itself: cell 7 with only a new background gives "#cell7{
// background-color: #...; }".
void rule(MemQ& s, int32_t cell, const char* selector, const colour_pair& c, const colour_pair& page) {
  bool bg = differs24(c.bg, page.bg), text = differs24(c.text, page.text);
  if (!bg && !text) return;
  s.append("#cell");
  s.append(std::to_string(cell));
  s.append_str(selector);
  s.append("{ ");
  if (bg) {
    s.append("background-color: #");
    append_colour(s, c.bg);
    s.append("; ");
  }
  if (text) {
    s.append("color: #");
    append_colour(s, c.text);
    s.append("; ");
  }
  s.append("}\r\n");
}

}  // namespace

bool kx8_rpt_cell_tbl::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_base::parse(items, r, default_width)) return false;
  source = cell_datasource_attr(r->job, items);
  if (!source) return false;
  if (r->job.data) register_data_source_objects(*r->job.data, *source);
  // The attributes say "hide" while the fields say "show", so the flags start as true and are
  // inverted below.
  bool hide_title = true, hide_sub1 = true, hide_sub2 = true;
  cell_flag_attr(items, "hidetitlebar", hide_title);
  cell_flag_attr(items, "hidesubtitle1", hide_sub1);
  cell_flag_attr(items, "hidesubtitle2", hide_sub2);
  show_title = !hide_title;
  show_subtitle1 = !hide_sub1;
  show_subtitle2 = !hide_sub2;
  // Subtitles are compiled only along with a visible title; under a hidden title bar they stay
  // unset even when their own flag asks for them.
  if (show_title && r->job.data) {
    auto compile = [&](const char* name) {
      const char* t = xml_value_text(items, name);
      return compile_title_template(*r->job.data, t ? t : "", r->now, timespan, source);
    };
    title = compile("title");
    if (show_subtitle1) subtitle1 = compile("subtitle1");
    if (show_subtitle2) subtitle2 = compile("subtitle2");
  }
  return true;
}

bool write_table_cell_css(kx8_rpt_cell_tbl& cell, const char* qualifier) {
  report_render* r = cell.render_;
  if (!r || !r->palette) return false;
  r->table_styles = true;
  palette_cursor& p = *r->palette;
  const report_page_colours& d = r->colours;
  const colour_pair page{d.page_bg, d.page_text};
  colour_pair own = page;
  read_pair(p, qualifier, nullptr, own);
  int32_t v;
  // Reads from the group that read_pair has just entered, so no other read_pair may come between
  // the two.
  if (p.get_int(nullptr, setting_edge_color, v)) cell.edge_colour = static_cast<uint32_t>(v);
  colour_pair title{d.title_bg, d.title_text};
  // With the title hidden the pair keeps the page's title colours, and the title rule is skipped
  // below too.
  if (cell.show_title) read_pair(p, qualifier, "title", title);
  colour_pair header{d.header_bg, d.header_text}, odd{d.odd_bg, d.odd_text}, even{d.even_bg, d.even_text};
  read_pair(p, qualifier, "headerrow", header);
  read_pair(p, qualifier, "oddrow", odd);
  read_pair(p, qualifier, "evenrow", even);
  p.reset();
  MemQ& s = r->job.style;
  rule(s, cell.cell_number, "", own, page);
  if (cell.show_title) rule(s, cell.cell_number, " div.title ", title, {d.title_bg, d.title_text});
  rule(s, cell.cell_number, " tr.hdr td ", header, {d.header_bg, d.header_text});
  rule(s, cell.cell_number, " tr.o td ", odd, {d.odd_bg, d.odd_text});
  rule(s, cell.cell_number, " tr.e td ", even, {d.even_bg, d.even_text});
  // The line between rows follows the header colour, so a cell with its own header background
  // needs its own line as well, plus the solid blended variant for old Internet Explorer.
  if (differs24(header.bg, d.header_bg)) {
    std::string n = std::to_string(cell.cell_number);
    s.append("#cell" + n + " tbody td {  border-top: 1px dotted #");
    append_colour(s, header.bg);
    s.append("; }\r\n* html #cell" + n + " tbody td {  border-top: 1px solid #");
    append_colour(s, blend_colour_60(even.bg, header.bg));
    s.append("; }\r\n");
  }
  return true;
}
