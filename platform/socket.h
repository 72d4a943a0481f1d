// The few socket calls whose Linux form differs from the design's Winsock form.
//
// The socket objects of the base library keep their Winsock shape (one handle, waits in milliseconds,
// Windows error numbers); this is where poll, non-blocking mode and errno translation live.
// Every function is thread-safe; a socket itself belongs to one thread at a time.
#pragma once

#include <cstdint>

namespace platform {

using socket_t = int;
inline constexpr socket_t invalid_socket = -1;

// Waits until the socket reports one of `events` (POLLIN, POLLOUT) or an error or hang-up, for at
// most timeout_ms (negative: no limit). Answers 1 when ready (revents filled when given), 0 on a
// time-out, -1 when the wait itself failed. Interrupted waits resume for the time left.
int socket_wait(socket_t s, short events, int timeout_ms, short* revents = nullptr);

// Puts the socket in non-blocking mode (as selecting it for network events does on Windows).
bool socket_set_nonblocking(socket_t s);

// The current errno as a Windows socket error number (EAGAIN gives WSAEWOULDBLOCK); also stored as
// the thread's last error.
uint32_t socket_error();

// Closes a socket; invalid_socket is ignored. Interrupted closes are not retried (Linux closes anyway).
void socket_close(socket_t s);

}  // namespace platform
