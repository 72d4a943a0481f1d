// The network-facts collector (`netfacts`): the IPv4 addresses this computer knows (its interfaces,
// the next hops of its routes, the peers of its TCP connections, its DNS servers, the hosts of a DNS
// zone), one "entry" element per device, kept only inside the caller's address ranges.
//
// The caller sets `ranges` (host byte order, inclusive) and optionally `counter`, which is raised
// once for every new address. Adding and attaching may run on several threads at once (the lock
// guards the address records and the entries tree); the rest is for one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/sync.h"
#include "base/xml.h"
#include "clients/dns_name_table.h"

struct netfacts_range {
  uint32_t start;
  uint32_t end;
};

// One known address: the address in host byte order, then the index of its entry in `entry_list`.
struct netfacts_address {
  uint32_t address;
  uint32_t entry;
};
static_assert(sizeof(netfacts_address) == 8);

struct netfacts {
  dns_name_table names;
  std::vector<netfacts_address> addresses;  // in the order they became known
  std::unordered_map<uint32_t, uint32_t> address_index;  // address -> its record
  std::vector<xml_obj*> entry_list;                       // the "entry" elements
  CSO lock;
  xml_ptr entries{xml_new()};
  const netfacts_range* ranges = nullptr;
  uint32_t range_count = 0;
  std::atomic<int32_t>* counter = nullptr;
  // The resolver file read for the domain and the DNS servers (null: /etc/resolv.conf).
  const char* resolv_conf = nullptr;
};

std::unique_ptr<netfacts> netfacts_new();
void netfacts_free(std::unique_ptr<netfacts> collector);

// The address's "entry" element (existing or new), or null outside every range.
xml_obj* netfacts_add_address(netfacts* collector, uint32_t address);
// Records the address as belonging to `entry` (an entry it had before is marked "delete" unless it
// is still "unhandled"); `entry`, or null outside every range.
xml_obj* netfacts_attach_address(netfacts* collector, uint32_t address, xml_obj* entry);
// Adds the local addresses; a new node with "hostname", "domain" and "dns" ("ip" values), or null
// when the network parameters cannot be read.
xml_ptr netfacts_collect(netfacts* collector);
// Transfers `zone` from the first server of `servers` (its values, dotted addresses) that completes
// one, adding its A records and entering its names; false when none did.
bool netfacts_resolve_cname(netfacts* collector, const char* zone, const xml_obj* servers);

