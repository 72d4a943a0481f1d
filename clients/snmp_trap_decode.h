// Decoding of received SNMP traps and informs (RFC 1157 Trap-PDU, RFC 1905 SNMPv2-Trap and
// InformRequest) into trap fields and the request's OID table.
//
// The trap port is open to any host, so every length is checked against the octets left (in 64
// bits) and nothing is read past the datagram. Fields made: "version", "community", "request-id"
// (SNMPv2 only), "enterprise", "agent-addr" (SNMPv1 only), "generic-trap", "specific-trap",
// "time-stamp". The bindings go into the request's OID table like the bindings of an answer. A
// failed decode leaves table, pool and the out fields as they were. Informs are not answered.
// Pure functions of their arguments; a request is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/snmp_request.h"
#include "clients/snmp_trap.h"

// Picks the decoder by the version octet: 0 when decoded, 8 when not.
int snmp_decode_trap_packet(snmp_request* request, const uint8_t* data, size_t length, snmp_trap_fields* fields);
// code: 0 decoded; 8 refused (or the error-status code of an SNMPv2 PDU).
bool snmp_decode_trap_v1(snmp_request* request, const uint8_t* data, size_t length, int* code,
                         snmp_trap_fields* fields);
bool snmp_decode_trap_v2(snmp_request* request, const uint8_t* data, size_t length, int* code,
                         snmp_trap_fields* fields);

// The answered entries of the request's OID table, in table order, as the binding list the trap
// monitors read (values copied).
void snmp_trap_bindings_from_request(const snmp_request* request, snmp_trap_bindings* bindings);
