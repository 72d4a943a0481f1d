// The drive space monitor's tactics that read Windows hosts and this machine: "local" (fixed disks
// of platform/local_volumes.h), "rpc" (SMB shares through platform/smb_share.h, impersonating the
// stored credential) and "wmi" (the resource monitors' WMI frame).
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/impersonation.h"
#include "base/qpc_stopwatch.h"
#include "config/result_text.h"
#include "monitors/drive_space.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/resource_wmi.h"
#include "platform/errors.h"
#include "platform/local_volumes.h"
#include "platform/smb_share.h"

namespace {

constexpr double k_mb = 1048576.0;
constexpr int32_t MON_IMPERSONATION_FAILED = 151;
constexpr int32_t MON_NOT_FOR_RPC = 154;
constexpr int32_t MON_ACCESS_DENIED = 107;
constexpr uint64_t k_kind_rpc = 4;

void fail(monitor_result_buffer& result, int32_t code) { mon_result_fail(result, mon_written_code(code)); }

double percent_of(uint64_t part, uint64_t total) { return double(part) / double(total == 0 ? 1 : total) * 100.0; }

// The credential step of the share tactic: 0 with the thread impersonating the credential of
// "nv/cred/monitoring" (or with nothing to do), else the result code and the Windows error. The
// guard ends the impersonation before the credential view goes.
struct credential_step {
  cred_access access;
  impersonation_guard guard;

  int32_t run(const xml_obj* settings, uint32_t& error) {
    error = 0;
    const int64_t id = mon_param_int64(settings, "nv/cred/monitoring");
    if (id == 0) return 0;
    if (const int32_t rc = cred_status_to_result(access.open(uint64_t(id), credstore_current()))) return rc;
    if ((access.allowed_kinds() & k_kind_rpc) == 0) return MON_NOT_FOR_RPC;
    if (!impersonation_begin(guard, access, error)) return MON_IMPERSONATION_FAILED;
    return 0;
  }
};

// The SMB login of the calling thread: its impersonated credential, else an anonymous session.
void thread_login(platform::smb_login& login) {
  if (const logon_token* t = impersonation_current()) {
    login.domain = std::string(t->domain.view());
    login.user = std::string(t->user.view());
    login.password = std::string(t->password.view());
  }
}

uint32_t smb_timeout_ms(int32_t seconds) { return seconds > 0 ? uint32_t(seconds) * 1000u : 20000u; }

}  // namespace

void mon_drivespace_local_probe(const xml_obj* settings, monitor_result_buffer& result) {
  const char* handle = mon_param_text(settings, "nv/instance/handle");
  mon_drive_minimum minimum;
  if (!handle || mon_drivespace_minimum(settings, true, minimum) != 0) return fail(result, MON_MISSING_SETTING);
  qpc_stopwatch watch;
  platform::disk_free_space space;
  if (!platform::get_disk_free_space(handle, space)) return fail(result, MON_PATTERN_MISSING);
  mon_drivespace_judge(result, minimum, watch.elapsed_ms(), double(space.total_free) / k_mb,
                       percent_of(space.total_free, space.total));
}

void mon_drivespace_local_enum(xml_obj* candidate) {
  xml_obj* instances = mon_instances_of(candidate);
  std::vector<std::string> mounts;
  if (!platform::fixed_disk_mounts(mounts)) {
    const uint32_t error = platform::last_error();
    mon_candidate_error(candidate, MON_PATTERN_MISSING);
    const std::string text = error != 0 ? platform::win32_error_message(error) : "";
    if (!text.empty()) xml_set_value(candidate, "errortext", text.substr(0, 512).c_str());
    return;
  }
  int position = 0;
  for (const std::string& point : mounts) {
    platform::disk_free_space space;
    double free_mb = 0, percent = 0;
    if (platform::get_disk_free_space(point, space)) {
      free_mb = double(space.total_free) / k_mb;
      percent = percent_of(space.total_free, space.total);
    }
    xml_obj* u = mon_drivespace_instance(instances, candidate, ++position, point, point, free_mb, percent);
    xml_set_value(u, "type", "Fixed Disk");
  }
  mon_sort_instances(instances);
}

void mon_drivespace_share_probe(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  const char* target = mon_param_text(settings, "nv/target");
  const char* handle = mon_param_text(settings, "nv/instance/handle");
  mon_drive_minimum minimum;
  if (!target || !handle || mon_drivespace_minimum(settings, true, minimum) != 0)
    return fail(result, MON_MISSING_SETTING);
  qpc_stopwatch watch;
  credential_step credential;
  uint32_t error = 0;
  if (const int32_t rc = credential.run(settings, error)) {
    fail(result, rc);
    if (error != 0) result.append(MON_METRIC_WIN_ERROR, double(error));
    return;
  }
  platform::smb_login login;
  thread_login(login);
  platform::disk_free_space space;
  error = platform::smb_share_free_space(target, handle, login, smb_timeout_ms(maxtest), space);
  if (error != 0) {
    fail(result, error == platform::ERROR_ACCESS_DENIED ? MON_ACCESS_DENIED : MON_CONNECT_FAILED);
    result.append(MON_METRIC_WIN_ERROR, double(error));
    return;
  }
  mon_drivespace_judge(result, minimum, watch.elapsed_ms(), double(space.caller_free) / k_mb,
                       percent_of(space.caller_free, space.total));
}

