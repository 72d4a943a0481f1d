// The interface table of this machine (GetIfTable), read over rtnetlink (RTM_GETLINK) so that it
// shows the caller's network namespace (/sys/class/net shows the one sysfs was mounted in).
//
// Rows come in the kernel's order. Octet counters are the low 32 bits of the kernel's 64-bit
// counters, as the Windows table has them; the speed comes from ethtool (0 when unknown). Stateless,
// thread-safe (one netlink socket per call).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t IF_TYPE_OTHER = 1, IF_TYPE_ETHERNET = 6, IF_TYPE_PPP = 23, IF_TYPE_LOOPBACK = 24,
                          IF_TYPE_TUNNEL = 131;
inline constexpr uint32_t IF_OPER_STATUS_UNREACHABLE = 2, IF_OPER_STATUS_OPERATIONAL = 5;

struct net_link {
  uint32_t index = 0;
  uint32_t type = IF_TYPE_OTHER;
  uint32_t oper_status = IF_OPER_STATUS_UNREACHABLE;  // 5 up and running, else 2
  uint64_t speed_bps = 0;
  std::string description;  // the interface name
  std::string address;      // physical address bytes, at most 32
  uint32_t in_octets = 0;
  uint32_t out_octets = 0;
};

// 0, or ERROR_NOT_SUPPORTED (50) when the kernel cannot be asked, ERROR_INVALID_DATA (13) for an
// answer that does not parse.
uint32_t read_net_links(std::vector<net_link>& out);

}  // namespace platform
