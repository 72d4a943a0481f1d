#include "clients/net_facts.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "base/socket.h"
#include "clients/dns.h"
#include "platform/ip_tables.h"

namespace {

bool in_ranges(const netfacts* c, uint32_t address) {
  for (uint32_t i = 0; c->ranges && i < c->range_count; ++i)
    if (address >= c->ranges[i].start && address <= c->ranges[i].end) return true;
  return false;
}

std::string dotted(uint32_t host_order) {
  in_addr a{htonl(host_order)};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

void raise_counter(netfacts* c) {
  if (c->counter) c->counter->fetch_add(1);
}

// Under the lock: appends the record of a new address for `entry`.
void record_address(netfacts* c, uint32_t address, xml_obj* entry) {
  uint32_t index = 0;
  while (index < c->entry_list.size() && c->entry_list[index] != entry) ++index;
  if (index == c->entry_list.size()) c->entry_list.push_back(entry);
  c->address_index.emplace(address, static_cast<uint32_t>(c->addresses.size()));
  c->addresses.push_back({address, index});
}

// The domain of a resolver file: its "domain" line, else the first "search" entry, else empty.
std::string resolver_domain(const char* path) {
  std::ifstream in(path ? path : "/etc/resolv.conf");
  std::string line, search;
  while (std::getline(in, line)) {
    const size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) continue;
    for (const char* key : {"domain", "search"}) {
      const size_t n = std::strlen(key);
      if (line.compare(i, n, key) != 0 || i + n >= line.size() || (line[i + n] != ' ' && line[i + n] != '\t'))
        continue;
      const size_t v = line.find_first_not_of(" \t", i + n);
      if (v == std::string::npos) continue;
      std::string word = line.substr(v, line.find_first_of(" \t\r", v) - v);
      if (key[0] == 'd') return word;
      if (search.empty()) search = word;
    }
  }
  return search;
}

}  // namespace

std::unique_ptr<netfacts> netfacts_new() { return std::make_unique<netfacts>(); }

void netfacts_free(std::unique_ptr<netfacts> collector) { collector.reset(); }

xml_obj* netfacts_add_address(netfacts* c, uint32_t address) {
  if (!c || !in_ranges(c, address)) return nullptr;
  xml_obj* entry = nullptr;
  {
    std::lock_guard<CSO> lock(c->lock);
    auto it = c->address_index.find(address);
    if (it != c->address_index.end()) return c->entry_list[c->addresses[it->second].entry];
    entry = xml_add_new_child(c->entries.get(), "entry");
    xml_add_value_static(entry, "unhandled", "true");
    xml_add_value(entry, "ip", dotted(address).c_str());
    record_address(c, address, entry);
  }
  raise_counter(c);
  return entry;
}

xml_obj* netfacts_attach_address(netfacts* c, uint32_t address, xml_obj* entry) {
  if (!c || !entry || !in_ranges(c, address)) return nullptr;
  bool fresh = false;
  {
    std::lock_guard<CSO> lock(c->lock);
    auto it = c->address_index.find(address);
    if (it != c->address_index.end()) {
      netfacts_address& r = c->addresses[it->second];
      xml_obj* before = c->entry_list[r.entry];
      if (before != entry) {
        const char* unhandled = xml_value_text(before, "unhandled");
        if (!unhandled || (strcasecmp(unhandled, "true") != 0 && unhandled[0] != '1'))
          xml_set_value(before, "delete", "true");
        uint32_t index = 0;
        while (index < c->entry_list.size() && c->entry_list[index] != entry) ++index;
        if (index == c->entry_list.size()) c->entry_list.push_back(entry);
        r.entry = index;
      }
      xml_add_value(entry, "ip", dotted(address).c_str());
    } else {
      xml_add_value(entry, "ip", dotted(address).c_str());
      record_address(c, address, entry);
      fresh = true;
    }
  }
  if (fresh) raise_counter(c);
  return entry;
}

xml_ptr netfacts_collect(netfacts* c) {
  if (!c) return nullptr;
  // 1. The interfaces: the first address in range is this computer, the others join its entry.
  std::vector<platform::ipv4_interface> interfaces;
  xml_obj* self = nullptr;
  if (platform::ipv4_interfaces(interfaces)) {
    for (const auto& i : interfaces) {
      if (!self) self = netfacts_add_address(c, i.address);
      else netfacts_attach_address(c, i.address, self);
    }
  }
  // 2. The next hops of the routes.
  std::vector<platform::ipv4_route> routes;
  if (platform::ipv4_routes(routes))
    for (const auto& r : routes)
      if (r.kind != platform::route_invalid && r.next_hop) netfacts_add_address(c, r.next_hop);
  // 3. The peers of the TCP connections, when this computer is in range.
  std::vector<platform::tcp_connection> connections;
  if (self && platform::tcp_connections(connections))
    for (const auto& t : connections)
      if (!t.listening) netfacts_add_address(c, t.remote);
  // 4. The network parameters.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return nullptr;
  xml_ptr node(xml_new());
  xml_add_value(node.get(), "hostname", host);
  xml_add_value(node.get(), "domain", resolver_domain(c->resolv_conf).c_str());
  MemQ servers;
  dns_system_name_servers(servers, c->resolv_conf);
  xml_obj* dns = nullptr;
  for (uint32_t raw = 0; servers.read(&raw, 4) == 4;) {
    if (!dns) dns = xml_add_new_child(node.get(), "dns");
    const uint32_t address = ntohl(raw);
    xml_add_value(dns, "ip", dotted(address).c_str());
    netfacts_add_address(c, address);
  }
  return node;
}

bool netfacts_resolve_cname(netfacts* c, const char* zone, const xml_obj* servers) {
  if (!c || !zone || !servers) return false;
  uint16_t id = 1;
  xml_iter it{servers};
  const char* name = nullptr;
  xml_obj* child = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &child, &value)) {
    if (!value || !value->text || !*value->text) continue;
    std::unique_ptr<wsTcp> s = wsTcpClientFactory{value->text, 53}.Create(90, ws_no_deadline);
    if (!s) continue;  // unreachable servers use up no query id
    MemQ lines;
    if (!dns_zone_transfer(*s, zone, lines, id)) {
      ++id;
      continue;
    }
    std::string text = lines.read_string();
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto token = [&line](size_t& p, size_t limit) {
        p = line.find_first_not_of(' ', p);
        if (p == std::string::npos) return std::string();
        size_t e = line.find(' ', p);
        if (e == std::string::npos) e = line.size();
        std::string t = line.substr(p, std::min(e - p, limit));
        p = e;
        return t;
      };
      size_t p = 0;
      const std::string type = token(p, 511);
      const std::string first = token(p, line.size());
      p = p < line.size() ? line.find_first_not_of(' ', p) : std::string::npos;
      const std::string rest = p == std::string::npos ? std::string() : line.substr(p);
      if (strcasecmp(type.c_str(), "A") == 0) {
        in_addr a{};
        if (inet_pton(AF_INET, first.c_str(), &a) != 1) continue;
        netfacts_add_address(c, ntohl(a.s_addr));
        dns_cache_find_addr(c->names, a.s_addr, rest.c_str(), nullptr);
      } else if (strcasecmp(type.c_str(), "CNAME") == 0) {
        dns_cache_find_name(c->names, first.c_str(), rest.c_str(), nullptr);
      }
    }
    return true;
  }
  return false;
}
