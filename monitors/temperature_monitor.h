// The temperature monitor (type 39): one temperature sensor of a device read over SNMP, reported
// in degrees Celsius (62) and Fahrenheit (63) and tested against "nv/thold/avgmax" and
// "nv/thold/avgmin" in the unit "nv/thold/metric" names ("C" or "F"). Ten tactics name the vendor
// tables: "snmp_apc" (environmental probes "smartslot,<index>" and the UPS battery
// "internal,<index>"), "snmp_sensatronics", "snmp_dell", "snmp_hp", "snmp_powerware",
// "snmp_netbotz", "snmp_ibm", "snmp_tripplite" ("BattTemp", "SensTemp"), "snmp_ups", "snmp_cisco".
//
// Probe outcomes: pass {0,1} {2} {62} {63}; above / below a limit {0,0} {1,225/226} {2} {62} {63};
// a reading in no unit {0,0} {1,109} {2}; other failures {0,0} {1,code} ({2} too when the sensor
// was read). The lister weighs the candidates (apc 0 ... cisco 9 in the order above; +10 failed;
// 20 unserved tactic; 21 refused version); without an address or a socket every candidate gets
// 101, 103 or 102. Stateless, any thread; the lister takes the configuration read lock while it
// reads the server's temperature unit.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

enum mon_temperature_metric : int32_t {
  MON_METRIC_CELSIUS = 62,
  MON_METRIC_FAHRENHEIT = 63,
};

inline constexpr int32_t MON_TEMPERATURE_HIGH = 225;
inline constexpr int32_t MON_TEMPERATURE_LOW = 226;

xml_ptr mon_temperature_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
void mon_temperature_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list);
// The scan job's re-test: "set"/"u0" from "nv/tactic" (default "snmp_apc") and the handle.
void mon_temperature_test_instance(const xml_obj* settings, int32_t budget, xml_ptr& out);

inline constexpr const char* mon_temperature_scan_text = "scanning device for temperature resources";

// Degrees of one scale in the other.
inline double mon_celsius_to_fahrenheit(double c) { return c * 1.8 + 32.0; }
inline double mon_fahrenheit_to_celsius(double f) { return (f - 32.0) / 1.8; }
