// The WMI tactic of the resource monitors, up to the connection: target and credential checks, the
// time budget, and the connection through a hook.
//
// The default connection is the WMI client's (clients/wmi_connection.h). This machine has no WMI, so
// it answers "cannot connect" at once with mon_wmi_unavailable (REGDB_E_CLASSNOTREG): neither of
// the runner's fallback codes, so no runner is started for it. Tests install their own connection
// through mon_set_wmi_connect. Thread-safe (the hook is read atomically).
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

// HRESULT of the connection on a machine without WMI: "Class not registered".
inline constexpr uint32_t mon_wmi_unavailable = 0x80040154;

// Connects to the namespace path ("\\target\ROOT\CIMV2") with the credential id (0: the
// service's own identity) within budget_ms; answers 0 or the failing HRESULT. The stand-in
// connection keeps nothing: every query a caller would make comes after a connection that failed.
using mon_wmi_connect_fn = uint32_t (*)(const std::string& namespace_path, int64_t credential_id, uint32_t budget_ms);
// Null restores the default.
void mon_set_wmi_connect(mon_wmi_connect_fn fn);

// Outcome of a WMI step: code 0 when connected; else the result code, and the HRESULT when one
// was negative (entry 9 then).
struct mon_wmi_outcome {
  int32_t code = 0;
  uint32_t hresult = 0;
  bool has_hresult = false;
};

// "errortext" of a lister whose WMI step failed with an HRESULT: the system message and the code as
// "%s (0x%x)".
std::string mon_wmi_error_text(uint32_t hresult);

// The WMI test frame up to the connection: an empty "nv/target" 101, the credential of
// "nv/cred/monitoring" (cred_status_to_result), the budget (104), the connection (105).
mon_wmi_outcome mon_wmi_connect(const xml_obj* settings, uint32_t budget_ms);

// A resource monitor's WMI step within budget seconds: the connection, then its queries. No query
// layer exists here, so a step whose connection a layer made ends with 109 (no result).
mon_wmi_outcome mon_wmi_step(const xml_obj* settings, int32_t budget);
