// A network namespace of a test's own, for runs of the service whose listeners take fixed ports
// (the telemetry listener's 127.0.0.1:21410, the report link's default 13789): two such runs at
// once, or one beside a service the developer runs, would otherwise meet on the port.
#pragma once

#include <arpa/inet.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace kxtest {

// Moves the calling thread (and the threads and processes it starts from then on) into a new
// network namespace with its loopback up; the reason when it cannot, empty on success.
std::string enter_own_network();

// Runs `body` on a thread in a new network namespace with its loopback up; the reason when it cannot.
std::string in_own_network(const std::function<void()>& body);

namespace own_network_detail {

// kx0 (10.203.0.2/24) and its veth peer kx1, both up and without IPv6 addresses (so no address
// arrives later, which a running browser would take for a network change), in the calling
// thread's namespace; the failed step and its reason, empty when done.
std::string make_test_interface();

}  // namespace own_network_detail

// For a test binary whose every test runs in a namespace of its own, called before main() while the
// process has its one thread: the namespace has loopback and one network of its own (kx0,
// 10.203.0.2/24, a veth pair with a silent far end), so pages that offer this machine's subnets have
// one to offer. Made over rtnetlink in the process itself: every test process pays this. Without the
// right to make a namespace the tests run in the machine's network and say so once. True when inside.
bool enter_own_test_network();

}  // namespace kxtest
