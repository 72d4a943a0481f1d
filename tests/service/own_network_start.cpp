// Every test of this binary runs in a network namespace of its own, entered before main() while the
// process has its one thread: each `kxservice debug` run takes its fixed ports (the telemetry
// listener's 127.0.0.1:21410) there, never meeting another run or a service the developer runs on
// the machine. Peers the tests start share that loopback. Without the right to make a namespace
// the tests run in the machine's network and say so once.
#include <cstdio>
#include <string>

#include "own_network.h"

namespace {

[[maybe_unused]] const bool entered = [] {
  const std::string why = kxtest::enter_own_network();
  if (!why.empty()) std::fprintf(stderr, "tests run in the machine's network: %s\n", why.c_str());
  return why.empty();
}();

}  // namespace
