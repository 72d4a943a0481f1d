// The stand-in's topology document: node classes, vendors, and the merge with the file's nodes.
#include <arpa/inet.h>

#include <map>
#include <set>

#include "discoveryengine/survey_standin.h"
#include "platform/xml_dom.h"

namespace vhd {

namespace {

std::string dotted(uint32_t host_order) {
  in_addr a{htonl(host_order)};
  char b[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, b, sizeof b);
  return b;
}

bool has_port(const surveyed_node& n, uint16_t p) {
  for (uint16_t o : n.open_ports)
    if (o == p) return true;
  return false;
}

}  // namespace

std::pair<std::string, uint32_t> node_class(const surveyed_node& n) {
  if (n.forwarding == 1) return {"router", 0x400};
  if (has_port(n, 9100) || has_port(n, 515) || has_port(n, 631)) return {"printer", 0x400000};
  if (has_port(n, 88) && has_port(n, 389)) return {"domaincontroller", 0x80000};
  for (uint16_t p : {22, 25, 80, 139, 443, 445})
    if (has_port(n, uint16_t(p))) return {"server", 0x200000};
  if (!n.community.empty()) return {"server", 0x200000};
  return {"", 0};
}

int32_t enterprise_number(const std::string& oid) {
  std::string s = oid;
  if (!s.empty() && s.front() == '.') s.erase(0, 1);
  const std::string prefix = "1.3.6.1.4.1.";
  if (s.compare(0, prefix.size(), prefix) != 0) return 0;
  int32_t n = 0;
  for (size_t i = prefix.size(); i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 100000000; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

std::string vendor_name(int32_t enterprise) {
  static const std::map<int32_t, const char*> names = {
      {9, "Cisco"},   {99, "SNMP Research"},      {311, "Microsoft"},
      {1916, "Extreme Networks"}, {2636, "Juniper Networks"}, {8072, "Net-SNMP"},
  };
  auto it = names.find(enterprise);
  return it == names.end() ? "" : it->second;
}

std::string build_topology(const std::string& old, const std::vector<surveyed_node>& found,
                           const std::vector<AddressRange>& subnets, uint64_t now, std::vector<int>* added) {
  platform::xml_dom_document previous;
  std::map<std::string, platform::xml_dom_node> old_nodes;  // by primary address
  int next_id = 1;
  if (!old.empty() && previous.load_text(old)) {
    for (const platform::xml_dom_node& n : previous.document_element().select_nodes("/topology/nodes/node")) {
      const std::string ip = n.select_single("addresses").attribute("primaryIP");
      const int id = std::atoi(n.attribute("id").c_str());
      if (id >= next_id) next_id = id + 1;
      if (!ip.empty()) old_nodes.emplace(ip, n);
    }
  }
  platform::xml_dom_document doc;
  platform::xml_dom_node nodes = doc.create_root("topology").append_child("nodes");
  const std::string stamp = std::to_string(now);
  int subnet_id = 1;
  for (const AddressRange& r : subnets) {
    platform::xml_dom_node s = nodes.append_child("subnet");
    s.set_attribute("id", std::to_string(subnet_id++));
    s.set_attribute("start", dotted(r.start));
    s.set_attribute("end", dotted(r.end));
    s.set_attribute("hop", "0");
    s.set_attribute("timestamp", stamp);
  }
  // The other subnets of the routers found, one hop away.
  std::set<std::pair<uint32_t, uint32_t>> far;
  for (const surveyed_node& f : found) {
    if (f.forwarding != 1) continue;
    for (const auto& [address, mask] : f.interfaces) {
      if ((address >> 24) == 127 || mask == 0 || mask == 0xFFFFFFFFu) continue;
      const uint32_t net = address & mask, last = net | ~mask;
      bool surveyed = false;
      for (const AddressRange& r : subnets) surveyed = surveyed || !(last < r.start || net > r.end);
      if (!surveyed) far.insert({net, last});
    }
  }
  for (const auto& [net, last] : far) {
    platform::xml_dom_node s = nodes.append_child("subnet");
    s.set_attribute("id", std::to_string(subnet_id++));
    s.set_attribute("start", dotted(net));
    s.set_attribute("end", dotted(last));
    s.set_attribute("hop", "1");
    s.set_attribute("timestamp", stamp);
  }
  std::set<std::string> seen;
  for (const surveyed_node& f : found) {
    const std::string ip = dotted(f.address);
    seen.insert(ip);
    int id;
    if (auto it = old_nodes.find(ip); it != old_nodes.end()) {
      id = std::atoi(it->second.attribute("id").c_str());
    } else {
      id = next_id++;
      if (added) added->push_back(id);
    }
    platform::xml_dom_node n = nodes.append_child("node");
    n.set_attribute("id", std::to_string(id));
    n.set_attribute("name", !f.sys_name.empty() ? f.sys_name : !f.fqdn.empty() ? f.fqdn.substr(0, f.fqdn.find('.')) : ip);
    if (!f.fqdn.empty()) n.set_attribute("fqdname", f.fqdn);
    const auto [cls, flags] = node_class(f);
    if (!cls.empty()) n.set_attribute("class", cls);
    n.set_attribute("flags", std::to_string(flags));
    if (!f.mac.empty()) n.set_attribute("mac", f.mac);
    if (f.snmp_version) {
      n.set_attribute("snmpdescription", f.sys_descr);
      n.set_attribute("snmplocation", f.sys_location);
      n.set_attribute("snmpcontact", f.sys_contact);
      n.set_attribute("snmpobjectid", f.sys_object_id);
      const int32_t vendor = enterprise_number(f.sys_object_id);
      n.set_attribute("vendor", std::to_string(vendor));
      n.set_attribute("vendorString", vendor_name(vendor));
    }
    n.set_attribute("timestamp", stamp);
    platform::xml_dom_node addresses = n.append_child("addresses");
    addresses.set_attribute("primaryIP", ip);
    addresses.append_child("address").set_text(ip);
    if (f.snmp_version == 3) {
      platform::xml_dom_node c = n.append_child("snmpauth").append_child("credentials");
      c.set_attribute("version", "SNMPv3");
      c.set_attribute("authLevel", f.v3_flags & 2 ? "AuthPriv" : f.v3_flags & 1 ? "AuthNoPriv" : "NoAuthNoPriv");
      c.set_attribute("authType", f.v3_flags & 8 ? "SHA" : f.v3_flags & 4 ? "MD5" : "NoAuth");
      c.set_attribute("privType", f.v3_flags & 512 ? "AES" : f.v3_flags & 16 ? "DES" : "NoPriv");
      c.append_child("username").set_text(f.v3_user);
    } else if (!f.community.empty()) {
      platform::xml_dom_node c = n.append_child("snmpauth").append_child("credentials");
      c.set_attribute("version", f.snmp_version == 2 ? "SNMPv2c" : "SNMPv1");
      c.append_child("community").set_text(f.community);
    }
  }
  // Nodes not seen this time stay as they were, with their old time stamps.
  for (const auto& [ip, n] : old_nodes) {
    if (seen.count(ip)) continue;
    nodes.append_copy(n);
  }
  return doc.xml();
}

}  // namespace vhd
