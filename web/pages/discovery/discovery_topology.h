// The results of a finished browser discovery: the engine's topology kept to what this discovery
// found (nodes stamped at or after the scan start, the discovering host's own subnets), every node
// typed (discovery_device_types.h), the default import selection "wiz/discover/limit" and the JSON
// lists the wizard shows.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/xml.h"

class config_lock_guard;
class kx6_viewstate_obj;

// Request 4 of the wizard: releases the caller's write hold while it asks discovery for the
// topology, then retakes it; always "completed" with {"devices", "subnets", "types"}.
nlohmann::json discovery_step_results(kx6_viewstate_obj* session, config_lock_guard& guard);

// Drops from "nodes" every node stamped before `scan_start`, every subnet not at hop 0 (a missing
// hop counts as 1) or stamped before it and every other element; types the kept nodes and marks the
// kept ids in the first "device" and "subnet" elements of `selection`. Answers the tree (null for
// null).
xml_obj* topology_filter_since(uint32_t scan_start, xml_obj* topology, xml_obj* selection);
// Adds the value named by the element's "@id" with the text "true" to `set`; nothing for an empty id.
void topology_mark_id(xml_obj* set, const xml_obj* element);

// {"devices": [{"node": {"id", "name"}}], "subnets": [{"subnet": {"start", "end", "id"}}],
//  "types": the seven types}; missing values are null, an empty "@name" gives the primary address.
nlohmann::json discovery_results_json(const xml_obj* topology);
nlohmann::json discovery_node_json(const nlohmann::json& node);
nlohmann::json discovery_subnet_json(const nlohmann::json& subnet);
nlohmann::json discovery_type_json(const char* id, const char* name);
nlohmann::json discovery_types_json();
