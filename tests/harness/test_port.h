// The loopback ports a test hands to a listener it starts later (a daemon, the product's settings).
//
// The kernel gives out ports of ip_local_port_range to every outgoing connection and to binds of port
// 0, so a port it picked and the test released can be taken by another test's connection before the
// listener binds it. test_port picks below that range instead (above it when nothing is left below),
// at random per process so parallel tests rarely meet, reserves it for the life of the process under
// an abstract local socket name, so two test processes on one machine never get the same port and one
// process never gets a port twice, and only then checks by a bind of each asked kind that the port is
// free right now (the check's sockets are closed at once; a port that fails is let go). Checking only
// ports of its own keeps the check's brief bind off a port another process has handed to a listener.
// 0 when no port could be found.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

namespace kx_test {

enum port_kinds : unsigned { port_tcp = 1, port_udp = 2, port_tcp_udp = 3 };

namespace port_detail {

// The lowest and highest port of the kernel's ephemeral range (its default when unreadable).
void ephemeral_range(unsigned& low, unsigned& high);
// Whether a loopback socket of `type` binds `port` now (closed again at once).
bool binds(int type, uint16_t port);
// Holds the machine-wide name of `port` until the process ends or the answered socket is closed; -1
// when another process holds it.
int reserve(uint16_t port);

}  // namespace port_detail

// A loopback TCP socket bound to `port` (0: one the kernel picks, written back into `port`),
// listening when `listen`; -1 when it cannot be had.
int loopback_tcp_socket(uint16_t& port, bool listen = true);

// A free port of the asked kinds, as above; 0 when none.
uint16_t test_port(unsigned kinds = port_tcp_udp);

// Whether a TCP socket of this network namespace listens on `port`, read from the kernel's tables
// (no connection is made, so a server that logs its peers sees none).
bool port_listening(uint16_t port);

}  // namespace kx_test
