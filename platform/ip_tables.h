// This machine's IPv4 tables as the network-facts collector reads them: interface addresses
// (getifaddrs), the main routing table (rtnetlink, read whole) and TCP connections (/proc/net/tcp).
// Addresses are in host byte order. Each reader answers false when its table cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ipv4_interface {
  std::string name;
  unsigned index = 0;
  uint32_t address = 0;
  uint32_t mask = 0;
};

// Route kinds as the Windows forward table numbers them.
enum ipv4_route_kind : uint32_t { route_other = 1, route_invalid = 2, route_direct = 3, route_indirect = 4 };

struct ipv4_route {
  uint32_t destination = 0;
  uint32_t mask = 0;
  // The gateway; for an on-link route its interface's own address (0 when the interface has none).
  uint32_t next_hop = 0;
  uint32_t kind = route_other;  // unreachable, blackhole and prohibit routes are route_invalid
};

struct tcp_connection {
  uint32_t local = 0, remote = 0;
  uint16_t local_port = 0, remote_port = 0;
  bool listening = false;
};

bool ipv4_interfaces(std::vector<ipv4_interface>& out);
bool ipv4_routes(std::vector<ipv4_route>& out);
// IPv4 connections of every state in the calling thread's network namespace; `path` stands in for
// /proc/thread-self/net/tcp.
bool tcp_connections(std::vector<tcp_connection>& out, const char* path = nullptr);

}  // namespace platform
