// The fan monitor (type 41): whether one fan of a server or network device reports its vendor's
// good state, read over SNMP from the Dell, HP, IBM or Cisco management tree ("snmp_dell",
// "snmp_hp", "snmp_ibm", "snmp_cisco"). It measures no value.
//
// The probe writes a complete answer: pass {0,1} {2,elapsed}; a fan in another state fails with 229
// and {2,elapsed}; other failures {0,0} {1,code}. The lister walks each candidate's vendor table
// on one socket and weighs the candidates (Dell 0, HP 1, IBM 2, Cisco 3; +10 failed; 14 unserved
// tactic; 15 refused version); without an address or a socket it leaves them untouched.
// Stateless, any thread.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

inline constexpr int32_t MON_FAN_NOT_OK = 229;

xml_ptr mon_fan_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
void mon_fan_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list);
// The list-instances entry: "set"/"u0" from "nv/tactic" (default "snmp_dell") and the handle.
void mon_fan_list_instances(const xml_obj* settings, int32_t budget, xml_ptr& out);
