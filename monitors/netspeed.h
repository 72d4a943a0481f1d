// The network speed probe: reads a configured amount from a TCP service that streams unasked
// (character generator) and compares the rate with a minimum. A probe_function: stateless,
// thread-safe, returns no tree.
#pragma once

#include "config/monitor_result.h"

xml_ptr mon_netspeed_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The rate in kilobytes (1024 bytes) per second of bytes read in elapsed_ms (0 counts as 1 ms).
double mon_netspeed_rate(uint64_t bytes, uint64_t elapsed_ms);
// The minimum in kilobytes per second: kilobits ("kilobytes" in any case keeps it) divided by 8.192.
double mon_netspeed_minimum(const char* avgmin, const char* unit);
