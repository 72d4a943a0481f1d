// Kerberos 5 proof of life for the Kerberos monitor: an AS-REQ (RFC 4120) for an account and realm
// without pre-authentication, sent as one UDP datagram, and the outer check of the KDC's answer.
// Any well-formed Kerberos 5 message (a ticket or an error) proves that the KDC answers; nothing
// is decrypted and no key is used.
//
// The request asks for krbtgt/REALM with etype 1, from now till now + 600 s, a nonce below 2^30
// (not a secret) and the caller's IPv4 address. Encoded in DER with the BER writers of
// clients/snmp_ber.h. The element writers answer false (and leave their output unchanged) when a
// part exceeds those writers' limits. No shared state; the nonce source is per thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/bitq.h"
#include "base/socket.h"

// Tag byte, DER length and the content octets.
bool asn1_write_octets(uint8_t tag, BitQ& out, std::string_view content);
// An element (text with the inner tag; unsigned 32-bit number with the inner tag; SEQUENCE of the
// inner elements, which are taken out of `inner`) wrapped in the constructed outer tag.
bool asn1_put_tagged_text(BitQ& out, const char* text, uint8_t inner_tag, uint8_t outer_tag);
bool asn1_put_tagged_integer(BitQ& out, uint32_t value, uint8_t inner_tag, uint8_t outer_tag);
bool asn1_put_tagged_sequence(BitQ& out, BitQ& inner, uint8_t outer_tag);

// The request octets for a given time and nonce. False (out untouched) for a local address that
// is not a dotted IPv4 address, or a part too long for the writers.
bool krb5_build_as_req(const char* account, const char* realm, const char* local_ipv4, time_t now,
                       uint32_t nonce, std::string& out);
// Builds the request for now and a fresh nonce, appends it to the socket's send queue and sends it
// whole (Send(-1)); true when it was built and the send did not fail.
bool krb5_encode_as_req(ioObj* socket, const char* account, const char* realm, const char* local_ipv4);
// Whether the octets of one datagram are a Kerberos 5 message: any outer identifier, then a
// SEQUENCE whose length is exactly the rest of the datagram, then [0] INTEGER 5 (pvno).
bool krb5_check_reply(BitQ& reply);
