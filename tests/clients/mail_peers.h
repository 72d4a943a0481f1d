// Connections of the mailbox client tests to the mail peers of harness/mail_peers.h.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "base/socket.h"
#include "harness/mail_peers.h"

namespace kx_test {

// A connection to 127.0.0.1:port from the given loopback source address. dovecot delays the next login
// from an address that just failed one: each failing case comes from an address of its own.
inline std::unique_ptr<wsTcp> connect_from(uint16_t port, const char* source) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, source, &a.sin_addr);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  b.sin_port = htons(port);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&b), sizeof(b)) != 0) {
    if (s >= 0) ::close(s);
    return nullptr;
  }
  return std::make_unique<wsTcp>(s, 10, ws_no_deadline);
}

inline std::unique_ptr<wsTcp> connect_local(uint16_t port) {
  wsTcpClientFactory f{"127.0.0.1", port};
  return f.Create(10, ws_no_deadline);
}

}  // namespace kx_test
