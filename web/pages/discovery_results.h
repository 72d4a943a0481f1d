// The configuration pages' side of a single-host discovery: the request for one host and the copy
// of the first found node into a network scan entry.
//
// The engine run and the node import live in discovery/, which installs them here at start-up;
// without them a run finds nothing and an entry gets no topology fields.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

struct discovery_result_hooks {
  xml_ptr (*run)(const xml_obj* request) = nullptr;                      // a temporary discovery
  xml_obj* (*apply_node)(const xml_obj* node, xml_obj* entry) = nullptr;  // the topology fields
  // Schedules the background task "vhdiscovery_kickoff" for a session's event with its copy of
  // "wiz/discover" (taken over). False when nothing was scheduled (no task manager).
  bool (*kickoff)(uint64_t session_id, uint64_t event_id, xml_ptr wizard) = nullptr;
  // The process's main discovery. Without them nothing runs, a stop does nothing, there is no
  // status text and no topology.
  bool (*running)() = nullptr;                  // the discovery support is up and a discovery runs
  bool (*begin_status)() = nullptr;             // initial status text, running set; false while running
  bool (*stop)() = nullptr;                     // clears running and stops the discovery
  bool (*status)(std::string& text) = nullptr;  // a copy of the current status text; false without
  xml_ptr (*topology)() = nullptr;              // the main discovery's topology; null without
};
discovery_result_hooks& discovery_result_hooks_table();

// Adds the host's address (for a name, each IPv4 address it resolves to) as "ranges/u<n>/start"
// and "end" to `tree` (which keeps "snmp/community" and "win/item"; the communities are copied to
// the request's "creds/snmp"), runs a temporary discovery and answers its topology; null when
// nothing was found or the host does not resolve.
xml_ptr discovery_range_from_fields(const char* host, xml_obj* tree);

// Copies the topology's first "nodes/node" into the list entry (utc, names, fqdn, name, ip,
// community) and into the add-server tree (addr, newgroupname; may be null), then its topology
// fields. False when there is no node.
bool discovery_results_to_scan_list(const xml_obj* topology, xml_obj* addserver, xml_obj* entry);
