// The WMI tactic of the resource monitors (CPU, memory, drive space, service): the WMI test frame
// (target, credential step, time budget, connection to "\\target\ROOT\CIMV2") and the typed reads
// and failure writers their queries share.
//
// The credential step: with "nv/cred/monitoring" not 0 the credential is opened (its status mapped
// by cred_status_to_result); one released for RPC impersonation (kind 4) is logged on and
// impersonated by the calling thread (failure 151, the Windows error kept), any other one hands its
// user, domain and password to the connection (failure 156). The impersonation ends when the
// session goes.
//
// This machine has no WMI of its own: platform/wbem.h's default back end answers every connection
// with mon_wmi_unavailable (REGDB_E_CLASSNOTREG), neither of the runner's fallback codes, so no
// runner is started for it. Tests install a WBEM back end behind that seam. A session belongs to
// the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/qpc_stopwatch.h"
#include "base/xml.h"
#include "clients/wmi_connection.h"
#include "base/impersonation.h"
#include "config/monitor_result.h"

// HRESULT of the connection on a machine without WMI: "Class not registered".
inline constexpr uint32_t mon_wmi_unavailable = 0x80040154;

// Outcome of a WMI step: code 0 when it went well; else the result code, and the HRESULT (or, for
// a failed impersonation, the Windows error) that goes to entry 9 or the lister's "errortext".
struct mon_wmi_outcome {
  int32_t code = 0;
  uint32_t hresult = 0;
  bool has_hresult = false;  // an HRESULT that was negative
  uint32_t win_error = 0;    // a failed logon's Windows error (0: none)
};

// "errortext" of a lister whose WMI step failed with an HRESULT: the system message and the code as
// "%s (0x%x)".
std::string mon_wmi_error_text(uint32_t hresult);

class mon_wmi_session {
 public:
  // The frame up to the connection, within budget_ms from now: an empty "nv/target" 101, the
  // credential step, a budget spent 104, the connection 105 (with its HRESULT when negative).
  mon_wmi_outcome open(const xml_obj* settings, uint32_t budget_ms);
  // The query's result, or null with `o` set to 109 and the connection's HRESULT.
  std::unique_ptr<wmi_result> query(std::string_view wql, mon_wmi_outcome& o);
  // 104 in `o` when the budget is spent.
  bool budget_spent(mon_wmi_outcome& o) const;
  uint64_t elapsed_ms() const { return watch_.elapsed_ms(); }

 private:
  qpc_stopwatch watch_;
  uint32_t budget_ms_ = 0;
  // In this order: the connection goes first, then the impersonation, then the credential view.
  cred_access access_;
  impersonation_guard guard_;
  wmi_connection connection_;
};

// A failed read of the result: 109 with the result's HRESULT.
mon_wmi_outcome mon_wmi_read_failed(const wmi_result& r);
// The outcome as a failed test: {0,0}, {1,code} and entry 9 when there is an HRESULT or error.
void mon_wmi_fail(monitor_result_buffer& result, const mon_wmi_outcome& o);
// The outcome on a lister's candidate: "errorcode" and "errortext" (the system message of the
// HRESULT or Windows error when there is one, else the code's text).
void mon_wmi_candidate_fail(xml_obj* candidate, const mon_wmi_outcome& o);

// A WQL string literal: single-quoted, with backslash, double quote, apostrophe, CR and LF escaped
// by a backslash (CR and LF as the letters r and n).
std::string mon_wql_quote(std::string_view text);

// A resource monitor's WMI step that has no query of its own here: the connection, then 109.
mon_wmi_outcome mon_wmi_step(const xml_obj* settings, int32_t budget);
