// The instance tactics of a tactic job pool: one work item per monitor kind whose instances can be
// listed. Each tries the kind's tactics (data sources) with the communities, SNMPv3 credentials and
// Windows credentials the access checks left usable, through the kind's enumerator of the monitors,
// keeps the candidates that found instances (and the "local" one, whatever its result), ranks them
// and appends one entry {"type" = kind, <scan node> = candidates} to the pool's results.
//
// Candidates are elements "u<n>" with "tactic"; after an enumeration they carry "instances" or
// "errorcode"/"errortext", and "weight". A kept SNMP candidate gets "community" (the try's, empty
// without one); a kept "rpc"/"wmi" one "cred" when the pool has usable credentials.
//
// Each function works on its own item tree, candidate trees and local address set; only the entry
// (under the pool's lock) and the found callback reach shared state.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "discovery/tactics/tactic_pool.h"

bool tactic_scan_services(tactic_pool& pool, xml_obj* tree);
bool tactic_scan_cpu(tactic_pool& pool, xml_obj* tree);
bool tactic_scan_memory(tactic_pool& pool, xml_obj* tree);
bool tactic_scan_drivespace(tactic_pool& pool, xml_obj* tree);
bool tactic_scan_bandwidth(tactic_pool& pool, xml_obj* tree);
bool tactic_scan_printer(tactic_pool& pool, xml_obj* tree);
bool tactic_scan_battery(tactic_pool& pool, xml_obj* tree);
bool tactic_scan_temperature(tactic_pool& pool, xml_obj* tree);
bool tactic_scan_humidity(tactic_pool& pool, xml_obj* tree);
bool tactic_scan_fan(tactic_pool& pool, xml_obj* tree);
// Types 209, 214, 215 (the tree's "typeid") and 210: false when they append no successful entry.
bool tactic_scan_windows_counters(tactic_pool& pool, xml_obj* tree);
bool tactic_scan_sqlserver(tactic_pool& pool, xml_obj* tree);

// Ranks a scan node: an untried candidate (no "errorcode" text, no non-empty "instances") gets
// "errorcode" and "weight" "999"; candidates sorted by "weight" as integers, ascending;
// "successful_tactics" = the number with instances, which it answers.
unsigned tactic_results_finish(xml_obj* scan_node);

// Whether a candidate found instances (a non-empty "instances" element).
bool tactic_candidate_found(const xml_obj* candidate);

// This machine's IPv4 addresses: 127.0.0.1 and those of the local host name and interfaces, as
// base/socket.h's is_local_address reads them afresh on each question (so the set holds nothing).
class local_address_set {
 public:
  // Always true: the loopback address counts in any case and the rest is read by is_local.
  bool load() { return true; }
  // Resolves a name or dotted address (an optional ":port" ignored): true at the first IPv4
  // address of this machine.
  bool is_local(const char* host) const;
};
