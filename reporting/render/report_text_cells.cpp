/*
 * Writes the parts of a report page that hold no measurements. parse() stores each cell's
 * attributes and compiles its title templates, and render() expands those against the data context
 * and appends the result to buffers shared by the whole page. Headings and footers go to the body,
 * the author's markup to the head or the body, and style rules to the job's style text.
 */
#include "reporting/render/report_text_cells.h"

#include <cstring>

#include "base/timezone.h"
#include "base/xml.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/render/report_package.h"

namespace {

// The first id a heading's title names: the data source's first members group, else the first
// monitor it resolves to; 0 for none.
int64_t heading_object(const report_render& r, const report_selection* source) {
  if (!source || !r.job.data) return 0;
  const int64_t* members = source->list(2);
  // Zero entries in the list are passed over; if no other is found, the resolved monitors decide.
  for (uint32_t i = 0; i < source->counts[2]; ++i)
    if (members[i] != 0) return members[i];
  std::vector<int64_t> ids;
  source->resolve_monitors(*r.job.data, ids, false);
  return ids.empty() ? 0 : ids.front();
}

std::string expand(const report_render& r, const std::optional<compiled_title>& t, int64_t id,
                   const tz_calendar* cal) {
  if (!t || !r.job.data) return {};
  // The template takes the id as two 32-bit halves, low first: 0x100000002 becomes 2 and 1. The
  // unsigned cast keeps sign bits out of the shift.
  auto u = static_cast<uint64_t>(id);
  return render_title_template(*r.job.data, &*t, static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32), cal);
}

}  // namespace

bool kx8_rpt_cell_header::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_base::parse(items, r, default_width)) return false;
  // The timespan and source must be set before the templates are compiled below, as the compile
  // calls take them.
  timespan = cell_timespan_attr(r->job, items);
  source = cell_datasource_attr(r->job, items);
  cell_flag_attr(items, "dobreak", dobreak);
  if (r->job.data && source) register_data_source_objects(*r->job.data, *source);
  logo_url.reset();
  if (const char* url = xml_value_text(items, "imgurl")) logo_url = url;
  if (r->job.data) {
    const char* t = xml_value_text(items, "title");
    if (t && *t) title = compile_title_template(*r->job.data, t, r->now, timespan, source);
    const char* s = xml_value_text(items, "subtitle1");
    // A missing subtitle is still compiled, from an empty text, whereas a missing title leaves the
    // optional unset and expands to nothing.
    subtitle = compile_title_template(*r->job.data, s ? s : "", r->now, timespan, source);
  }
  return true;
}

void kx8_rpt_cell_header::render() {
  report_render& r = *render_;
  MemQ& body = r.job.body;
  int64_t id = heading_object(r, source);
  tz_calendar cal{};
  // Stays null when there is no timespan or its zone cannot be selected; the titles are then
  // expanded without a calendar.
  const tz_calendar* calendar = timespan && tz_select(cal, timespan->zone) ? &cal : nullptr;
  if (dobreak) body.append("<div class=break><hr /></div>");
  body.append("<div class=heading>\r\n");
  std::string logo = logo_url ? add_file_part(r, logo_url->c_str()) : std::string();
  // An image that could not be added yields an empty part name, and the heading is then written
  // without a logo.
  if (!logo.empty()) {
    body.append(" <img src=\"");
    body.append(logo);
    body.append("\" alt=logo>\r\n");
  }
  std::string text = expand(r, title, id, calendar);
  if (!text.empty()) {
    // The first heading with a title sets the report's title; later headings leave it alone.
    if (r.title_text.empty()) r.title_text = text;
    body.append(" <div class=title>");
    xml_escape_text(body, text.c_str(), static_cast<ptrdiff_t>(text.size()));
    body.append("</div>\r\n");
  }
  text = expand(r, subtitle, id, calendar);
  if (!text.empty()) {
    body.append(" <div class=subtitle>");
    xml_escape_text(body, text.c_str(), static_cast<ptrdiff_t>(text.size()));
    body.append("</div>\r\n");
  }
  body.append("<div style=\"clear: both;\"><!-- --></div>\r\n</div>");
}

bool kx8_rpt_cell_footer::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_base::parse(items, r, default_width)) return false;
  const char* c = xml_value_text(items, "content");
  // A footer has no timespan or data source, so its template is compiled without them and expanded
  // with id 0.
  if (c && *c && r->job.data) content = compile_title_template(*r->job.data, c, r->now, nullptr, nullptr);
  return true;
}

void kx8_rpt_cell_footer::render() {
  MemQ& body = render_->job.body;
  body.append("<div class=break><hr /></div><div class=footer id=cell");
  body.append(std::to_string(cell_number));
  body.append("><span id=copyright>");
  std::string text = expand(*render_, content, 0, nullptr);
  if (!text.empty()) xml_escape_text(body, text.c_str(), static_cast<ptrdiff_t>(text.size()));
  body.append("</span></div>\r\n");
}

bool kx8_rpt_cell_html::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_base::parse(items, r, default_width)) return false;
  content.reset();
  const char* c = xml_value_text(items, "content");
  if (c && *c) content = c;
  cell_flag_attr(items, "inheader", in_head);
  return true;
}

void kx8_rpt_cell_html::render() {
  if (!render_ || !content) return;
  MemQ& out = in_head ? render_->head : render_->job.body;
  out.append(*content);
  out.append("\r\n");
}

bool kx8_rpt_cell_css::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_base::parse(items, r, default_width)) return false;
  content.reset();
  const char* c = xml_value_text(items, "content");
  if (c && *c) content = c;
  return true;
}

// Rules are appended in render order, so where two are of equal weight in CSS, the later cell's
// rule wins.
void kx8_rpt_cell_css::render() {
  if (!render_ || !content) return;
  render_->job.style.append(*content);
  render_->job.style.append("\r\n");
}
