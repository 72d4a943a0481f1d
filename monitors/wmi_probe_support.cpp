/*
 * Puts the calling thread under the monitoring credential or writes why that failed, and offers a
 * caseless text comparison.
 */
#include "monitors/wmi_probe_support.h"

#include <cctype>

#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"

bool mon_wmi_impersonate(credential_logon& logon, const xml_obj* settings, monitor_result_buffer& result,
                         bool logon_codes) {
  logon.select(xml_find_child(xml_find_child(settings, "nv"), "cred"), true);
  int32_t code = 0;
  uint32_t win_error = 0;
  bool is_win_error = false;
  if (logon.impersonate(code, win_error, is_win_error)) return true;
  int32_t written = MON_CANNOT_IMPERSONATE;
  // With logon_codes a 222 is kept; without it, or for a code such as 224, the result is 151.
  if (logon_codes && code >= 220 && code <= 223) written = code;
  mon_result_fail(result, written);
  if (win_error != 0) result.append(MON_METRIC_WIN_ERROR, double(win_error));
  return false;
}

bool mon_same_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Lengths are equal here, so one index serves both. The casts matter because tolower is
  // undefined for negative char values.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
