// DNS client of its own (RFC 1035 messages, no system resolver): address and mail-exchanger lookups over
// UDP (TCP when an answer is truncated) and zone transfers over a connected TCP socket.
//
// An answer is accepted only from the server that was asked, with the query's random id, QR set and the
// same question; a non-zero RCODE makes that server's attempt fail. Nothing is cached and no state is
// shared: every call works on its own buffers and sockets, so lookups may run on any number of threads.
// Output queues are the caller's; the zone transfer leaves the caller's socket open.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/memq.h"
#include "base/socket.h"

// The message header in host byte order.
struct dns_header {
  uint16_t id = 0;
  uint8_t qr = 0, opcode = 0, aa = 0, tc = 0, rd = 0, ra = 0, z = 0, rcode = 0;
  uint16_t qdcount = 0, ancount = 0, nscount = 0, arcount = 0;
};

// Working record of the mail-exchanger lookup.
struct dns_mx_entry {
  uint16_t preference = 0;
  char exchange[256] = {};
};

// Results of dns_query.
inline constexpr int dns_ok = 0;
inline constexpr int dns_no_servers = -1;
inline constexpr int dns_deadline_passed = -2;
inline constexpr int dns_bad_name = -3;
inline constexpr int dns_all_failed = -4;

inline constexpr uint16_t dns_type_a = 1, dns_type_ns = 2, dns_type_cname = 5, dns_type_soa = 6,
                          dns_type_ptr = 12, dns_type_mx = 15, dns_type_axfr = 252;

// Address lookup over UDP against servers (4-byte IPv4 addresses, network order), in list order, with an
// absolute deadline in seconds since 1970. answer is emptied, then receives one 4-byte address per A
// record of the name, in message order. A name with only a CNAME is a success with no address.
// Answers dns_ok, dns_no_servers, dns_deadline_passed (a server failed after the deadline), dns_bad_name
// (no traffic) or dns_all_failed.
int dns_query(const char* name, MemQ& answer, const MemQ* servers, uint16_t port, uint32_t deadline);

// Mail-exchanger lookup against extra_servers (may be null) and then the computer's name servers (read
// from resolv_conf; null: /etc/resolv.conf). answer is emptied, then receives the exchange names, each
// zero-terminated, in ascending preference, followed by one more zero byte. False on a bad name or when
// no server gave a usable answer.
bool dns_query_mx(const char* name, MemQ& answer, const MemQ* extra_servers, uint16_t port = 53,
                  const char* resolv_conf = nullptr);

// Reverse lookup (PTR) of an IPv4 address (network order) against the computer's name servers (read
// from resolv_conf; null: /etc/resolv.conf), in file order: true with the first name of the first
// usable answer (no trailing dot). False when no server answered with a name.
bool dns_query_ptr(uint32_t address_be, std::string& name, uint16_t port = 53, const char* resolv_conf = nullptr);

// Zone transfer (AXFR) over a connected socket whose send queue is empty. Appends "\r\n"-ended text lines
// ("A 10.0.0.1 host.zone", "NS ...", "CNAME ...", "PTR ...", "MX ...") to out until the closing SOA.
// True when the transfer ended (a refusal included: no lines); false when the socket failed, the send
// queue was not empty or the zone name is bad.
bool dns_zone_transfer(wsTcp& s, const char* zone, MemQ& out, uint16_t id);

// ---- lower operations (exposed for tests)

// Appends the 12-byte wire header.
void dns_write_header(const dns_header& h, MemQ& q);
// Fills h from the first 12 bytes of q without consuming them; false when fewer are queued.
bool dns_read_header(const MemQ& q, dns_header& h);
// Appends the question (name as labels, QTYPE, QCLASS 1); false (nothing appended) on an empty label or
// one over 63 characters. A trailing '.' ends the name; "" is the root.
bool dns_write_question(MemQ& q, const char* name, uint16_t qtype);

// Decodes the name at offset into out (size bytes, zero-terminated, labels joined by '.'), following
// compression pointers to a nesting depth of 128. Answers the bytes the name occupies at offset, or -1.
int dns_read_name(uint32_t offset, const MemQ& msg, char* out, uint32_t size, int depth = 0);
int dns_read_name(uint32_t offset, std::span<const uint8_t> msg, char* out, uint32_t size, int depth = 0);

// Parsers of one response message (the header's flags are not examined here; see dns_check_response).
bool dns_parse_a_answer(std::span<const uint8_t> msg, const char* name, MemQ& answer);
bool dns_parse_mx_answer(std::span<const uint8_t> msg, const char* name, MemQ& answer);
// The first PTR record's name of `name` ("4.3.2.1.in-addr.arpa"); false when there is none.
bool dns_parse_ptr_answer(std::span<const uint8_t> msg, const char* name, std::string& out);
// soa_count: 0 before the opening SOA, 1 inside the zone, 2 once the closing SOA was read.
bool dns_parse_zone_message(std::span<const uint8_t> msg, MemQ& out, const char* zone, int& soa_count);

// Whether msg answers the query (id, QR set, OPCODE 0, one question equal to name/qtype/class IN).
// 0 accepted, 1 not ours (ignore it), 2 error RCODE, 3 truncated.
int dns_check_response(std::span<const uint8_t> msg, uint16_t id, const char* name, uint16_t qtype);

// Appends the computer's IPv4 name servers ("nameserver" lines of path; null: /etc/resolv.conf).
void dns_system_name_servers(MemQ& list, const char* path = nullptr);
// Appends the dotted addresses of a server list text ("10.0.0.1, 10.0.0.2"), stopping at the first
// character that is not a blank, comma, digit or dot.
void dns_parse_server_list(MemQ& list, const char* text);
