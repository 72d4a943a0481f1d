// The PING probe: up to four ICMP echoes of 4000 ms each to the first IPv4 address of "nv/addr";
// the first answer decides (an echo reply passes with its round-trip time, an ICMP error fails with
// its code). The time budget does not apply. A probe_function: stateless, thread-safe.
#pragma once

#include <cstdint>

#include "config/monitor_result.h"

xml_ptr mon_ping_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The result code of an echo status (0 for success).
int32_t mon_ping_code(uint32_t status);
// The payload size for the behaviour modifier "monitoring.ping.size" (unset, 0 or less: 1; at
// most 1024).
uint16_t mon_ping_payload_size(bool set, int64_t value);
// The wait of each echo in milliseconds (tests shorten it). 0 restores the default: 4000, or
// KX_PING_WAIT_SECONDS (1 to 4, for tests; logged when taken) read once from the environment.
void mon_ping_set_wait(uint32_t ms);
