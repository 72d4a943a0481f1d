// Runs a test body on a thread of its own in a new network namespace with the loopback up and
// 10.77.0.0/16 routed into it, where nobody answers: a sweep of those addresses lasts its full
// time-outs wherever the test runs. Threads and processes started from the body (the engine's
// workers, a service's supervisor) stay in the namespace.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace engine_test {

inline constexpr const char* silent_range =
    "<IPAddressRanges><IPAddressRange start='10.77.0.1' end='10.77.0.254'/></IPAddressRanges>";

// False (nothing run) when the namespace cannot be made (not root).
inline bool run_in_silent_net(const std::function<void()>& body) {
  bool made = false;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    if (std::system("ip link set lo up && ip route add 10.77.0.0/16 dev lo") != 0) return;
    made = true;
    body();
  });
  t.join();
  return made;
}

}  // namespace engine_test
