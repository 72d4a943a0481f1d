// Every test of this binary runs in a network namespace of its own, entered before main() while the
// process has its one thread: each `kxservice debug` run takes its fixed ports (the telemetry
// listener's 127.0.0.1:21410) there, never meeting another run or a service the developer runs on
// the machine. Peers the tests start share that loopback. Beside it the namespace has one network
// of its own (kx0, 10.203.0.2/24, a veth pair with a silent far end), so the pages that offer this
// machine's subnets have one to offer. Without the right to make a namespace the tests run in the
// machine's network and say so once.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness/own_network.h"

namespace {

[[maybe_unused]] const bool entered = [] {
  const std::string why = kxtest::enter_own_network();
  if (!why.empty()) {
    std::fprintf(stderr, "tests run in the machine's network: %s\n", why.c_str());
    return false;
  }
  if (std::system("ip link add kx0 type veth peer name kx1 && ip addr add 10.203.0.2/24 dev kx0 && "
                  "ip link set kx1 up && ip link set kx0 up") != 0)
    std::fprintf(stderr, "the tests' network has no interface besides loopback (ip failed)\n");
  return true;
}();

}  // namespace
