// The humidity monitor (type 40): the relative humidity in percent (64) of one sensor of an
// environment appliance, read over SNMP ("snmp_apc", "snmp_netbotz", "snmp_sensatronics",
// "snmp_tripplite") and tested against "nv/thold/avgmax" and "nv/thold/avgmin".
//
// Probe outcomes: pass {0,1} {2} {64}; a reading outside 0..100 {0,0} {1,109} {2}; above the
// maximum / below the minimum {0,0} {1,227/228} {2} {64}; other failures {0,0} {1,code}. The lister
// weighs the candidates (apc 0, sensatronics 1, netbotz 2, tripplite 3; +10 failed; 14 unserved
// tactic; 15 refused version); without an address or a socket it leaves them untouched.
// Stateless, any thread.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

inline constexpr int32_t MON_METRIC_HUMIDITY = 64;
inline constexpr int32_t MON_HUMIDITY_HIGH = 227;
inline constexpr int32_t MON_HUMIDITY_LOW = 228;

xml_ptr mon_humidity_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
void mon_humidity_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list);
// The scan job's re-test: "set"/"u0" from "nv/tactic" (default "snmp_apc") and the handle.
void mon_humidity_test_instance(const xml_obj* settings, int32_t budget, xml_ptr& out);

inline constexpr const char* mon_humidity_scan_text = "scanning device for humidity resources";

// A NetBotz reading (tenths of a percent) as whole percent: the number divided by 10, remainder
// dropped (455 -> 45).
double mon_humidity_netbotz_percent(uint32_t tenths);
