/*
 * Fetches the system status section while the cell is parsed and keeps its HTML and style until
 * the page renders. parse() calls fetch_system_status, which sends one request over the session
 * and lets read_status_answer split the reply. A failed fetch does not fail the cell; it only
 * leaves nothing for render() to write.
 */
#include "reporting/render/report_status_cell.h"

#include <cstdlib>
#include <cstring>

#include "base/logger.h"
#include "base/seconds_setting.h"
#include "base/xml.h"
#include "clients/rpt_bridge_session.h"
#include "reporting/data/report_data_context.h"
#include "reporting/render/html_references.h"

namespace {

// The caller must have checked that four bytes exist at `at`. The top byte is widened before its
// shift so that it cannot run into an int's sign bit.
uint32_t le32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t system_status_wait_seconds() {
  static const uint32_t seconds = seconds_setting("KX_RPT_STATUS_WAIT_SECONDS", system_status_wait_default,
                                                  "the system status section is waited for");
  return seconds;
}

bool read_status_answer(const std::string& body, std::string& html, std::string& style) {
  html.clear();
  style.clear();
  if (body.size() < 8) return false;
  const uint64_t n = le32(body, 0), m = le32(body, 4);
  const size_t rest = body.size() - 8;
  // The HTML is served first and the style gets what is left. A 10-byte body with lengths 5 and 4
  // has 2 bytes of text: h becomes 2 and the style is empty. 8 + h never passes the end, so substr
  // cannot throw.
  const size_t h = static_cast<size_t>(std::min<uint64_t>(n, rest));
  html = body.substr(8, h);
  style = body.substr(8 + h, static_cast<size_t>(std::min<uint64_t>(m, rest - h)));
  return true;
}

bool fetch_system_status(rpt_bridge_session* session, uint32_t seconds, std::string& html, std::string& style) {
  html.clear();
  style.clear();
  if (!session) return false;
  xml_ptr request(xml_new());
  xml_add_value(request.get(), "req", "system.status");
  MemQ body(4080), answer(32768);
  xml_write(body, request.get(), "req", false, -1);
  if (!session->request_wait(&answer, &body, seconds, "gethtml.1")) return false;
  return read_status_answer(answer.read_string(), html, style);
}

bool kx8_rpt_cell_builtin_s::parse(const xml_obj* items, report_render* r, uint32_t default_width) {
  if (!kx8_rpt_cell_base::parse(items, r, default_width)) return false;
  html.reset();
  style.reset();
  std::string h, s;
  if (r->job.data && fetch_system_status(r->job.data->session, system_status_wait_seconds(), h, s)) {
    // Empty texts stay unset, so render() needs to test only for presence.
    if (!h.empty()) html = std::move(h);
    if (!s.empty()) style = std::move(s);
  }
  return true;
}

void kx8_rpt_cell_builtin_s::render() {
  // A style that came without HTML is dropped as well.
  if (!render_ || !html) return;
  rewrite_html_references(*render_, *html);
  if (style) render_->job.style.append(*style);
}
