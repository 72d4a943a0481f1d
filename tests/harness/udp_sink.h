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
  udp_sink();
  ~udp_sink();
  udp_sink(const udp_sink&) = delete;
  udp_sink& operator=(const udp_sink&) = delete;

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next datagram, or empty when none came within wait_ms. The sender's address in *from.
  std::string receive(int wait_ms, sockaddr_in* from = nullptr);
  // Sends a datagram from this socket.
  bool send_to(const sockaddr_in& to, const std::string& data);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace kx_test
