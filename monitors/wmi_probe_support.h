// What the WMI probes (event log, generic WMI, counter monitors) share beyond the WMI client: the
// impersonation of a monitoring credential that allows RPC impersonation, with their failure codes.
// Stateless; the impersonation belongs to the calling thread and ends with the logon object.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/xml.h"
#include "config/credential_logon.h"
#include "config/monitor_result.h"

inline constexpr int32_t MON_CANNOT_IMPERSONATE = 151;
inline constexpr int32_t MON_NO_NTLM_CREDENTIAL = 156;

// ASCII letters compared ignoring case.
bool mon_same_nocase(std::string_view a, std::string_view b);

// Impersonates the settings' "nv/cred/monitoring" credential; false with 151 written (with
// `logon_codes`, the refused logon's 220 to 223 instead), and the Windows error as entry 9 when
// there is one.
bool mon_wmi_impersonate(credential_logon& logon, const xml_obj* settings, monitor_result_buffer& result,
                         bool logon_codes);
