// The instance scans of the monitor add wizard: for the one monitor tree M being added, the
// single-kind counterparts of the pool's instance tactics. They try M's own communities
// ("nv/communities" values with a name and a text, in order) and credential ids ("nv/cred" values
// named "monitoring..."), write each try's "nv/community" and "nv/cred/monitoring" into M, run the
// kind's enumerator of the monitors on a copy of M (300 s each, 5000 s for temperature), rank the
// kept candidates as tactic_results_finish does and add the scan node to the result tree R under
// the kind's name ("cpuscan", ..., "set" for services).
//
// A scan runs on the wizard's worker thread on its own copies and takes no lock. Each answers
// false (nothing added) when R or M is missing, else true.
#pragma once

#include "base/xml.h"

bool addwiz_scan_bandwidth(xml_obj* result, xml_obj* monitor, bool target_is_local);
bool addwiz_scan_printer(xml_obj* result, xml_obj* monitor, bool target_is_local);
bool addwiz_scan_cpu(xml_obj* result, xml_obj* monitor, bool target_is_local, bool use_snmp, bool use_windows);
bool addwiz_scan_battery(xml_obj* result, xml_obj* monitor, bool target_is_local);
bool addwiz_scan_memory(xml_obj* result, xml_obj* monitor, bool target_is_local, bool use_snmp, bool use_windows);
bool addwiz_scan_drivespace(xml_obj* result, xml_obj* monitor, bool target_is_local, bool use_snmp, bool use_rpc,
                            bool use_wmi);
bool addwiz_scan_services(xml_obj* result, xml_obj* monitor, bool target_is_local, bool use_snmp, bool use_rpc,
                          bool use_wmi);
bool addwiz_scan_temperature(xml_obj* result, xml_obj* monitor, bool target_is_local);
bool addwiz_scan_humidity(xml_obj* result, xml_obj* monitor, bool target_is_local);
bool addwiz_scan_fan(xml_obj* result, xml_obj* monitor, bool target_is_local);
