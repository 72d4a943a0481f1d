// The SNMPv1 Trap-PDU (RFC 1157) the trap alert action sends: built octet for octet with the BER
// writers and handed to a socket object as one datagram.
//
// A trap the writers cannot encode (a part over 65535 octets, an OID that is not dotted decimal
// with 32-bit arcs or encodes to more than 255 octets) is refused: nothing is sent and the answer
// is -1, never a message with a wrong length. Thread-safety as the socket object.
#pragma once

#include <cstdint>
#include <string>

#include "base/socket.h"

struct snmp_trap_v1 {
  uint32_t generic_trap = 0;   // 0..6, coldStart ... enterpriseSpecific
  uint32_t specific_trap = 0;  // enterprise-specific code
  std::string enterprise;      // dotted OID, no leading dot; runs of dots count as one
  uint32_t agent_address = 0;  // IPv4, network order
  uint32_t time_stamp = 0;     // TimeTicks (hundredths of a second)
  std::string binding_oid;     // the one variable binding, sent as OCTET STRING
  std::string binding_value;
};

// The message octets, or false (out untouched) when the trap cannot be encoded.
bool snmp_encode_trap_v1(const snmp_trap_v1& trap, const char* community, std::string& out);
// Appends the message to the socket's send queue and answers its Send(-1): -1 for no socket or a
// refused trap.
int snmp_build_trap_v1(snmp_trap_v1 trap, ioObj* socket, const char* community);
