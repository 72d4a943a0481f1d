#include "web/pages/discovery_results.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "base/strutil.h"

namespace {

std::vector<std::string> host_addresses(const char* host) {
  if (is_ipv4_address(host)) return {host};
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    bool seen = false;
    for (const std::string& s : out) seen = seen || s == text;
    if (!seen) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

void drop_values(xml_obj* node, const char* name) {
  while (xml_value* v = xml_find_value(node, name)) xml_remove_value(node, v);
}

}  // namespace

discovery_result_hooks& discovery_result_hooks_table() {
  static discovery_result_hooks h;
  return h;
}

xml_ptr discovery_range_from_fields(const char* host, xml_obj* tree) {
  if (!host || !*host || !tree) return nullptr;
  const std::vector<std::string> addresses = host_addresses(host);
  if (addresses.empty()) return nullptr;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string base = "ranges/u" + std::to_string(i);
    xml_set_value_at_path(tree, (base + "/start").c_str(), addresses[i].c_str());
    xml_set_value_at_path(tree, (base + "/end").c_str(), addresses[i].c_str());
  }
  // The caller's communities ("snmp/community") are what the request reads below "creds/snmp";
  // without them the run would survey the host without SNMP and lose its SNMP facts.
  if (!xml_find_path(tree, "creds/snmp", nullptr, nullptr, false))
    if (const xml_obj* snmp = xml_find_child(tree, "snmp"))
      for (const xml_item* it = snmp->first; it; it = it->next)
        if (!it->is_element()) xml_add_value(xml_make_path(tree, "creds/snmp"), "community", it->text);
  auto run = discovery_result_hooks_table().run;
  return run ? run(tree) : nullptr;
}

bool discovery_results_to_scan_list(const xml_obj* topology, xml_obj* addserver, xml_obj* entry) {
  const xml_obj* node = xml_find_path(topology, "nodes/node", nullptr, nullptr, false);
  if (!node || !entry) return false;
  const char* fqdn = xml_get_text(node, "@fqdname", "");
  const char* name = xml_get_text(node, "@name", "");
  const char* ip = xml_get_text(node, "addresses/@primaryIP", "");
  const char* community = xml_get_text(node, "snmpauth/credentials/community", nullptr);
  if (const char* utc = xml_value_text(node, "@timestamp")) xml_set_value(entry, "utc", utc);
  if (xml_obj* names = xml_find_child(entry, "names")) xml_free(xml_remove_child(entry, names));
  xml_obj* names = xml_make_path(entry, "names");
  if (*fqdn) xml_add_value(names, "name", fqdn);
  if (*name) xml_add_value(names, "name", name);
  for (const char* v : {"fqdn", "name", "ip"}) drop_values(entry, v);
  xml_set_value(entry, "fqdn", fqdn);
  xml_set_value(entry, "name", *fqdn ? fqdn : *name ? name : ip);
  xml_set_value(entry, "ip", ip);
  if (community) xml_set_value(entry, "community", community);
  if (addserver) {
    xml_set_value(addserver, "addr", *fqdn ? fqdn : *ip ? ip : name);
    xml_set_value(addserver, "newgroupname", *fqdn ? fqdn : *name ? name : ip);
  }
  if (auto apply = discovery_result_hooks_table().apply_node) apply(node, entry);
  return true;
}
