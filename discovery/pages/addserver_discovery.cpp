#include "discovery/pages/addserver_discovery.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "base/strutil.h"
#include "discovery/manager/engine_client.h"
#include "discovery/netscan/netscan_topology.h"

namespace {

void add_unique(std::vector<std::string>& list, const std::string& text) {
  for (const std::string& s : list)
    if (s == text) return;
  list.push_back(text);
}

// The IPv4 addresses a name resolves to, in the resolver's order.
void forward_addresses(const char* name, std::vector<std::string>& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) add_unique(out, text);
  }
  ::freeaddrinfo(found);
}

// The host's addresses: a dotted address first, then those of the name its reverse look-up gives.
std::vector<std::string> host_addresses(const char* target) {
  std::vector<std::string> out;
  if (!is_ipv4_address(target)) {
    forward_addresses(target, out);
    return out;
  }
  out.emplace_back(target);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, target, &a.sin_addr) != 1) return out;
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0)
    forward_addresses(host, out);
  return out;
}

void drop_element(xml_obj* parent, const char* name) {
  xml_free_children(parent, name);
}

}  // namespace

xml_ptr discovery_range_from_fields(const char* target, xml_obj* request) {
  if (!target || !*target || !request) return nullptr;
  const std::vector<std::string> addresses = host_addresses(target);
  if (addresses.empty()) return nullptr;
  drop_element(request, "ranges");
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string base = "ranges/u" + std::to_string(i);
    xml_set_value_at_path(request, (base + "/start").c_str(), addresses[i].c_str());
    xml_set_value_at_path(request, (base + "/end").c_str(), addresses[i].c_str());
  }
  // The engine reads the communities below "creds/snmp"; without them the run would survey the
  // host without SNMP and lose its SNMP facts.
  if (!xml_find_path(request, "creds/snmp", nullptr, nullptr, false))
    if (const xml_obj* snmp = xml_find_child(request, "snmp"))
      for (const xml_item* it = snmp->first; it; it = it->next)
        if (!it->is_element()) xml_add_value(xml_make_path(request, "creds/snmp"), "community", it->text);
  return discovery_run(request);
}

bool discovery_results_to_scan_list(const xml_obj* topology, xml_obj* results, xml_obj* entry) {
  const xml_obj* node = xml_find_path(topology, "nodes/node", nullptr, nullptr, false);
  if (!node || !entry) return false;
  const std::string fqdn = xml_get_text(node, "@fqdname", "");
  const std::string name = xml_get_text(node, "@name", "");
  const std::string ip = xml_get_text(node, "addresses/@primaryIP", "");
  const char* community = xml_get_text(node, "snmpauth/credentials/community", nullptr);
  xml_obj* a = results ? xml_make_path(results, "addserver") : nullptr;
  if (const char* utc = xml_value_text(node, "@timestamp")) xml_set_value(entry, "utc", utc);
  drop_element(entry, "names");
  xml_obj* names = xml_make_path(entry, "names");
  if (!fqdn.empty()) {
    xml_set_value(entry, "fqdn", fqdn.c_str());
    xml_add_value(names, "name", fqdn.c_str());
    xml_set_value(entry, "name", fqdn.c_str());
    xml_set_value(a, "addr", fqdn.c_str());
    xml_set_value(a, "newgroupname", fqdn.c_str());
  }
  if (!name.empty()) {
    xml_add_value(names, "name", name.c_str());
    if (fqdn.empty()) {
      xml_set_value(entry, "name", name.c_str());
      xml_set_value(a, "newgroupname", name.c_str());
    }
  }
  if (!ip.empty()) {
    xml_set_value(entry, "ip", ip.c_str());
    if (fqdn.empty()) {
      xml_set_value(a, "addr", ip.c_str());
      if (name.empty()) {
        xml_set_value(a, "newgroupname", ip.c_str());
        xml_set_value(entry, "name", ip.c_str());
      }
    }
  }
  if (community) xml_set_value(entry, "community", community);
  netscan_apply_topology_node(node, entry);
  return true;
}
