// SNMP values as people read them: enumeration names, display hints, divisors, IP addresses, time
// ticks and OID names, chosen by the MIB type description of each object (clients/mibdb.h).
//
// snmp_format_value replaces an entry's typed value by a text (or, for a divisor, by a double) in
// place; new texts go to the request's string pool, and the old value's storage stays there until the
// request ends (no entry is left pointing at freed memory). The first conversion that applies ends
// the call, in the order of the flags below. Not thread-safe: one request, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/xml.h"
#include "clients/snmp_request.h"

// The format flags (snmp_request::format_flags; -1: all on).
enum snmp_format_flags : int32_t {
  snmp_fmt_divisor = 0x1,     // divide integers by the type's "divisor"
  snmp_fmt_raw = 0x2,         // the raw value in brackets after names, time ticks and OID names
  snmp_fmt_enum = 0x4,        // enumeration names from the type's "options"
  snmp_fmt_oid_names = 0x8,   // OID values as MIB names
  snmp_fmt_hex = 0x10,        // octet strings with unprintable octets as hex
  snmp_fmt_octet_hint = 0x20, // octet strings by the display hint
  snmp_fmt_int_hint = 0x40,   // integers by the display hint
  snmp_fmt_ip = 0x80,         // IpAddress values as dotted addresses
  snmp_fmt_ticks = 0x100,     // TimeTicks values as days and time
};

// The entry's value after formatting by type (a type description, may be null), or null for a bad
// index.
typed_value* snmp_format_value(int32_t flags, snmp_request* request, const xml_obj* type, int32_t index);
// Describes every entry with the request's MIB client and formats it by the description's "type".
// False when the request has no MIB client or an entry is missing.
bool snmp_request_format_values(snmp_request* request, int32_t flags);

// RFC 2579 octet display hint rendering of n octets. Bounded: every pass consumes an octet.
std::string snmp_render_octet_hint(const char* hint, const unsigned char* bytes, size_t n);
// An integer by an integer display hint ("x", "o", "b": full width; "d-N": decimal point) of its
// type's width (8, 16, 32 or 64 bits).
std::string snmp_render_integer_hint(const char* hint, int64_t value, unsigned width_bits);
// "%d days %02dh:%02dm:%02ds.%d" of hundredths of a second, with raw: " (%u)".
std::string snmp_ticks_text(uint32_t ticks, bool raw);
