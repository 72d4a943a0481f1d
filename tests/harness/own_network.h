// A network namespace of a test's own, for runs of the service whose listeners take fixed ports
// (the telemetry listener's 127.0.0.1:21410, the report link's default 13789): two such runs at
// once, or one beside a service the developer runs, would otherwise meet on the port.
#pragma once

#include <net/if.h>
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
inline std::string enter_own_network() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  if (s >= 0) ::close(s);
  return up ? std::string() : "loopback of the new namespace cannot be brought up";
}

// Runs `body` on a thread in a new network namespace with its loopback up; the reason when it cannot.
inline std::string in_own_network(const std::function<void()>& body) {
  std::string skip;
  std::thread inside([&] {
    skip = enter_own_network();
    if (skip.empty()) body();
  });
  inside.join();
  return skip;
}

// For a test binary whose every test runs in a namespace of its own, called before main() while the
// process has its one thread: the namespace has loopback and one network of its own (kx0,
// 10.203.0.2/24, a veth pair with a silent far end), so pages that offer this machine's subnets have
// one to offer. Without the right to make a namespace the tests run in the machine's network and say
// so once. True when inside.
inline bool enter_own_test_network() {
  const std::string why = enter_own_network();
  if (!why.empty()) {
    std::fprintf(stderr, "tests run in the machine's network: %s\n", why.c_str());
    return false;
  }
  if (std::system("ip link add kx0 type veth peer name kx1 && ip addr add 10.203.0.2/24 dev kx0 && "
                  "ip link set kx1 up && ip link set kx0 up") != 0)
    std::fprintf(stderr, "the tests' network has no interface besides loopback (ip failed)\n");
  return true;
}

}  // namespace kxtest
