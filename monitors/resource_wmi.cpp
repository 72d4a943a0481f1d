#include "monitors/resource_wmi.h"

#include <cstdio>

#include "base/error_text.h"
#include "config/result_text.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/wmi_probe_support.h"

namespace {

constexpr uint64_t k_kind_rpc = 4;
constexpr uint64_t k_kind_ntlm = 0x10;  // the secrets handed to a connection are read for this use

mon_wmi_outcome failed(int32_t code, int32_t hr = 0) {
  mon_wmi_outcome o;
  o.code = code;
  o.hresult = uint32_t(hr);
  o.has_hresult = hr < 0;
  return o;
}

}  // namespace

std::string mon_wmi_error_text(uint32_t hresult) {
  char b[600];
  std::string text = hresult == mon_wmi_unavailable ? "Class not registered." : win32_error_text(hresult);
  if (text.empty()) text = "The WMI call failed.";
  std::snprintf(b, sizeof b, "%s (0x%x)", text.c_str(), hresult);
  return b;
}

mon_wmi_outcome mon_wmi_session::open(const xml_obj* settings, uint32_t budget_ms) {
  watch_.restart();
  budget_ms_ = budget_ms;
  const char* target = mon_param_text(settings, "nv/target");
  if (!target) return failed(MON_MISSING_SETTING);
  const int64_t credential = mon_param_int64(settings, "nv/cred/monitoring");
  if (credential != 0) {
    if (const int32_t rc = cred_status_to_result(access_.open(uint64_t(credential), credstore_current())))
      return failed(rc);
    if (access_.allowed_kinds() & k_kind_rpc) {
      uint32_t error = 0;
      if (!impersonation_begin(guard_, access_, error)) {
        mon_wmi_outcome o = failed(MON_CANNOT_IMPERSONATE);
        o.win_error = error;
        return o;
      }
    } else if (access_.set_read_kind(k_kind_ntlm); connection_.set_identity(access_) != 0) {
      return failed(MON_NO_NTLM_CREDENTIAL);
    }
  }
  mon_wmi_outcome o;
  if (budget_spent(o)) return o;
  connection_.set_budget(uint32_t(budget_ms_ - watch_.elapsed_ms()));
  if (!connection_.connect(std::string("\\\\") + target + "\\ROOT\\CIMV2"))
    return failed(MON_DISCONNECTED, connection_.hresult());
  return o;
}

std::unique_ptr<wmi_result> mon_wmi_session::query(std::string_view wql, mon_wmi_outcome& o) {
  std::unique_ptr<wmi_result> r = connection_.exec_query(wql);
  if (!r) o = failed(MON_INCOMPREHENSIBLE, connection_.hresult());
  return r;
}

bool mon_wmi_session::budget_spent(mon_wmi_outcome& o) const {
  if (watch_.elapsed_ms() < budget_ms_) return false;
  o = failed(MON_TIMED_OUT);
  return true;
}

mon_wmi_outcome mon_wmi_read_failed(const wmi_result& r) { return failed(MON_INCOMPREHENSIBLE, r.hresult()); }

void mon_wmi_fail(monitor_result_buffer& result, const mon_wmi_outcome& o) {
  mon_result_fail(result, o.code);
  if (o.has_hresult) result.append(MON_METRIC_WIN_ERROR, double(o.hresult));
  else if (o.win_error != 0) result.append(MON_METRIC_WIN_ERROR, double(o.win_error));
}

void mon_wmi_candidate_fail(xml_obj* candidate, const mon_wmi_outcome& o) {
  mon_candidate_error(candidate, o.code);
  if (o.has_hresult) xml_set_value(candidate, "errortext", mon_wmi_error_text(o.hresult).c_str());
  else if (o.win_error != 0) xml_set_value(candidate, "errortext", win32_error_text(o.win_error).c_str());
}

std::string mon_wql_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out + "'";
}

mon_wmi_outcome mon_wmi_step(const xml_obj* settings, int32_t budget) {
  mon_wmi_session session;
  mon_wmi_outcome o = session.open(settings, uint32_t(budget > 0 ? budget : 0) * 1000u);
  if (o.code == 0) o.code = MON_INCOMPREHENSIBLE;
  return o;
}
