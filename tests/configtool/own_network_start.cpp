// Every test of this binary runs in a network namespace of its own, entered before main(): a first
// run probes the fixed port 443 and the settings offer 8080, which another test's run, or a service
// the developer runs on the machine, would otherwise hold at the same moment.
#include "harness/own_network.h"

[[maybe_unused]] static const bool entered = kxtest::enter_own_test_network();
