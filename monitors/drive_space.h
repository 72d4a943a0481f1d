// The drive space monitor (type 200): the free space of one drive, volume or share in megabytes
// (11) and percent (19), failing with 224 below a minimum in either unit. Five tactics: "local"
// (this machine's fixed disks), "snmp_hostresources" (HOST-RESOURCES-MIB storage), "snmp_informant"
// (the informant agent's logical disks), "rpc" (SMB shares of "nv/target", under the repeat rule of
// os_error_retry.h) and "wmi" (no peer here: resource_wmi.h).
//
// The probe writes a complete outcome; the lister writes into each candidate of its list and sorts
// them by weight (local 0, hostresources 1, informant 2, rpc 3, wmi 4; +10 when the tactic failed;
// 15 for an unknown tactic). Stateless; any thread (a share run impersonates on its own thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/xml.h"
#include "config/monitor_result.h"

enum mon_drivespace_metric : int32_t {
  MON_METRIC_FREE_MB = 11,
  MON_METRIC_FREE_PERCENT = 19,
};
inline constexpr int32_t MON_NOT_ENOUGH_SPACE = 224;

xml_ptr mon_drivespace_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
void mon_drivespace_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list);
// The configuration page's background job: "set"/"u0" from "nv/tactic" (default "local").
void mon_drivespace_list_instances(const xml_obj* settings, int32_t budget, xml_ptr& out);
inline constexpr const char* mon_drivespace_list_text =
    "obtaining a list of shares from the target server/workstation.";

// A drive name's handle: "C:", "C:\" and "C:\ Label" are "C"; every other name is its own handle.
std::string canonical_drive_handle(std::string_view name);

// ---- Shared by the tactics ---------------------------------------------------------------------

// The minimum of "nv/thold/avgmin" in the unit of "nv/thold/metric" ("mb" any case, else percent).
struct mon_drive_minimum {
  bool megabytes = false;
  double value = 0;
};
// 0, or 101 when the text is missing or (range_check) below 0, or a percent above 100.
int32_t mon_drivespace_minimum(const xml_obj* settings, bool range_check, mon_drive_minimum& out);
// The pass (count 4) or the 224 outcome (count 5) of a measured drive.
void mon_drivespace_judge(monitor_result_buffer& result, const mon_drive_minimum& minimum, uint64_t elapsed_ms,
                          double free_mb, double free_percent);
// An instance element of a listing with its "free" and "perc" texts (2 decimals, "0" for 0).
xml_obj* mon_drivespace_instance(xml_obj* instances, const xml_obj* candidate, int n, const std::string& handle,
                                 const std::string& desc, double free_mb, double free_percent);
std::string mon_drivespace_figure(double v);

// Tactic members (drive_space_snmp.cpp, drive_space_windows.cpp).
void mon_drivespace_informant_probe(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);
void mon_drivespace_hostres_probe(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);
void mon_drivespace_informant_enum(const xml_obj* settings, int32_t budget, xml_obj* candidate);
void mon_drivespace_hostres_enum(const xml_obj* settings, int32_t budget, xml_obj* candidate);
void mon_drivespace_local_probe(const xml_obj* settings, monitor_result_buffer& result);
void mon_drivespace_share_probe(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_drivespace_wmi_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
// The WMI test itself (the probe's, also run by the WMI runner).
void mon_drivespace_wmi_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);
void mon_drivespace_local_enum(xml_obj* candidate);
void mon_drivespace_share_enum(const xml_obj* settings, xml_obj* candidate);
void mon_drivespace_wmi_enum(const xml_obj* settings, int32_t budget, xml_obj* candidate);
