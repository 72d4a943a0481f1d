// The device types of discovered nodes, chosen from the engine's "@flags" bits, and their display
// names in the order the discovery pages list them. Shared by the browser wizard's results and the
// scan list's import filter.
#pragma once

#include <cstdint>

#include "base/xml.h"

struct discovery_device_type {
  const char* id;    // "router" ... "unknown"
  const char* name;  // display name
};
inline constexpr int discovery_device_type_count = 7;
extern const discovery_device_type discovery_device_types[discovery_device_type_count];

// First matching bit wins: domain controller, server, workstation, printer, router, hub or switch.
const char* discovery_device_type_of(uint32_t flags);

// The type of a topology node (its "@flags", 0 when missing or not numeric), also stored on the node
// as the value "typestring".
const char* topology_classify_node(xml_obj* node);
