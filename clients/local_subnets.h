// The local subnets, their address ranges, the default gateways and the routers of other networks,
// from this computer's main routing table (`local_subnets_xml`):
//   "nets" with "item" values "<dotted network>/<prefix length>", "ranges" with "item" elements of
//   "start" and "end", "gateway" values, and "dests" with "item" values (next hops that are no
//   local address, once per network).
// Invalid, host and multicast routes are left out, as are 0.0.0.0/0 and 127.0.0.0/8 as networks.
// Null when the route table cannot be read. Thread-safe (no shared state).
#pragma once

#include <vector>

#include "base/xml.h"
#include "platform/ip_tables.h"

xml_ptr local_subnets_xml();
// The same over given tables (tests): `local` are this computer's own addresses.
xml_ptr local_subnets_from(const std::vector<platform::ipv4_route>& routes, const std::vector<uint32_t>& local);