void mon_drivespace_share_enum(const xml_obj* settings, xml_obj* candidate) {
  const char* target = mon_param_text(settings, "nv/target");
  if (!target) return mon_candidate_error(candidate, MON_MISSING_SETTING);
  credential_step credential;
  uint32_t error = 0;
  if (const int32_t rc = credential.run(settings, error)) {
    mon_candidate_error(candidate, rc);
    if (error != 0) xml_set_value(candidate, "errortext", platform::win32_error_message(error).c_str());
    return;
  }
  platform::smb_login login;
  thread_login(login);
  std::vector<platform::smb_share> shares;
  error = platform::smb_list_shares(target, login, smb_timeout_ms(0), shares);
  if (error != 0) {
    mon_candidate_error(candidate, MON_CONNECT_FAILED);
    const std::string text = platform::win32_error_message(error);
    if (!text.empty()) xml_set_value(candidate, "errortext", text.c_str());
    return;
  }
  xml_obj* instances = mon_instances_of(candidate);
  int position = 0;
  for (const platform::smb_share& share : shares) {
    ++position;
    if (share.name.empty()) continue;
    const char* type = nullptr;
    switch (share.type) {
      case platform::STYPE_DISKTREE: type = "disk"; break;
      case platform::STYPE_SPECIAL: type = share.name == "ADMIN$" ? nullptr : "special"; break;
      case platform::STYPE_PRINTQ:
      case platform::STYPE_DEVICE:
      case platform::STYPE_IPC: break;
      default: type = share.name == "IPC$" ? nullptr : "unknown"; break;
    }
    if (!type) continue;
    platform::disk_free_space space;
    if (platform::smb_share_free_space(target, share.name, login, smb_timeout_ms(0), space) != 0) continue;
    xml_obj* u = mon_drivespace_instance(instances, candidate, position, share.name, share.name,
                                         double(space.total_free) / k_mb,
                                         space.total == 0 ? 0.0 : percent_of(space.total_free, space.total));
    if (!share.remark.empty()) xml_set_value(u, "remark", share.remark.c_str());
    xml_set_value(u, "type", type);
  }
}

namespace {

constexpr const char* k_wmi_disks = "SELECT Name, FreeMegabytes, PercentFreeSpace from Win32_PerfFormattedData_PerfDisk_LogicalDisk";

struct wmi_disk {
  std::string name;
  uint32_t free_mb = 0, percent = 0;
};

bool read_disk(wmi_result& r, wmi_disk& out, mon_wmi_outcome& o) {
  int32_t free_mb = 0, percent = 0;
  if (!r.get_text("Name", out.name, false) || !r.get_int32("FreeMegabytes", free_mb, false) ||
      !r.get_int32("PercentFreeSpace", percent, false)) {
    o = mon_wmi_read_failed(r);
    return false;
  }
  out.free_mb = uint32_t(free_mb);
  out.percent = uint32_t(percent);
  return true;
}

}  // namespace

xml_ptr mon_drivespace_wmi_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  mon_drivespace_wmi_test(settings.get(), maxtest, result);
  return nullptr;
}

void mon_drivespace_wmi_test(const xml_obj* s, int32_t maxtest, monitor_result_buffer& result) {
  result.clear();
  qpc_stopwatch watch;
  const char* handle = mon_param_text(s, "nv/instance/handle");
  mon_drive_minimum minimum;
  if (!mon_param_text(s, "nv/target") || !handle || mon_drivespace_minimum(s, false, minimum) != 0) {
    return fail(result, MON_MISSING_SETTING);
  }
  mon_wmi_session session;
  mon_wmi_outcome o = session.open(s, uint32_t(maxtest > 0 ? maxtest : 0) * 1000u);
  std::unique_ptr<wmi_result> r;
  wmi_disk disk;
  if (o.code == 0) r = session.query(std::string(k_wmi_disks) + " where Name = " + mon_wql_quote(handle), o);
  if (r && !session.budget_spent(o)) {
    if (!r->next())
      o.code = MON_EMPTY_LIST;
    else if (read_disk(*r, disk, o))
      mon_drivespace_judge(result, minimum, watch.elapsed_ms(), double(disk.free_mb), double(disk.percent));
  }
  if (o.code != 0) mon_wmi_fail(result, o);
}

void mon_drivespace_wmi_enum(const xml_obj* settings, int32_t budget, xml_obj* candidate) {
  mon_wmi_session session;
  mon_wmi_outcome o = session.open(settings, uint32_t(budget > 0 ? budget : 0) * 1000u);
  if (o.code != 0) return mon_wmi_candidate_fail(candidate, o);
  std::unique_ptr<wmi_result> r = session.query(k_wmi_disks, o);
  if (!r || session.budget_spent(o)) return mon_wmi_candidate_fail(candidate, o);
  xml_obj* instances = mon_instances_of(candidate);
  if (!r->next()) return mon_wmi_candidate_fail(candidate, mon_wmi_outcome{MON_EMPTY_LIST});
  int added = 0;
  do {
    wmi_disk disk;
    if (!read_disk(*r, disk, o)) return mon_wmi_candidate_fail(candidate, o);
    if (strcasecmp(disk.name.c_str(), "_Total") == 0) continue;
    xml_obj* u = mon_drivespace_instance(instances, candidate, added++, disk.name, disk.name, double(disk.free_mb),
                                         double(disk.percent));
    xml_set_value(u, "type", "drive");
  } while (r->next());
  if (added == 0) return mon_wmi_candidate_fail(candidate, mon_wmi_outcome{MON_EMPTY_LIST});
  mon_sort_instances(instances);
}
