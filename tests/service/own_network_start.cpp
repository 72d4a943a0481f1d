// Every test of this binary runs in a network namespace of its own, entered before main(): each
// `kxservice debug` run takes its fixed ports (the telemetry listener's 127.0.0.1:21410) there, never
// meeting another run or a service the developer runs on the machine. Peers the tests start share
// that loopback.
#include "harness/own_network.h"

[[maybe_unused]] static const bool entered = kxtest::enter_own_test_network();
