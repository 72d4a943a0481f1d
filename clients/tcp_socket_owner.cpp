#include "clients/tcp_socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<uint64_t> described{0};

// One sock_diag request for IPv4 TCP sockets in `states` (a mask of 1 << TCP_*); `dump` walks them
// all, otherwise the kernel looks the one socket of the 4-tuple up. Calls `each` with every answer
// until it returns false; false when the kernel could not be asked or answered an error.
template <typename Each>
bool sock_diag(const inet_diag_sockid& id, uint32_t states, bool dump, Each each) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 body;
  } req{};
  req.head.nlmsg_len = sizeof req;
  req.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.head.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  req.head.nlmsg_seq = 1;
  req.body.sdiag_family = AF_INET;
  req.body.sdiag_protocol = IPPROTO_TCP;
  req.body.idiag_states = states;
  req.body.id = id;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool ok = ::sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof req);
  alignas(nlmsghdr) char buf[16384];
  for (bool more = ok; more;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); more && NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        more = false;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        // ENOENT: no such socket, which is an answer.
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        ok = h->nlmsg_len >= NLMSG_LENGTH(sizeof *e) && e->error == -ENOENT;
        more = false;
        break;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      described.fetch_add(1, std::memory_order_relaxed);
      if (!each(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)))) more = false;
    }
    if (!dump) more = false;  // the one answer of a look-up
  }
  ::close(fd);
  return ok;
}

inet_diag_sockid loopback_id(uint16_t local_port, uint16_t remote_port) {
  inet_diag_sockid id{};
  id.idiag_sport = htons(local_port);
  id.idiag_dport = htons(remote_port);
  id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  id.idiag_dst[0] = remote_port ? htonl(INADDR_LOOPBACK) : 0;
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return id;
}

}  // namespace

int64_t tcp_connected_owner(uint16_t local_port, uint16_t remote_port) {
  int64_t owner = -1;
  // Only an established socket counts: one that is closing may have become a time-wait entry,
  // which the kernel reports as root's.
  sock_diag(loopback_id(local_port, remote_port), 1u << TCP_ESTABLISHED, false, [&](const inet_diag_msg& m) {
    if (m.idiag_state == TCP_ESTABLISHED) owner = m.idiag_uid;
    return false;
  });
  return owner;
}

int64_t tcp_listener_owner(uint16_t port) {
  int64_t owner = -1;
  // Listeners are few: walk them and take the first on the port.
  inet_diag_sockid any{};
  any.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  any.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sock_diag(any, 1u << TCP_LISTEN, true, [&](const inet_diag_msg& m) {
    if (ntohs(m.id.idiag_sport) != port) return true;
    owner = m.idiag_uid;
    return false;
  });
  return owner;
}

uint64_t tcp_owner_sockets_described() { return described.load(std::memory_order_relaxed); }
