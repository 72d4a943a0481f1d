// The battery monitor (type 38): the charge in percent (entry 25) and the status (entry 26, on the
// common scale 1 unknown, 2 normal, 3 low, 4 depleted, 5 charging, 6 discharging) of a UPS battery,
// read over SNMP from the UPS-MIB ("snmp_ups"), the APC tree ("snmp_apc") or the Powerware/Eaton
// XUPS tree ("snmp_xups"). The charge must reach "nv/thold/avgmin".
//
// Probe outcomes: pass {0,1} {2} {26} {25}; below the minimum {0,0} {1,119} {2} {26} {25}; a
// charge outside 0..100 {0,0} {1,109} {26}; other failures {0,0} {1,code} (code 0 for a refused
// version text). The lister opens a socket per candidate and weighs them (ups 0, apc 1, xups 2;
// +10 failed; 13 unserved tactic). Stateless, any thread.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

enum mon_battery_metric : int32_t {
  MON_METRIC_BATTERY_CHARGE = 25,
  MON_METRIC_BATTERY_STATUS = 26,
};

xml_ptr mon_battery_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
void mon_battery_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list);
// The list-instances entry: "set"/"u0" from "nv/tactic" (default "snmp_ups") and the handle.
void mon_battery_list_instances(const xml_obj* settings, int32_t budget, xml_ptr& out);

// Progress text of the scan job.
inline constexpr const char* mon_battery_scan_text = "scanning device for battery resources";
