// The DNS probes. "dns: tcp" and "dns: udp" only check that a server answers a standard query at
// all (the answer's contents are not judged); "dns: user experience" resolves a name of the user's
// choice through a list of name servers and compares the addresses it gets with an expected list.
// mon_dnsux_resolve_now is that type's edit-page test: it resolves the name once and hands the
// addresses back for the user to pick from.
//
// Settings of types 1 and 2: "nv/addr", "nv/port". Type 18: "nv/port" (UDP port of every name
// server), "nv/queryaddr", "nv/expectall" (absent or "true": every expected address must be among
// the answers; anything else: one is enough), and the elements "nv/nslist" and "nv/answerlist"
// whose plain values (any names; the page writes "item0", "item1", ...) are dotted IPv4 addresses.
//
// The only shared state is the pair of query-id counters (TCP and UDP), each atomic; every function
// here is safe on any number of threads.
#pragma once

#include <cstdint>
#include <string>

#include "base/memq.h"
#include "monitors/probe_support.h"

xml_ptr mon_dnstcp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_dnsudp_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_dnsux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
// A monitor_page_test. On success out holds an "answerlist" element of "item<n>" values (n: the
// address's position in the answer; a repeated address is written once, leaving a gap); otherwise
// "errorcode" and "errortext".
void mon_dnsux_resolve_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);

// ---- parts (exposed for tests)

// The name types 1 and 2 ask for (an A record every recursive server can answer).
inline constexpr const char* dns_probe_query_name = "a.root-servers.net";

// The next query id of the TCP (tcp true) or the UDP probe: each counter starts at 0 with the
// process and is incremented before use, wrapping at 65536, so the first query carries 1.
uint16_t dns_probe_next_id(bool tcp);

// The query of types 1 and 2: that id, recursion desired, one question (the name above, type A,
// class IN), no other records.
std::string dns_probe_query(uint16_t id);

// Appends the 4-byte addresses (network order) of a list element's plain values, in order: values
// named with a leading '@', child elements, texts that are not dotted IPv4 addresses and 0.0.0.0
// are skipped. Answers how many were appended.
uint32_t dns_probe_read_addresses(const xml_obj* list, MemQ& out);
