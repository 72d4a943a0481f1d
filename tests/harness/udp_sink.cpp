/*
 * Binds one loopback datagram socket in the constructor and uses it for both receiving and sending
 * until the destructor closes it.
 */
#include "harness/udp_sink.h"

namespace kx_test {

udp_sink::udp_sink() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The zeroed address asks for port 0, so getsockname must follow bind to learn the number the
  // kernel picked; port_ stays 0 if a step fails.
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

udp_sink::~udp_sink() {
  if (fd_ >= 0) close(fd_);
}

std::string udp_sink::receive(int wait_ms, sockaddr_in* from) {
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0 || poll(&p, 1, wait_ms) != 1) return {};
  std::string buf(65536, '\0');
  sockaddr_in f{};
  socklen_t flen = sizeof(f);
  ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&f), &flen);
  if (n < 0) return {};
  if (from) *from = f;
  // A zero-length datagram gives the same empty string as a timeout, but *from is then filled.
  buf.resize(size_t(n));
  return buf;
}

bool udp_sink::send_to(const sockaddr_in& to, const std::string& data) {
  return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
         ssize_t(data.size());
}

}  // namespace kx_test
