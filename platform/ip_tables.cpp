#include "platform/ip_tables.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

uint32_t mask_of_prefix(unsigned bits) { return bits == 0 ? 0 : bits >= 32 ? 0xFFFFFFFFu : ~0u << (32 - bits); }

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool ipv4_interfaces(std::vector<ipv4_interface>& out) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    ipv4_interface i;
    i.name = a->ifa_name ? a->ifa_name : "";
    i.index = ::if_nametoindex(i.name.c_str());
    i.address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    if (a->ifa_netmask) i.mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    out.push_back(std::move(i));
  }
  ::freeifaddrs(list);
  return true;
}

bool ipv4_routes(std::vector<ipv4_route>& out) {
  std::vector<ipv4_interface> interfaces;
  ipv4_interfaces(interfaces);
  fd_closer s{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (s.fd < 0) return false;
  struct {
    nlmsghdr h;
    rtmsg r;
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  req.h.nlmsg_type = RTM_GETROUTE;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.r.rtm_family = AF_INET;
  if (::send(s.fd, &req, req.h.nlmsg_len, 0) < 0) return false;
  std::vector<char> buffer(32768);
  for (;;) {
    const ssize_t n = ::recv(s.fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return false;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      if (h->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* r = static_cast<const rtmsg*>(NLMSG_DATA(h));
      uint32_t table = r->rtm_table;
      uint32_t dest = 0, gateway = 0;
      int oif = 0;
      bool has_gateway = false;
      int alen = static_cast<int>(RTM_PAYLOAD(h));
      for (auto* a = RTM_RTA(r); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
        if (a->rta_type == RTA_TABLE) std::memcpy(&table, RTA_DATA(a), 4);
        else if (a->rta_type == RTA_DST) std::memcpy(&dest, RTA_DATA(a), 4);
        else if (a->rta_type == RTA_GATEWAY) std::memcpy(&gateway, RTA_DATA(a), 4), has_gateway = true;
        else if (a->rta_type == RTA_OIF) std::memcpy(&oif, RTA_DATA(a), 4);
      }
      if (table != RT_TABLE_MAIN || r->rtm_family != AF_INET) continue;
      ipv4_route route;
      route.destination = ntohl(dest);
      route.mask = mask_of_prefix(r->rtm_dst_len);
      if (r->rtm_type == RTN_UNREACHABLE || r->rtm_type == RTN_BLACKHOLE || r->rtm_type == RTN_PROHIBIT) {
        route.kind = route_invalid;
      } else if (has_gateway) {
        route.kind = route_indirect;
        route.next_hop = ntohl(gateway);
      } else {
        route.kind = route_direct;
        for (const auto& i : interfaces)
          if (static_cast<int>(i.index) == oif) {
            route.next_hop = i.address;
            break;
          }
      }
      out.push_back(route);
    }
  }
}

bool tcp_connections(std::vector<tcp_connection>& out, const char* path) {
  // The calling thread's network namespace (/proc/net is the main thread's).
  std::ifstream in(path ? path : "/proc/thread-self/net/tcp");
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    unsigned local = 0, remote = 0, lport = 0, rport = 0, state = 0;
    // "  0: 0100007F:1F90 00000000:0000 0A ..." with addresses as the kernel's 32-bit words in hex.
    if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X", &local, &lport, &remote, &rport, &state) != 5) continue;
    tcp_connection c;
    c.local = ntohl(local);
    c.remote = ntohl(remote);
    c.local_port = static_cast<uint16_t>(lport);
    c.remote_port = static_cast<uint16_t>(rport);
    c.listening = state == 0x0A;
    out.push_back(c);
  }
  return true;
}

}  // namespace platform
