// The memory monitor (type 35): free physical memory in megabytes (23) and percent (24) of this
// machine ("local", over /proc/meminfo), of an SNMP agent ("snmp_hostresources", "snmp_informant",
// "snmp_cisco" memory pools) or over WMI ("wmi", which has no peer here: see resource_wmi.h).
//
// The probe writes a complete answer (count set to 0 first); the lister writes into each candidate
// of its list and sorts them by weight (local 0, hostresources 1, informant 2, cisco 3, wmi 4; +10
// when the tactic failed; 15 for a tactic memory does not serve). Stateless, any thread.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

// GlobalMemoryStatusEx over /proc/meminfo: available bytes and the memory load, the percentage in
// use ((total - available) * 100 / total, whole). False with the last error set when /proc/meminfo
// cannot be read or makes no sense.
bool mon_memory_status(uint64_t& available_bytes, uint32_t& load);

xml_ptr mon_memory_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
// The WMI test the probe runs (no runner fallback here).
void mon_memory_wmi_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);

// The instance lister: settings of a monitor (or a device), time budget in seconds, candidates.
void mon_memory_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list);
// The scan job's re-test: "set"/"u0" from "nv/tactic" (default "local") and "nv/instance/handle".
void mon_memory_test_instance(const xml_obj* settings, int32_t budget, xml_ptr& out);

// Progress text of the scan job.
inline constexpr const char* mon_memory_scan_text = "scanning device for memory resources.";
