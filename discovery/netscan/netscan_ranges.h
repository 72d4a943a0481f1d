// The address ranges of the discovery wizard ("config/iprange" of the network scan list): each
// child element's first "and0" holds "start" and "stop", dotted IPv4 addresses.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/xml.h"

// Host-order [low, high] pairs, low <= high.
using netscan_range_table = std::vector<std::pair<uint32_t, uint32_t>>;

// Fills `table` (cleared first; may be null) with the list's ranges, merged until no two overlap
// and ordered by their low end, and answers the number of addresses they cover. Ranges with an end
// that is not a dotted IPv4 address are skipped.
uint64_t netscan_read_ip_range(const xml_obj* list, netscan_range_table* table);
