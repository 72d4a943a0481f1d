// The service monitor (type 206): whether one service of a machine is running, asked of
// - "rpc" (the default): the target's service manager (base/service_control.h scm_open_target):
//   this machine's (platform/services.h), or another machine's through the service-control RPC
//   under the monitor's credential, where an unreachable machine fails with 102 and {9: 1722} and a
//   wrong login with 102 and {9: 1326}; that run is repeated on chosen errors under the
//   "monitoring.services.retries.*" modifiers (service_monitor_retry.h).
// - "wmi": over WMI, which has no peer here (resource_wmi.h); the in-service test hands over to
//   the WMI runner on its two fallback HRESULTs.
// - any other tactic text ("snmp_hostresources" by name): the LAN Manager service table of an SNMP
//   agent (svSvcOperatingState, row index = the handle's bytes).
// Probes never throw and write a complete answer (count 0 first); listers write into their
// candidate. Stateless, any thread; the retry sleeps block only the calling probe thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/typed_value.h"
#include "base/xml.h"
#include "config/monitor_result.h"

// Result codes of this monitor beyond the frame's.
enum mon_service_code : int32_t {
  MON_ACCESS_DENIED = 107,
  MON_NOT_RUNNING = 127,
};

xml_ptr mon_service_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
// One run of the "rpc" test on the settings.
void mon_service_probe_scm(const xml_obj* settings, monitor_result_buffer& result);
// A handle of more than 114 bytes would make an OID past 128 sub-identifiers: 101, nothing sent.
void mon_service_probe_snmp(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);
// The WMI test the probe (and the WMI runner) runs.
void mon_service_wmi_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result);

// The WQL query of the service's state: the handle as a single-quoted literal with every backslash
// and single quote escaped by a backslash.
std::string mon_service_wmi_query(std::string_view handle);
// svSvcOperatingState of the LAN Manager row named by the handle: the column, the byte count, then
// each byte as an unsigned decimal arc.
std::string mon_service_snmp_oid(std::string_view handle);
// "status" texts of the listers: a service manager state (1..7, else "unknown") and a LAN Manager
// operating state (1..4, anything else "stopped").
const char* mon_service_scm_state_text(uint32_t state);
// An SNMP state answer as a whole number: integers as they are; a double truncated toward zero and
// raised by one when the cut-off fraction exceeds 0.45555 (0.46 is "active", 1.47 is not); other
// types 0.
int64_t mon_service_snmp_state(const typed_value& v);
const char* mon_service_lanman_state_text(int64_t state);

// The lister: each candidate with a "tactic" gets its instances (or "errorcode"/"errortext") and a
// "weight" (snmp_hostresources 0, rpc 1, wmi 2; +10 when failed; 13 for another tactic); the list
// is sorted by weight.
void mon_service_enum_instances(const xml_obj* settings, int32_t budget, xml_obj* list);
// Without "nv/target": this machine's services.
void mon_service_list_scm(const xml_obj* settings, xml_obj* candidate);
void mon_service_list_snmp(const xml_obj* settings, int32_t budget, xml_obj* candidate);
void mon_service_list_wmi(const xml_obj* settings, int32_t budget, xml_obj* candidate);
// The scan job's re-test: "set"/"u0" with "tactic" ("nv/tactic", default "rpc") and "currval" (the
// handle for "rpc", else "nv/instance/desc"), then the lister on "set".
void mon_service_test_instance(const xml_obj* settings, int32_t budget, xml_ptr& out);

// Progress text of the scan job.
inline constexpr const char* mon_service_scan_text = "obtaining a list of services from the target server/workstation.";
