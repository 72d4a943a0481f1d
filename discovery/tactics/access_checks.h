// The access checks of a tactic job pool: which SNMP community (or SNMPv3 credential) gets an answer
// on UDP port 161, and whether WMI can be reached with one of the Windows credentials or with the
// service's own account. The pre-step marks what works with state 1, settles the options "dosnmp",
// "dowmi" and "dorpc" the work items read, and reports the SNMP port as a result entry ("type"
// "UDP", "community", child "u161" {"port" "161"}).
//
// Also the two rules the port tactics share: how a probe's result buffer is read, and the monitor
// type of a well-known port.
//
// This machine has no WMI: the WMI check connects through clients/wmi_connection.h, whose default
// back end fails at once, so "dowmi" ends "false" unless a test installs a WBEM back end.
// The pre-step runs alone on a pool thread (or on the caller's for the credential tests); the SNMP
// checks run in parallel, one plain thread each.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"
#include "config/monitor_result.h"
#include "discovery/tactics/tactic_pool.h"

// The pre-step. False only without a pool. `tree` (monitor parameters) may be null: the defaults of
// type 24 with "nv/addr" the pool's first target are used then.
bool tactics_check_windows_access(tactic_pool* pool, const xml_obj* tree);

// The SNMP part: sets community states and "dosnmp"; the result entry or null.
xml_ptr tactics_check_snmp(const xml_obj* tree, tactic_pool& pool);

// True when a WMI connection to \\host\ROOT\CIMV2 succeeds within timeout_s seconds, as the service
// (credential 0) or with the stored credential.
bool wmi_access_check(const char* host, uint32_t timeout_s, int64_t credential_id);

// The WMI test the pre-step runs (wmi_access_check unless a test installs its own; null restores
// it). Read atomically: any thread.
using tactics_wmi_check_fn = bool (*)(const char* host, uint32_t timeout_s, int64_t credential_id);
void tactics_set_wmi_check(tactics_wmi_check_fn fn);

// Seconds each WMI test of the pre-step may take: deadline / 1000 + 1, at most 30.
uint32_t tactics_wmi_timeout(uint32_t deadline_ms);

// Null when the probe did not pass (no metric 0 with a non-zero value); else a new record {"port"
// = the probe tree's "nv/port" or ""}. A passing probe of a known port with a display name tells
// the found callback "Discovered available Monitor :" + the name.
xml_ptr port_probe_result(tactic_pool& pool, const monitor_result_buffer& buffer, const xml_obj* probe_tree);

// The monitor type of a well-known port, or -1.
int32_t monitor_type_for_port(uint32_t port);
// The monitor type of a port found open over `proto` ("TCP" or "UDP", letter case ignored): DNS
// answers on port 53 over both, as two kinds of monitor; every other port as monitor_type_for_port.
int32_t monitor_type_for_port(uint32_t port, const char* proto);

// The name of a port probe's record below its scan entry: "u" + the port over TCP, "udp" + the
// port over UDP, so that a port open over both is two proposals, each with a path of its own.
std::string port_record_name(uint32_t port, const char* proto);

// The found callback's text of a port tactic.
inline constexpr const char* tactics_found_prefix = "Discovered available Monitor :";
