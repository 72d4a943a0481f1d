/*
 * Asks the kernel over a netlink socket for a dump of the network interfaces and turns each link
 * message into one net_link. Replies may span several reads until the end marker; the speeds are
 * added last, through ethtool requests on a second socket. A speed that cannot be read becomes 0,
 * whereas a netlink failure ends the call with an error and may leave the links read so far in the
 * output.
 */
#include "platform/net_links.h"

// glibc's interface flags first: the kernel headers then leave theirs out.
#include <net/if.h>

#include <linux/ethtool.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/errors.h"

namespace platform {

namespace {

struct fd_guard {
  int fd;
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
};

uint32_t if_type_of(unsigned short arphrd) {
  switch (arphrd) {
    case ARPHRD_ETHER: return IF_TYPE_ETHERNET;
    case ARPHRD_LOOPBACK: return IF_TYPE_LOOPBACK;
    case ARPHRD_PPP: return IF_TYPE_PPP;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_NONE: return IF_TYPE_TUNNEL;
    default: return IF_TYPE_OTHER;
  }
}

uint64_t link_speed(int fd, const std::string& name) {
  // A name must be shorter than IFNAMSIZ so that the zeroed ifr_name keeps its terminating null.
  if (fd < 0 || name.empty() || name.size() >= IFNAMSIZ) return 0;
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  ifr.ifr_data = reinterpret_cast<char*>(&cmd);
  if (::ioctl(fd, SIOCETHTOOL, &ifr) != 0) return 0;
  const uint32_t mbps = ethtool_cmd_speed(&cmd);
  // An unknown speed may show as all ones in 32 bits or in the low 16 alone; both count as no
  // speed.
  if (mbps == 0 || mbps == uint32_t(SPEED_UNKNOWN) || mbps == 0xFFFF) return 0;
  // Widened before multiplying: 10000 Mbit/s is 10000000000 bit/s, too much for 32 bits.
  return uint64_t(mbps) * 1000000u;
}

bool parse_link(const nlmsghdr* h, net_link& link) {
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
  link.index = uint32_t(info->ifi_index);
  link.type = if_type_of(info->ifi_type);
  const bool running = (info->ifi_flags & IFF_UP) && (info->ifi_flags & IFF_RUNNING);
  link.oper_status = running ? IF_OPER_STATUS_OPERATIONAL : IF_OPER_STATUS_UNREACHABLE;
  int len = int(h->nlmsg_len) - int(NLMSG_LENGTH(sizeof(ifinfomsg)));
  // Makes the 64-bit counters win in either order: found first, they block the 32-bit set; found
  // second, they overwrite it.
  bool have64 = false;
  for (const rtattr* a = IFLA_RTA(info); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    const size_t n = RTA_PAYLOAD(a);
    const char* data = static_cast<const char*>(RTA_DATA(a));
    switch (a->rta_type) {
      // The payload includes the terminating null; strnlen stops before it and stays within the
      // attribute.
      case IFLA_IFNAME: link.description.assign(data, ::strnlen(data, n)); break;
      case IFLA_ADDRESS: link.address.assign(data, n > 32 ? 32 : n); break;
      case IFLA_STATS64:
        if (n >= sizeof(rtnl_link_stats64)) {
          rtnl_link_stats64 s;
          // Copied out because attributes are aligned to 4 bytes, which may not be enough for a
          // struct of 64-bit counters.
          std::memcpy(&s, data, sizeof s);
          // Keeps the low 32 bits, so the count wraps: 4294967301 bytes are stored as 5.
          link.in_octets = uint32_t(s.rx_bytes);
          link.out_octets = uint32_t(s.tx_bytes);
          have64 = true;
        }
        break;
      case IFLA_STATS:
        if (!have64 && n >= sizeof(rtnl_link_stats)) {
          rtnl_link_stats s;
          std::memcpy(&s, data, sizeof s);
          link.in_octets = s.rx_bytes;
          link.out_octets = s.tx_bytes;
        }
        break;
      default: break;
    }
  }
  return true;
}

}  // namespace

uint32_t read_net_links(std::vector<net_link>& out) {
  out.clear();
  fd_guard nl{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (nl.fd < 0) return ERROR_NOT_SUPPORTED;
  struct {
    nlmsghdr h;
    ifinfomsg i;
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  req.h.nlmsg_type = RTM_GETLINK;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.i.ifi_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return ERROR_NOT_SUPPORTED;
  // If this socket fails, the call can still succeed, with speeds of 0.
  fd_guard ethtool{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  // On the heap, not in thread-local storage: every thread of the process would carry (and zero)
  // its own 64 KiB copy from its start.
  const std::unique_ptr<nlmsghdr[]> storage(new nlmsghdr[65536 / sizeof(nlmsghdr)]);
  char* const buffer = reinterpret_cast<char*>(storage.get());
  constexpr size_t buffer_size = 65536;
  for (;;) {
    const ssize_t got = ::recv(nl.fd, buffer, buffer_size, 0);
    // An interrupted read drops the partial dump and starts over with a new socket; the nested
    // call clears the output first.
    if (got < 0) return errno == EINTR ? read_net_links(out) : ERROR_NOT_SUPPORTED;
    int len = int(got);
    for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        for (net_link& link : out) link.speed_bps = link_speed(ethtool.fd, link.description);
        return 0;
      }
      if (h->nlmsg_type == NLMSG_ERROR) return ERROR_NOT_SUPPORTED;
      if (h->nlmsg_type != RTM_NEWLINK) continue;
      net_link link;
      if (!parse_link(h, link)) return ERROR_INVALID_DATA;
      out.push_back(std::move(link));
    }
  }
}

}  // namespace platform
