#include "platform/icmp.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/errors.h"

namespace platform {

namespace {

std::atomic<icmp_mode> forced_mode{icmp_mode::automatic};
std::atomic<uint16_t> next_sequence{0};

constexpr uint8_t kEchoReply = 0, kUnreachable = 3, kSourceQuench = 4, kRedirect = 5, kEchoRequest = 8,
                  kTimeExceeded = 11, kParameterProblem = 12;

uint16_t checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
  if (n & 1) sum += uint32_t(p[n - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return htons(uint16_t(~sum));
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

using clock = std::chrono::steady_clock;

}  // namespace

void icmp_set_mode(icmp_mode mode) { forced_mode = mode; }

uint32_t icmp_status_of(uint8_t type, uint8_t code) {
  switch (type) {
    case kEchoReply: return IP_SUCCESS;
    case kUnreachable:
      switch (code) {
        case 0: case 6: case 9: case 11: return IP_DEST_NET_UNREACHABLE;
        case 2: return IP_DEST_PROT_UNREACHABLE;
        case 3: return IP_DEST_PORT_UNREACHABLE;
        case 4: return IP_PACKET_TOO_BIG;
        default: return IP_DEST_HOST_UNREACHABLE;
      }
    case kSourceQuench: return IP_SOURCE_QUENCH;
    case kTimeExceeded: return code == 0 ? IP_TTL_EXPIRED_TRANSIT : IP_TTL_EXPIRED_REASSEM;
    case kParameterProblem: return IP_PARAM_PROBLEM;
    default: return IP_GENERAL_FAILURE;
  }
}

uint32_t icmp_handle::open(std::string& why) {
  close();
  icmp_mode mode = forced_mode.load();
  int raw_errno = EPERM;
  if (mode == icmp_mode::automatic) {
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    raw_errno = errno;
    if (fd_ >= 0) {
      raw_ = true;
      // Only the answers an echo can get; the echo requests of others stay out.
      icmp_filter f{};
      f.data = ~uint32_t((1u << kEchoReply) | (1u << kUnreachable) | (1u << kSourceQuench) |
                         (1u << kTimeExceeded) | (1u << kParameterProblem));
      ::setsockopt(fd_, SOL_RAW, ICMP_FILTER, &f, sizeof f);
    }
  }
  int dgram_errno = EACCES;
  if (fd_ < 0 && mode != icmp_mode::none && (raw_errno == EPERM || raw_errno == EACCES)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    dgram_errno = errno;
    if (fd_ >= 0) {
      raw_ = false;
      int one = 1;
      ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &one, sizeof one);
    }
  }
  if (fd_ < 0) {
    bool denied = (raw_errno == EPERM || raw_errno == EACCES) && (dgram_errno == EPERM || dgram_errno == EACCES);
    if (denied) {
      why = "ICMP echo needs a raw socket (root or CAP_NET_RAW) or a group admitted by net.ipv4.ping_group_range";
      return 5;
    }
    errno = mode == icmp_mode::automatic && dgram_errno == EACCES ? raw_errno : dgram_errno;
    why = "ICMP socket could not be created";
    return win32_from_errno(errno);
  }
  if (::getrandom(&ident_, sizeof ident_, 0) != sizeof ident_) ident_ = uint16_t(::getpid());
  return 0;
}

void icmp_handle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool icmp_handle::send_echo(uint32_t address_be, const void* payload, uint16_t size, uint32_t timeout_ms,
                            icmp_echo_reply& reply) {
  reply = icmp_echo_reply{};
  if (fd_ < 0) return false;
  uint16_t seq = uint16_t(next_sequence.fetch_add(1) + 1);
  std::vector<uint8_t> packet(8 + size);
  packet[0] = kEchoRequest;
  uint16_t id_be = htons(ident_), seq_be = htons(seq);
  std::memcpy(&packet[4], &id_be, 2);
  std::memcpy(&packet[6], &seq_be, 2);
  if (size) std::memcpy(&packet[8], payload, size);
  uint16_t sum = checksum(packet.data(), packet.size());
  std::memcpy(&packet[2], &sum, 2);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address_be;
  auto start = clock::now();
  if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) return false;
  // A datagram socket's identifier is its port, chosen by the kernel at the first send.
  uint16_t ident = ident_;
  if (!raw_) {
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &len) == 0) ident = ntohs(self.sin_port);
  }
  auto finish = [&](uint32_t from, uint32_t status) {
    reply.address = from;
    reply.status = status;
    reply.rtt_ms = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
    return true;
  };
  auto deadline = start + std::chrono::milliseconds(timeout_ms);
  uint8_t buf[65536];
  for (;;) {
    // Rounded up: a truncated wait would end the echo before its time is over.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int w = ::poll(&p, 1, int(left));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;

    if (!raw_ && (p.revents & POLLERR)) {
      // An ICMP error about one of our echoes: the kernel queues it with the original request.
      sockaddr_in orig{};
      char control[512];
      iovec iov{buf, sizeof buf};
      msghdr m{};
      m.msg_name = &orig;
      m.msg_namelen = sizeof orig;
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(fd_, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (n < 0) continue;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        auto* ee = reinterpret_cast<sock_extended_err*>(CMSG_DATA(c));
        // A redirect is advice to the host's routing, not an answer (the raw socket's filter
        // keeps it out the same way); the echo goes on waiting for its reply.
        if (ee->ee_origin != SO_EE_ORIGIN_ICMP || ee->ee_type == kRedirect) continue;
        if (orig.sin_addr.s_addr != address_be || n < 8 || get16(buf + 6) != seq) continue;
        auto* off = reinterpret_cast<sockaddr_in*>(SO_EE_OFFENDER(ee));
        return finish(off->sin_family == AF_INET ? off->sin_addr.s_addr : 0, icmp_status_of(ee->ee_type, ee->ee_code));
      }
      continue;
    }

    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    const uint8_t* icmp = buf;
    size_t len = size_t(n);
    if (raw_) {
      if (len < 20) continue;
      size_t ihl = size_t(buf[0] & 0x0F) * 4;
      if (ihl < 20 || len < ihl + 8) continue;
      icmp = buf + ihl;
      len -= ihl;
    }
    if (len < 8) continue;
    uint8_t type = icmp[0];
    if (type == kEchoReply) {
      if (from.sin_addr.s_addr == address_be && get16(icmp + 4) == ident && get16(icmp + 6) == seq)
        return finish(from.sin_addr.s_addr, IP_SUCCESS);
      continue;
    }
    if (!raw_ || len < 8 + 20 + 8) continue;
    // An error carries the original IP header and the first 8 bytes of our echo request.
    const uint8_t* ip = icmp + 8;
    size_t oihl = size_t(ip[0] & 0x0F) * 4;
    if (oihl < 20 || len < 8 + oihl + 8 || ip[9] != IPPROTO_ICMP) continue;
    uint32_t odst;
    std::memcpy(&odst, ip + 16, 4);
    const uint8_t* oicmp = ip + oihl;
    if (odst != address_be || oicmp[0] != kEchoRequest || get16(oicmp + 4) != ident || get16(oicmp + 6) != seq)
      continue;
    return finish(from.sin_addr.s_addr, icmp_status_of(type, icmp[1]));
  }
}

}  // namespace platform
