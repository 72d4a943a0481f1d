#include "monitors/resource_wmi.h"

#include <atomic>
#include <cstdio>

#include "base/impersonation.h"
#include "base/qpc_stopwatch.h"
#include "clients/wmi_connection.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"

namespace {

uint32_t connect_wmi(const std::string& path, int64_t credential_id, uint32_t budget_ms) {
  wmi_connection c;
  c.set_budget(budget_ms);
  if (credential_id != 0) {
    cred_access access;
    if (const int rc = access.open(uint64_t(credential_id), credstore_current())) return 0x80070000u | uint32_t(rc & 0xFFFF);
    c.set_identity(access);
  }
  return c.connect(path) ? 0 : static_cast<uint32_t>(c.hresult());
}

std::atomic<mon_wmi_connect_fn> g_connect{connect_wmi};

}  // namespace

std::string mon_wmi_error_text(uint32_t hresult) {
  char b[160];
  std::snprintf(b, sizeof b, "%s (0x%x)",
                hresult == mon_wmi_unavailable ? "Class not registered." : "The WMI call failed.", hresult);
  return b;
}

void mon_set_wmi_connect(mon_wmi_connect_fn fn) { g_connect = fn ? fn : connect_wmi; }

mon_wmi_outcome mon_wmi_connect(const xml_obj* settings, uint32_t budget_ms) {
  qpc_stopwatch watch;
  mon_wmi_outcome out;
  const char* target = mon_param_text(settings, "nv/target");
  if (!target) {
    out.code = MON_MISSING_SETTING;
    return out;
  }
  const int64_t credential = mon_param_int64(settings, "nv/cred/monitoring");
  if (credential != 0) {
    cred_access access;
    const int32_t rc = cred_status_to_result(access.open(uint64_t(credential), credstore_current()));
    if (rc != 0) {
      out.code = rc;
      return out;
    }
  }
  const std::string path = std::string("\\\\") + target + "\\ROOT\\CIMV2";
  const uint64_t spent = watch.elapsed_ms();
  if (spent >= budget_ms) {
    out.code = MON_TIMED_OUT;
    return out;
  }
  const uint32_t hr = g_connect.load()(path, credential, uint32_t(budget_ms - spent));
  if (hr != 0) {
    out.code = MON_DISCONNECTED;
    out.hresult = hr;
    out.has_hresult = (hr & 0x80000000u) != 0;
    return out;
  }
  return out;
}

mon_wmi_outcome mon_wmi_step(const xml_obj* settings, int32_t budget) {
  mon_wmi_outcome o = mon_wmi_connect(settings, uint32_t(budget > 0 ? budget : 0) * 1000u);
  if (o.code == 0) o.code = MON_INCOMPREHENSIBLE;
  return o;
}
