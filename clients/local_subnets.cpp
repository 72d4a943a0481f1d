#include "clients/local_subnets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <set>
#include <string>
#include <utility>

namespace {

std::string dotted(uint32_t host_order) {
  in_addr a{htonl(host_order)};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

}  // namespace

xml_ptr local_subnets_from(const std::vector<platform::ipv4_route>& routes, const std::vector<uint32_t>& local) {
  xml_ptr root(xml_new());
  std::set<std::pair<uint32_t, uint32_t>> seen{{0, 0}, {0x7F000000u, 0xFF000000u}};
  std::set<uint32_t> used_keys;
  xml_obj *nets = nullptr, *ranges = nullptr, *dests = nullptr;
  for (const auto& r : routes) {
    if (r.kind == platform::route_invalid || r.mask == 0xFFFFFFFFu || (r.destination >> 24) == 224) continue;
    uint32_t key = r.destination;
    if (seen.insert({r.destination, r.mask}).second) {
      if (!nets) nets = xml_add_new_child(root.get(), "nets");
      xml_add_value(nets, "item", (dotted(r.destination) + "/" + std::to_string(std::countl_one(r.mask))).c_str());
      if (!ranges) ranges = xml_add_new_child(root.get(), "ranges");
      xml_obj* item = xml_add_new_child(ranges, "item");
      const uint32_t start = r.destination & r.mask, end = start | ~r.mask;
      xml_add_value(item, "start", dotted(start).c_str());
      xml_add_value(item, "end", dotted(end).c_str());
      key = end;
    }
    if (!r.next_hop || std::find(local.begin(), local.end(), r.next_hop) != local.end()) continue;
    if (r.destination == 0) xml_add_value(root.get(), "gateway", dotted(r.next_hop).c_str());
    if (used_keys.insert(key).second) {
      if (!dests) dests = xml_add_new_child(root.get(), "dests");
      xml_add_value(dests, "item", dotted(r.next_hop).c_str());
    }
  }
  return root;
}

xml_ptr local_subnets_xml() {
  std::vector<platform::ipv4_route> routes;
  if (!platform::ipv4_routes(routes)) return nullptr;
  // This computer's addresses: loopback and its interfaces (the host name may resolve to 127.0.1.1).
  std::vector<uint32_t> local{0x7F000001u};
  std::vector<platform::ipv4_interface> interfaces;
  platform::ipv4_interfaces(interfaces);
  for (const auto& i : interfaces) local.push_back(i.address);
  return local_subnets_from(routes, local);
}
