// The RADIUS probe: one Access-Request with a stored credential (user name, password and the
// shared secret, released for digest use) to a RADIUS server over UDP. Any genuine answer passes,
// Access-Reject included; an answer whose authenticator does not verify with the shared secret
// fails (a wrong secret is a broken monitor). Requests carry a Message-Authenticator so that servers
// that insist on one answer at all.
//
// The request identifier is a process-wide 8-bit counter (atomic); everything else belongs to the
// call. Every secret is wiped (0xFF) on every path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/monitor_result.h"

xml_ptr mon_radius_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// RFC 2865 password hiding: the password padded with zeros to whole 16-byte blocks (at most 8;
// a longer password is cut to 128 bytes), c1 = p1 ^ MD5(secret + authenticator), ci = pi ^
// MD5(secret + c(i-1)). Writes into out (128 bytes) and answers the number of blocks.
int radius_hide_password(std::string_view secret, std::string_view password, const uint8_t authenticator[16],
                         uint8_t out[128]);

// The Access-Request datagram: User-Name, NAS-IP-Address (nas_ip in network order), User-Password,
// NAS-Port 1, Service-Type 8 and Message-Authenticator.
std::string radius_access_request(uint8_t identifier, const uint8_t authenticator[16], std::string_view user,
                                  std::string_view password, std::string_view secret, uint32_t nas_ip);

// Whether a datagram is the answer to a request with this identifier and authenticator: its
// length field fits, and its Response Authenticator is MD5(code, id, length, request
// authenticator, attributes, secret). code receives the answer's code (2 accept, 3 reject, 11
// challenge). -1 not an answer to it (other identifier or malformed), 0 the authenticator does not
// verify, 1 verified.
int radius_check_answer(const std::string& datagram, uint8_t identifier, const uint8_t authenticator[16],
                        std::string_view secret, int& code);

// The next request identifier (wraps at 256).
uint8_t radius_next_identifier();
