#include "platform/socket.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/errors.h"

namespace platform {

int socket_wait(socket_t s, short events, int timeout_ms, short* revents) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    pollfd p{s, events, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r > 0) {
      if (revents) *revents = p.revents;
      return 1;
    }
    if (r == 0) return 0;
    if (errno != EINTR) {
      set_last_error_from_errno();
      return -1;
    }
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
      timeout_ms = left > 0 ? int(left) : 0;
    }
  }
}

bool socket_set_nonblocking(socket_t s) {
  int fl = ::fcntl(s, F_GETFL, 0);
  return fl >= 0 && ::fcntl(s, F_SETFL, fl | O_NONBLOCK) == 0;
}

uint32_t socket_error() {
  int e = errno;
  uint32_t code = (e == EAGAIN || e == EWOULDBLOCK) ? uint32_t(WSAEWOULDBLOCK) : win32_from_errno(e);
  set_last_error(code);
  return code;
}

void socket_close(socket_t s) {
  if (s != invalid_socket) ::close(s);
}

}  // namespace platform
