#include "harness/own_network.h"

#include <arpa/inet.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kxtest {

std::string enter_own_network() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  if (s >= 0) ::close(s);
  return up ? std::string() : "loopback of the new namespace cannot be brought up";
}

std::string in_own_network(const std::function<void()>& body) {
  std::string skip;
  std::thread inside([&] {
    skip = enter_own_network();
    if (skip.empty()) body();
  });
  inside.join();
  return skip;
}

namespace own_network_detail {

namespace {

// One rtnetlink request, built attribute by attribute; nests are closed in the order opened.
struct nl_request {
  alignas(nlmsghdr) char buf[512]{};
  nlmsghdr* hdr = reinterpret_cast<nlmsghdr*>(buf);
  nl_request(uint16_t type, uint16_t flags, const void* body, size_t len) {
    hdr->nlmsg_type = type;
    hdr->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
    hdr->nlmsg_len = NLMSG_LENGTH(len);
    std::memcpy(NLMSG_DATA(hdr), body, len);
  }
  rtattr* add(uint16_t type, const void* data, size_t len) {
    auto* a = reinterpret_cast<rtattr*>(buf + NLMSG_ALIGN(hdr->nlmsg_len));
    a->rta_type = type;
    a->rta_len = RTA_LENGTH(len);
    if (len) std::memcpy(RTA_DATA(a), data, len);
    hdr->nlmsg_len = NLMSG_ALIGN(hdr->nlmsg_len) + RTA_ALIGN(a->rta_len);
    return a;
  }
  rtattr* add(uint16_t type, const char* text) { return add(type, text, std::strlen(text) + 1); }
  void close(rtattr* nest) { nest->rta_len = static_cast<uint16_t>(buf + hdr->nlmsg_len - reinterpret_cast<char*>(nest)); }
};

// Sends the request and reads the kernel's acknowledgement: 0, or the errno it answered.
int nl_talk(int fd, nl_request& r) {
  if (::send(fd, r.buf, r.hdr->nlmsg_len, 0) < 0) return errno;
  alignas(nlmsghdr) char answer[1024];
  const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) return n < 0 ? errno : EPROTO;
  const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
  if (h->nlmsg_type != NLMSG_ERROR) return EPROTO;
  return -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
}

int set_up(int fd, const char* name) {
  ifinfomsg link{};
  link.ifi_family = AF_UNSPEC;
  link.ifi_index = static_cast<int>(::if_nametoindex(name));
  link.ifi_flags = link.ifi_change = IFF_UP;
  if (link.ifi_index == 0) return errno;
  nl_request r(RTM_NEWLINK, 0, &link, sizeof link);
  return nl_talk(fd, r);
}

// No IPv6 addresses of the link's own: the kernel would give it a link-local one a second or two
// after it comes up, once duplicate detection ends, and a browser started meanwhile takes that
// late address for a change of the machine's network and ends the load it has in hand
// (ERR_NETWORK_CHANGED). A kernel without IPv6 gives none anyway.
int no_ipv6_addresses(int fd, const char* name) {
  ifinfomsg link{};
  link.ifi_family = AF_UNSPEC;
  link.ifi_index = static_cast<int>(::if_nametoindex(name));
  if (link.ifi_index == 0) return errno;
  nl_request r(RTM_NEWLINK, 0, &link, sizeof link);
  rtattr* spec = r.add(IFLA_AF_SPEC, nullptr, 0);
  rtattr* inet6 = r.add(AF_INET6, nullptr, 0);
  const uint8_t none = IN6_ADDR_GEN_MODE_NONE;
  r.add(IFLA_INET6_ADDR_GEN_MODE, &none, sizeof none);
  r.close(inet6);
  r.close(spec);
  const int err = nl_talk(fd, r);
  return err == EAFNOSUPPORT ? 0 : err;
}

}  // namespace

std::string make_test_interface() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return std::string("netlink socket: ") + std::strerror(errno);
  std::string why;
  auto step = [&](const char* what, int err) {
    if (err && why.empty()) why = std::string(what) + ": " + std::strerror(err);
    return why.empty();
  };
  ifinfomsg link{};
  link.ifi_family = AF_UNSPEC;
  nl_request add(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &link, sizeof link);
  add.add(IFLA_IFNAME, "kx0");
  rtattr* info = add.add(IFLA_LINKINFO, nullptr, 0);
  add.add(IFLA_INFO_KIND, "veth");
  rtattr* data = add.add(IFLA_INFO_DATA, nullptr, 0);
  rtattr* peer = add.add(VETH_INFO_PEER, &link, sizeof link);
  add.add(IFLA_IFNAME, "kx1");
  add.close(peer);
  add.close(data);
  add.close(info);
  if (step("adding the veth pair kx0/kx1", nl_talk(fd, add))) {
    ifaddrmsg a{};
    a.ifa_family = AF_INET;
    a.ifa_prefixlen = 24;
    a.ifa_index = ::if_nametoindex("kx0");
    in_addr local{};
    ::inet_pton(AF_INET, "10.203.0.2", &local);
    nl_request addr(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, &a, sizeof a);
    addr.add(IFA_LOCAL, &local, sizeof local);
    addr.add(IFA_ADDRESS, &local, sizeof local);
    if (step("adding 10.203.0.2/24 to kx0", a.ifa_index ? nl_talk(fd, addr) : ENODEV) &&
        step("turning off IPv6 addresses of kx1", no_ipv6_addresses(fd, "kx1")) &&
        step("turning off IPv6 addresses of kx0", no_ipv6_addresses(fd, "kx0")))
      if (step("bringing kx1 up", set_up(fd, "kx1"))) step("bringing kx0 up", set_up(fd, "kx0"));
  }
  ::close(fd);
  return why;
}

}  // namespace own_network_detail

bool enter_own_test_network() {
  const std::string why = enter_own_network();
  if (!why.empty()) {
    std::fprintf(stderr, "tests run in the machine's network: %s\n", why.c_str());
    return false;
  }
  if (const std::string failed = own_network_detail::make_test_interface(); !failed.empty())
    std::fprintf(stderr, "the tests' network has no interface besides loopback (%s)\n", failed.c_str());
  return true;
}

}  // namespace kxtest
