// Basic Encoding Rules (X.690) primitives shared by the SNMP messages, the SNMPv1 trap builder and the
// Kerberos client.
//
// Three families:
//   - writers on a BitQ (ber_put_*): append whole octets, through the bit writer while a partly
//     written octet is pending. Lengths use at most two length octets, so a value holds at most
//     65535 content octets and an OID at most 255; a writer that cannot encode its value within
//     those limits writes nothing and answers false.
//   - readers on a BitQ (ber_read_*): take octets from the front; false when the queue runs out or
//     the number does not fit 64 bits (what was taken is lost to the caller).
//   - the message primitives on a MemQ (ber_mq_*) and the buffer readers (ber_get_*) that the SNMP
//     request and trap decoders use. Every buffer reader checks each length against the octets left,
//     in 64 bits, and answers the octets it used or -1; it never reads past `n`.
// All functions are pure (no shared state) and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bitq.h"

// Integer kinds for ber_put_integer: the type the caller's value had.
enum ber_int_kind : uint32_t {
  ber_int_s64 = 0,
  ber_int_u64 = 1,
  ber_int_s32 = 2,
  ber_int_u32 = 3,
  ber_int_s16 = 4,
  ber_int_u16 = 5,
  ber_int_s8 = 6,
  ber_int_u8 = 7,
};

inline constexpr uint32_t ber_max_length = 65535;
inline constexpr uint32_t ber_max_oid_octets = 255;

// ---- writers on a BitQ ----
// Below 128 one octet; below 256 0x81 and the octet; else 0x82 and two octets. False above 65535.
bool ber_put_length(BitQ& q, uint64_t length);
// Tag, length, the value in the fewest two's-complement octets; an unsigned kind whose top bit
// would be set gets a leading zero octet. The value is taken in the width of its kind.
void ber_put_integer(BitQ& q, ber_int_kind kind, uint64_t value, uint8_t tag);
// Tag, length and the octets of a zero-terminated text (null: empty). False past 65535 octets.
bool ber_put_text(uint8_t tag, BitQ& q, const char* text);
// Tag 6 and the subidentifiers of a dotted OID with 32-bit arcs. False (nothing written) unless
// ber_oid_encodable says yes.
bool ber_put_oid(BitQ& q, const char* oid);
// Tag 0x40, length 4, the address octets (network order).
void ber_put_ipaddress(BitQ& q, uint32_t address_be);
// Pads the source's pending bits, then writes tag | 0x20, the length and the source's octets into
// dest, emptying source. False (dest unchanged, source only padded) past 65535 octets.
bool ber_put_constructed(uint8_t tag, BitQ& dest, BitQ& source);
// Whether ber_put_oid can write the text: at least two arcs of decimal digits separated by single
// dots, every arc within 32 bits, 40 x first + second within 32 bits, at most 255 content octets.
bool ber_oid_encodable(const char* oid);

// ---- readers on a BitQ ----
// Class (0..3), constructed flag and tag number (high-tag-number form accumulated in 64 bits).
bool ber_read_identifier(BitQ& q, uint8_t& cls, bool& constructed, uint64_t& number);
// Short or long form; the indefinite form 0x80 reads as 0; more than eight significant octets fail.
bool ber_read_length(BitQ& q, uint64_t& length);
// `octets` octets, big-endian, leading zeros skipped; more than eight significant octets fail.
bool ber_read_unsigned(BitQ& q, uint64_t& value, uint64_t octets);

// ---- message primitives on a MemQ ----
// Length in the fewest octets (short form below 128).
void ber_mq_put_length(MemQ& q, uint64_t length);
// Rewrites the two octets after the 0x82 placeholder at `offset` (the offset of the 0x82 octet).
// False when the length exceeds 65535 or the placeholder is not in the queue.
bool ber_mq_patch_length(MemQ& q, uint32_t offset, uint64_t length);
// Tag 2, length and the value in the fewest two's-complement octets.
void ber_mq_put_int(MemQ& q, int64_t value);
// Tag 6 and the OID with 64-bit arcs. False (nothing written) for a character other than digits
// and dots, fewer than two arcs, an empty arc, a second arc above 39 or an arc past 64 bits.
bool ber_mq_put_oid(MemQ& q, const char* oid);

// ---- buffer readers ----
// A length at p: sets length, answers the octets of the length field or -1.
int64_t ber_get_length(const uint8_t* p, size_t n, uint64_t& length);
// One whole TLV at p whose tag must be `tag`: contents and their size; answers the TLV's octets or
// -1 (other tag, bad length, contents past n).
int64_t ber_get_tlv(const uint8_t* p, size_t n, uint8_t tag, const uint8_t*& contents, size_t& size);
// OID contents (size octets) as dotted text; answers size or -1 (empty, unfinished group, arc past
// 64 bits).
int64_t ber_get_oid_text(const uint8_t* contents, size_t size, std::string& out);
// INTEGER contents of 1 to 8 octets, sign-extended; answers size or -1.
int64_t ber_get_integer(const uint8_t* contents, size_t size, int64_t& value);
// Unsigned contents: leading zero octets skipped, at most eight significant; answers size or -1.
int64_t ber_get_unsigned(const uint8_t* contents, size_t size, uint64_t& value);
// An OCTET STRING TLV at p: its contents; answers the TLV's octets or -1.
int64_t ber_get_octets(const uint8_t* p, size_t n, const uint8_t*& contents, size_t& size);
