// The NTP probe: one client request over UDP; a reply that echoes the request's transmit
// timestamp passes (its time is not judged). A probe_function: stateless, thread-safe.
#pragma once

#include <string>

#include "config/monitor_result.h"

xml_ptr mon_ntp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The 48-byte request: first byte 0x0B (version 1, mode 3 client), transmit timestamp (bytes 40
// to 47) as given, the rest zero.
std::string ntp_request(const uint8_t transmit[8]);
// Whether a datagram is a server's reply to that request: 48 bytes or more, mode 4 (server) or 2
// (symmetric passive), and its originate timestamp (bytes 24 to 31) equal to our transmit stamp.
bool ntp_is_reply(const std::string& datagram, const uint8_t transmit[8]);
