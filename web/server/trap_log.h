// The trap log ".\logs\snmptrap.log": one entry per received trap, built in memory and appended in
// one write under the process-wide trap-log lock, so entries of concurrent traps never interleave.
//
// An entry begins with the separator line (44 hyphens, CR LF) and a head line, "Intact SNMP Trap
// Accepted: ..." / "... Rejected: ..." or "Invalid SNMP Trap Received: ...", each ending with
// "time(<local date text>) src_ip(<dotted sender>)". An intact trap follows with its header fields
// ("name: value", decoding order), its bindings ("Variable Bindings:" then "oid: TYPE[n] value")
// and the datagram's hex dump (16 bytes a line, 75 characters, CR LF). Every line ends in CR LF and
// no value can end a line early: header values are escaped like runtime-event fields, text values
// with backslash escapes, dump characters outside 0x20-0x7E are ".".
//
// All functions but trap_log_append are pure; trap_log_append is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/typed_value.h"

class MemQ;
struct snmp_request;
struct snmp_trap_fields;

inline constexpr const char* trap_log_path = ".\\logs\\snmptrap.log";
inline constexpr const char* trap_log_separator = "--------------------------------------------\r\n";

// Appends a typed value's text: with the prefix as the log writes it ("NUMERIC 5", "TEXT \"a\\n\"",
// "NULL", "NOTSUPPORTED"), without it as alert fields show it (text bytes as they are, NUL a blank).
void trap_value_text(MemQ& out, const typed_value& value, bool type_prefix);
// "coldStart (0)" ... "enterpriseSpecific (6)", else "unknown (<text>)".
std::string trap_generic_text(const char* value);
// The hex dump of n bytes: 16 a line, none for n = 0.
void trap_hex_dump(MemQ& out, const uint8_t* data, size_t n);
// The local date text of a time (seconds since 1970) in the machine's zone, as
// "Mon Jan 02 15:04:05 2006"; UTC outside the zone table's range.
std::string trap_time_text(uint32_t t);

// The entry of an undecodable datagram (its head line only).
void trap_log_entry_invalid(MemQ& out, const std::string& time_text, const std::string& ip);
// The entry of a decoded trap; `request` holds the decoded bindings.
void trap_log_entry_intact(MemQ& out, bool accepted, const std::string& time_text, const std::string& ip,
                           const snmp_trap_fields& fields, const snmp_request& request, const uint8_t* data,
                           size_t n);

// Appends the entry to the trap log (created when missing) under the trap-log lock. False when the
// log could not be opened or written; a failed write is cut off again, so no part entry stays.
bool trap_log_append(const MemQ& entry);
