// Test harness: a UDP socket on 127.0.0.1 (a free port of the kernel's choice) that collects the
// datagrams a program sends to it, e.g. the traps of net-snmp's snmptrap. One test owns it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace kx_test {

class udp_sink {
 public:
  udp_sink() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~udp_sink() {
    if (fd_ >= 0) close(fd_);
  }
  udp_sink(const udp_sink&) = delete;
  udp_sink& operator=(const udp_sink&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next datagram, or empty when none came within wait_ms. The sender's address in *from.
  std::string receive(int wait_ms, sockaddr_in* from = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&p, 1, wait_ms) != 1) return {};
    std::string buf(65536, '\0');
    sockaddr_in f{};
    socklen_t flen = sizeof(f);
    ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&f), &flen);
    if (n < 0) return {};
    if (from) *from = f;
    buf.resize(size_t(n));
    return buf;
  }
  // Sends a datagram from this socket.
  bool send_to(const sockaddr_in& to, const std::string& data) {
    return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
           ssize_t(data.size());
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace kx_test
