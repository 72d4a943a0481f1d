// Which account owns a local IPv4 TCP socket on 127.0.0.1, asked of the kernel by sock_diag netlink
// (a look-up by the socket's 4-tuple, not a walk of the table). The two ends of the report link use
// it to refuse a peer of another account before the banner: a socket on 127.0.0.1 can be opened by
// any local user. Stateless; thread-safe.
#pragma once

#include <cstdint>

// The uid of the established socket 127.0.0.1:`local_port` <-> 127.0.0.1:`remote_port`, or -1 when
// there is none (or the kernel cannot be asked).
int64_t tcp_connected_owner(uint16_t local_port, uint16_t remote_port);
// The uid of the socket listening on `port`, or -1.
int64_t tcp_listener_owner(uint16_t port);
// The sockets the kernel has described to these look-ups since the process began: at most one
// per tcp_connected_owner however many sockets there are, every listener per tcp_listener_owner
// (for tests).
uint64_t tcp_owner_sockets_described();
