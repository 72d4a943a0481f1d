// Which account owns a local IPv4 TCP socket, read from the kernel's table (/proc/net/tcp). The two
// ends of the report link use it to refuse a peer of another account before the banner: a socket
// on 127.0.0.1 can be opened by any local user. Stateless; thread-safe.
#pragma once

#include <cstdint>

// The uid of the connected socket whose local port is `local_port` and whose peer's port is
// `remote_port` (state established), or -1 when there is none.
int64_t tcp_connected_owner(uint16_t local_port, uint16_t remote_port);
// The uid of the socket listening on `port`, or -1.
int64_t tcp_listener_owner(uint16_t port);
