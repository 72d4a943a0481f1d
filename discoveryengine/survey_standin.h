// The survey stand-in: the network survey a discovery runs, in place of the outside library.
//
// A run sweeps its address ranges by ping (32 echoes in flight, SearchTimeout seconds each, 3 when
// 0), takes on-link neighbours with a link-layer address as alive, asks every live host's system
// group and ipForwarding by SNMP v1, v2c with the given communities, then v3 with the credential
// list (SNMPTimeout seconds, 2 when 0; pass phrases are wiped with their list and never written), tries a few TCP ports, names it by a reverse lookup (NR), classes each node (router, printer, domain controller, server,
// first match), adds the other subnets of routers' ipAddrTable at hop 1, and writes the topology document into the discovery file: merged with the file's
// nodes (ids kept by primary address, unseen nodes kept), whole (temporary file, rename, 0600).
// A stopped run writes nothing. The stop event is checked between every step. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discoveryengine/survey_library.h"

namespace vhd {

// The addresses one range may hold: a wider range is cut to its first this many. A range that
// starts or ends at 255.255.255.255 is not surveyed at all.
inline constexpr uint32_t survey_range_limit = 65536;

struct survey_standin_options {
  uint16_t snmp_port = 161;
  std::vector<uint16_t> tcp_ports = {22, 25, 80, 88, 139, 389, 443, 445, 515, 631, 9100};
  uint32_t connect_timeout_ms = 400;
  std::string neighbour_table = "/proc/net/arp";
  std::string resolv_conf;  // the name servers of reverse lookups; empty: /etc/resolv.conf
  uint16_t dns_port = 53;
};

std::unique_ptr<survey_library> make_survey_standin(survey_standin_options options = {});

// One surveyed host, as the document is written from it.
struct surveyed_node {
  uint32_t address = 0;  // host order
  bool answered_ping = false;
  std::string mac;
  std::string fqdn;       // from the reverse lookup (NR)
  std::string community;  // the community that answered; empty without SNMP
  int snmp_version = 0;   // 1, 2 (v2c) or 3
  std::string v3_user;    // the SNMPv3 user that answered, with its credential flags
  uint32_t v3_flags = 0;
  std::string sys_descr, sys_object_id, sys_name, sys_location, sys_contact;
  int forwarding = 0;
  std::vector<std::pair<uint32_t, uint32_t>> interfaces;  // ipAddrTable: address and mask, host order
  std::vector<uint16_t> open_ports;
};

// The node's class name and @flags bits ("" and 0 for none).
std::pair<std::string, uint32_t> node_class(const surveyed_node& n);
// The enterprise number of a sysObjectID ("1.3.6.1.4.1.<n>..."), 0 when none.
int32_t enterprise_number(const std::string& sys_object_id);
std::string vendor_name(int32_t enterprise);

// The topology text of a run: `old` (a previous document, may be empty) merged with the nodes
// found; `now` the run's time stamp. `added` receives the ids of new nodes.
std::string build_topology(const std::string& old, const std::vector<surveyed_node>& found,
                           const std::vector<AddressRange>& subnets, uint64_t now, std::vector<int>* added);

}  // namespace vhd
