// Whether a reply has stopped leaving because its client reads nothing, as the system sees it.
//
// A client that reads opens its receive window again, and the system sends it data within a round
// trip; so a window that stays closed while bytes wait for it, and no data sent for a while, tell a
// client that has read (next to) nothing for that while, whatever its speed. A slow reader reopens
// its window as it reads, and data goes out again. Thread-safe (one system call).
#pragma once

#include <cstdint>

#include "platform/socket.h"

// Milliseconds a reply must have had no data leave, its client's window closed, before its
// connection counts as idle where places run short. The holders judge their connections about once
// a second; a client's system opens the window again once the client has read half its buffer or a
// segment, and data goes out at once, so a whole second without any is a client that read next to
// nothing in it. Those shed go oldest progress first: one that reads at all outlasts one that never does.
inline constexpr int64_t web_send_stall_ms = 1000;

// Milliseconds since data last went out on the TCP socket s, while its peer's window is closed and
// bytes wait for the peer; -1 when data may leave (the window is open, or nothing waits) or the
// system cannot tell.
int64_t send_stalled_ms(platform::socket_t s);
