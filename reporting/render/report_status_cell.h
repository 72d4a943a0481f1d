// The monitoring service's system status section in a report ("builtin_s"): fetched once with
// "gethtml.1" while the template is read (at most 120 s; no answer, a fail answer or a short body
// leave the cell empty), written when the page renders with its references turned into package
// parts, its style rules appended to the page's style sheet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reporting/render/report_cell.h"

class rpt_bridge_session;

// How long the render waits for the status section: 120 s, unless the environment variable
// KX_RPT_STATUS_WAIT_SECONDS gives 1 to 120 seconds (for tests of a service that never answers;
// any other text keeps 120 and is logged). Read once, at the first render that asks.
inline constexpr uint32_t system_status_wait_default = 120;
uint32_t system_status_wait_seconds();

// The HTML and style parts of a "gethtml.1" answer body (two little-endian lengths, then the
// texts); a length beyond the bytes present gives the bytes present. False for a body under 8 bytes.
bool read_status_answer(const std::string& body, std::string& html, std::string& style);
// Asks the session for the status section, waiting at most `seconds`; false without an answer,
// for a fail answer or a body under 8 bytes.
bool fetch_system_status(rpt_bridge_session* session, uint32_t seconds, std::string& html, std::string& style);

class kx8_rpt_cell_builtin_s final : public kx8_rpt_cell_base {
 public:
  bool parse(const xml_obj* items, report_render* render, uint32_t default_width) override;
  void render() override;

  std::optional<std::string> html, style;
};
