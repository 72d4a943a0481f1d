// The single-host discovery of the add-server scan and of the server scan: the engine request for
// one host, and the copy of the first node the engine found into the host's network scan entry.
//
// Both run without the configuration store's lock, except the entry copy, which changes a list
// entry and so is called with the write lock held.
#pragma once

#include "base/xml.h"

// Writes the host's addresses into `request` as "ranges/u<n>/start" and "end" (the target itself
// first when it is a dotted IPv4 address, then every further address its name has; for a name, each
// IPv4 address it resolves to), copies the communities of a top-level "snmp" into "creds/snmp" when
// the request has none there, runs a temporary discovery (blocking until the engine is done) and
// answers its topology. Null when nothing was found, there is no engine, or a name does not resolve.
xml_ptr discovery_range_from_fields(const char* target, xml_obj* request);

// Copies the topology's first "nodes/node" into the list entry: "utc" (the node's time stamp),
// "names" (made anew), "fqdn", "name", "ip" and "community" where the node has them; `results` (may
// be null) gets "addserver/addr" and "addserver/newgroupname" by the same precedence (fully
// qualified name, then name, then primary address). Then the node's further facts go into the
// entry (netscan_apply_topology_node). False, with nothing changed, without a node or an entry.
bool discovery_results_to_scan_list(const xml_obj* topology, xml_obj* results, xml_obj* entry);
