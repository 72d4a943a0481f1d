// Importing what the discovery engine's topology says: subnets at the discovery's starting point
// become subnet records under the subnets group, and a device node's facts (names, addresses, SNMP
// description and location, vendor, class, contact, a guessed operating system) go into its network
// scan entry's "props" and into its device record unless that record keeps its properties.
//
// Callers hold the configuration store's write lock; the SNMP request is made while it is held.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

// The device class of the engine's "@flags" bits ("domaincontroller" ... "unknown").
const char* netscan_device_class(uint32_t flags);

// The Windows edition a description of vendor 311 names (its "Build" number and the workstation
// bit); without a matching row the description from "Windows" on, or the whole description.
std::string netscan_windows_version(const char* description, bool workstation);

// The guess of the operating system of another vendor; the engine client installs it (empty: none).
using netscan_os_guesser = std::string (*)(uint32_t vendor, const char* description);
void netscan_set_os_guesser(netscan_os_guesser guesser);

// True when the subnet is known afterwards (present or added); false when skipped (seen before
// `min_time`, not at hop 0, or without two IPv4 ends).
bool netscan_add_discovered_subnet(const xml_obj* subnet, uint32_t min_time);

// Applies node `node` to list entry `entry`; its "props", null when an argument is missing.
xml_obj* netscan_apply_topology_node(const xml_obj* node, xml_obj* entry);
