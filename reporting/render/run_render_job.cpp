#include "reporting/render/run_render_job.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/logger.h"
#include "base/seconds_setting.h"
#include "base/xml.h"
#include "clients/rpt_bridge_session.h"
#include "platform/paths.h"
#include "reporting/data/report_data_context.h"
#include "reporting/palette_registry.h"
#include "reporting/render/report_cell_factory.h"
#include "reporting/render/report_package.h"
#include "reporting/render/report_page.h"
#include "reporting/report_palette.h"
#include "reporting/rpt_commands.h"
#include "reporting/store/data_sources.h"
#include "reporting/store/store_helpers.h"

std::string render_body_line(MemQ& body) {
  int64_t lf = body.find("\n", 1);
  uint32_t n = lf < 0 ? body.count() : static_cast<uint32_t>(lf);
  std::string line(n, '\0');
  if (n) body.read(line.data(), n);
  if (lf >= 0) body.discard(1);
  if (lf >= 0 && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace {

// KX_RPT_CLOCK_AHEAD_SECONDS (1 to 60; for tests): the spans of each render are worked out that
// many seconds after their reference time (the one the request names, or now), so that a span
// ending at the current minute's start holds the minute in progress and a test need not wait for
// the next minute. Unset (or not such a number): the reference time itself.
uint32_t span_clock_ahead_seconds() {
  static const uint32_t seconds =
      seconds_setting("KX_RPT_CLOCK_AHEAD_SECONDS", 60, "report spans are worked out ahead of now by", 0);
  return seconds;
}

std::string report_web_root() {
  std::string folder;
  if (!rptstore::monitoring_service_folder(folder)) folder = ".\\";
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return platform::native_path(folder + "wwwroot\\");
}

struct session_ref {
  rpt_bridge_session* s;
  ~session_ref() {
    if (s) s->release();
  }
};

}  // namespace

int render_output_kind(uint32_t flags) {
  switch (flags) {
    case 1: return report_output_mime;
    case 2: return report_output_file;
    case 3: return report_output_zip;
    case 4: return report_output_preview;
    default: return report_output_web;
  }
}

bool run_render_job(rpt_job& job) {
  // The monitoring service opens a new statistics file at every start and roll; without this scan
  // a report would only see the files that existed when this service started.
  rptstore::data_sources_rescan_hot();
  int kind = render_output_kind(static_cast<uint32_t>(job.first_id));
  std::string folder = render_body_line(job.body);
  std::string page_name = render_body_line(job.body);
  std::string text = job.body.read_string();
  job.body.free_blocks();
  xml_ptr tree(xml_parse(text.c_str()));
  // A failed render's answer carries the reason as one word; the monitoring service shows it in words.
  if (!tree) {
    service_logger()->warn("report {} could not be rendered: its template is damaged (it does not parse)", job.second_id);
    job.body.append(std::string_view("template"));
    return false;
  }
  session_ref session{rpt_default_connection_acquire()};
  if (!session.s) {
    service_logger()->warn("report {} could not be rendered: no monitoring service is connected to read its data from",
                           job.second_id);
    job.body.append(std::string_view("nodata"));
    return false;
  }
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  uint32_t reference = report_template_reference_time(tree.get(), now) + span_clock_ahead_seconds();
  uint32_t max_seconds = report_template_maxsecs(tree.get());
  {
    MemQ flush_body, flush_answer;
    session.s->request_wait(&flush_answer, &flush_body, max_seconds, "flush");
  }
  report_data_context ctx;
  ctx.session = session.s;
  // Only a plain id is passed on: the properties request is XML the monitoring service parses.
  const char* reader = xml_value_text(tree.get(), "@reader");
  if (reader && *reader && std::strspn(reader, "0123456789") == std::strlen(reader)) ctx.reader = reader;
  const char* palette_name = xml_value_text(tree.get(), "palette");
  report_palette* palette = palette_registry_global().borrow(palette_name ? palette_name : "");
  palette_cursor cursor(palette);
  if (palette) palette->release();
  report_render r;
  r.now = now;  // titles show when the report was made; its spans keep the template's reference time
  r.job.data = &ctx;
  r.palette = &cursor;
  r.web_root = report_web_root();
  r.folder = folder;
  install_report_cells(r);
  parse_report_spec(r.job, kind, tree.get(), &ctx, &cursor, reference);
  r.job.output_kind = kind;
  if (render_cancel_requested().load()) return false;
  if (!assemble_report_page(r, max_seconds)) {
    if (!render_cancel_requested().load())
      service_logger()->warn("report {} could not be rendered: its page could not be assembled", job.second_id);
    return false;
  }
  if (render_cancel_requested().load()) return false;
  if (kind == report_output_mime) {
    write_mime_package(r, job.body);
    return true;
  }
  if (!write_zip_package(r, job.body, page_name)) {
    job.body.free_blocks();
    return false;
  }
  return true;
}
