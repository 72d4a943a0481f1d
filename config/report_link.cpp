/*
 * Holds the process-wide hooks and words through which other code reaches the report link. The
 * sender, the session probe and the down reason each sit in an atomic, so they can be swapped
 * while other threads call through them, with no lock here. Failures travel as short words, which
 * are turned into sentences just before logging. Repeated deliveries pass through one change
 * check, so a lasting failure does not fill the log.
 */
#include "config/report_link.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "base/logger.h"
#include "base/outcome_note.h"

namespace {
// A function-local static is built on first use, so a hook can be installed even from another
// file's static initialiser.
std::atomic<rpt_command_sender>& sender() {
  static std::atomic<rpt_command_sender> s{nullptr};
  return s;
}
std::atomic<rpt_session_probe>& session_probe() {
  static std::atomic<rpt_session_probe> p{nullptr};
  return p;
}
}  // namespace

void rpt_set_session_probe(rpt_session_probe p) { session_probe().store(p); }

bool rpt_link_connected() {
  // The pointer is loaded once, so a probe removed between the test and the call cannot turn into
  // a null call.
  rpt_session_probe p = session_probe().load();
  return p && p();
}

void rpt_set_command_sender(rpt_command_sender s) { sender().store(s); }

int rpt_send_cancel(int64_t request_id) {
  // The body is the id's 8 bytes, little-endian whatever the host order.
  unsigned char body[8];
  uint64_t v = static_cast<uint64_t>(request_id);
  // Id 258 goes out as 02 01 and then six zero bytes; the unsigned copy keeps the shifts well
  // defined for negative ids.
  for (int i = 0; i < 8; ++i) body[i] = static_cast<unsigned char>(v >> (8 * i));
  if (rpt_command_sender s = sender().load()) s("cancel.1", body, sizeof body);
  return 1;
}

namespace {
std::atomic<const char*>& down_reason() {
  static std::atomic<const char*> w{"notrunning"};
  return w;
}
}  // namespace

// Null puts back the start value, so readers never get a null word.
void rpt_set_link_down_reason(const char* word) { down_reason().store(word ? word : "notrunning"); }
const char* rpt_link_down_reason() { return down_reason().load(); }

const char* rpt_render_failure_word(const char* word, uint32_t length) {
  // The word need not be zero-terminated, so it is compared by length. The result is a literal and
  // outlives the answer's buffer.
  const std::string_view w(word ? word : "", word ? length : 0);
  for (const char* known : {"template", "nodata"})
    if (w == known) return known;
  return "failed";
}

const char* rpt_render_failure_text(const char* word) {
  struct row {
    const char* word;
    const char* text;
  };
  static const row rows[] = {
      {"notrunning", "the reporting service is not running (nothing answers on the report link's port)"},
      {"refused", "the reporting service refused the report link, or did not prove this installation's link key"},
      {"nokey", "the report link's key cannot be read"},
      {"template", "the reporting service could not read the report's template (it is damaged)"},
      {"nodata", "the reporting service has no link to this monitoring service to read the report's data"},
      {"lost", "the report link ended while the report was being rendered"},
      {"timeout", "the reporting service gave no answer in time, so the render was given up"},
  };
  // Null, "failed" and unlisted words match no row and get the general sentence below.
  for (const row& r : rows)
    if (word && std::strcmp(word, r.word) == 0) return r.text;
  return "the reporting service failed to render it (its log says why)";
}

void rpt_log_render_failure(const char* what, const char* word) {
  service_logger()->warn("report {} could not be rendered: {}", what ? what : "", rpt_render_failure_text(word));
}

void rpt_note_outcome(const std::string& key, const std::string& failure_line, const std::string& again_line) {
  if (!outcome_changed(key, failure_line)) return;
  if (failure_line.empty())
    service_logger()->info("{}", again_line);
  else
    service_logger()->warn("{}", failure_line);
}

void rpt_note_render_outcome(const std::string& what, const char* word) {
  // An empty line means success to rpt_note_outcome. A failure line is never empty, even for an
  // unlisted word.
  rpt_note_outcome("render " + what,
                   word ? "report " + what + " could not be rendered: " + rpt_render_failure_text(word) : std::string(),
                   "report " + what + " renders again");
}
