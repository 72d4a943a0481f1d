// The short SNMP resend schedule of the LAN tests.
#pragma once

#include <cstdint>

#include "monitors/probe_support.h"

namespace kx_test {

// For its lifetime, SNMP checks resend after half a second and wait half a second more for a late
// answer: a community h1 refuses is never answered, and its check would wait out the probes' 5 s;
// h1's snmpd answers the right one within milliseconds.
struct quick_udp_resends {
  quick_udp_resends() {
    static const uint32_t waits[] = {500, 500, 0};
    mon_set_udp_resend_schedule(waits);
  }
  ~quick_udp_resends() { mon_set_udp_resend_schedule(nullptr); }
  quick_udp_resends(const quick_udp_resends&) = delete;
  quick_udp_resends& operator=(const quick_udp_resends&) = delete;
};

}  // namespace kx_test
