// Helpers of the web server tests: a connection over a socket pair (the test writes the peer's
// bytes and reads what the server sent), a reader of raw replies and one call of a page handler.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "base/socket.h"
#include "base/xml.h"

namespace webtest {

// The server end as a wsTcp with a short idle limit, the client end as a plain descriptor.
struct socket_pair {
  int peer = -1;
  std::unique_ptr<wsTcp> c;
  explicit socket_pair(uint32_t idle_limit = 1) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    peer = fds[0];
    c = std::make_unique<wsTcp>(fds[1], idle_limit, ws_no_deadline);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(40000);
    c->set_peer(a);
  }
  ~socket_pair() {
    if (peer >= 0) ::close(peer);
  }
  void write(const std::string& bytes) const {
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(peer, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += size_t(n);
    }
  }
  void close_peer_writes() const { ::shutdown(peer, SHUT_WR); }
  // What the server sent so far (waits up to ms for the first byte, then takes what follows).
  std::string read(int ms = 2000) const { return read_fd(peer, ms); }

  static std::string read_fd(int fd, int ms) {
    std::string out;
    char buf[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, out.empty() ? int(left.count()) : 50) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
};

// The status line of a raw reply ("HTTP/1.1 200 ok"), or "".
inline std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The value of a head field of a raw reply (exact name), or "(none)".
inline std::string head_field(const std::string& reply, const std::string& name) {
  const size_t end = reply.find("\r\n\r\n");
  const std::string head = reply.substr(0, end);
  const std::string key = "\r\n" + name + ": ";
  const size_t at = head.find(key);
  if (at == std::string::npos) return "(none)";
  const size_t from = at + key.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

inline std::string body_of(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// A page handler's reply: the status line, the Location field ("(none)" without one), the body and
// the raw bytes.
struct page_reply {
  std::string status, location, body, raw;
};

inline page_reply reply_of(std::string raw) {
  page_reply r{status_line(raw), head_field(raw, "Location"), body_of(raw), {}};
  r.raw = std::move(raw);
  return r;
}

// Calls a page handler (connection, request, keep-alive, then `args`: query, body, session, user)
// with a request of `verb` for session 77 whose Host field is "h", and reads the reply, waiting up to
// `ms` for its first byte. A handler has sent its whole reply when it returns: the server end then
// ends its sending, so the read ends at that end instead of at a pause after the last byte (which
// cost every call of a table of pages a wait of its own).
template <class Handler, class... Args>
page_reply call_page(Handler&& handler, const char* verb, int ms, bool keep_alive, Args&&... args) {
  const std::string text = std::string("<r><verb>") + verb +
                           "</verb><sid>77</sid><fields><field><name>Host</name><value>h</value></field></fields></r>";
  xml_ptr request(xml_parse(text.c_str()));
  socket_pair sp;
  handler(*sp.c, request.get(), keep_alive, std::forward<Args>(args)...);
  if (sp.c->pending_output() == 0) sp.c->end_sending();
  return reply_of(sp.read(ms));
}

}  // namespace webtest
