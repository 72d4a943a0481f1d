// SNMPv3 exchanges of an snmp_request through the SNMP control library (snmplib/).
//
// Each exchange creates its own control, SNMPv3 session (from the request's credential) and
// request object, runs one synchronous Get or GetNext and copies the returned bindings into the
// request's value slots; nothing is kept between exchanges, so threads may exchange at once.
// The credential's secrets go into the session for that one exchange only; the copies made on
// the way are overwritten with 0xFF bytes and appear in no log.
//
// Codes (what snmp_query answers): 0 success; 3 time-out (control error 31040); 5 no binding in
// the answer; 11 the control refused the query; 12 the control, session or request object could
// not be created; 13 the request's OID list could not be had; 14 any other control error (a
// wrong password, an unknown user). Slots filled before a failure stay filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "clients/snmp_request.h"

bool snmp_v3_get(const char* host, uint16_t port, snmp_request* request, int* code);
bool snmp_v3_getnext(const char* host, uint16_t port, snmp_request* request, int* code);

// Installs the two as the SNMPv3 hooks of clients/snmp_query.h (idempotent).
void snmp_v3_install();

// A value the control gave as text with its BER tag, typed as the v1/v2c decoder types it: the
// typed value (texts in the request's pool) and its length; -1 when the text does not fit the tag
// or memory ran out. noSuchObject, noSuchInstance and endOfMibView (0x80-0x82) are "not set".
int64_t snmp_value_from_text(snmp_request* request, const std::string& text, uint8_t tag, typed_value* out);
