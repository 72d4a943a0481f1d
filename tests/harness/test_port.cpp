#include "harness/test_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace kx_test {

namespace port_detail {

void ephemeral_range(unsigned& low, unsigned& high) {
  low = 32768;
  high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    unsigned l = 0, h = 0;
    if (std::fscanf(f, "%u %u", &l, &h) == 2 && l <= h && h <= 65535) low = l, high = h;
    std::fclose(f);
  }
}

bool binds(int type, uint16_t port) {
  const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

int reserve(uint16_t port) {
  const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = "kx-test-port-" + std::to_string(port);
  name.copy(a.sun_path + 1, sizeof a.sun_path - 2);  // sun_path[0] == 0: abstract, gone with the socket
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    ::close(s);
    return -1;
  }
  return s;  // stays open on purpose
}

}  // namespace port_detail

int loopback_tcp_socket(uint16_t& port, bool listen) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listen && ::listen(s, 64) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

uint16_t test_port(unsigned kinds) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  unsigned low = 0, high = 0;
  port_detail::ephemeral_range(low, high);
  // Ports below 10000 hold the well-known services of a machine (the product's own defaults among them).
  const unsigned floor = 10000;
  unsigned from = floor, to = low;  // [from, to)
  if (to < floor + 1000) from = high + 1, to = 65536;
  if (to < from + 1000) from = 1024, to = 65536;
  static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<unsigned> any(from, to - 1);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto port = static_cast<uint16_t>(any(pick));
    const int held = port_detail::reserve(port);
    if (held < 0) continue;
    if (((kinds & port_tcp) && !port_detail::binds(SOCK_STREAM, port)) ||
        ((kinds & port_udp) && !port_detail::binds(SOCK_DGRAM, port))) {
      ::close(held);
      continue;
    }
    return port;
  }
  return 0;
}

bool port_listening(uint16_t port) {
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
    }
  }
  return false;
}

}  // namespace kx_test
