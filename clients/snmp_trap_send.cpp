/*
 * Encodes an SNMPv1 trap and queues it on a socket. A BER length stands before its contents, so
 * the message is built from the inside out: the binding goes into a list, the list into the PDU,
 * the PDU into the message after version and community, and that into the outer sequence.
 */
#include "clients/snmp_trap_send.h"

#include <cstring>

#include "base/bitq.h"
#include "clients/snmp_ber.h"

namespace {

// "1..3...6" becomes "1.3.6"; a single leading dot is kept.
std::string collapse_dots(const std::string& oid) {
  std::string out;
  for (char c : oid)
    if (c != '.' || out.empty() || out.back() != '.') out += c;
  return out;
}

}  // namespace

bool snmp_encode_trap_v1(const snmp_trap_v1& trap, const char* community, std::string& out) {
  // Texts with an inner zero octet would be cut by the text writer.
  if (trap.binding_value.find('\0') != std::string::npos) return false;
  BitQ message(1024), pdu(1024), binding(512), list(512);
  ber_put_integer(message, ber_int_u8, 0, 2);
  if (!ber_put_text(4, message, community ? community : "")) return false;
  if (!ber_put_oid(pdu, collapse_dots(trap.enterprise).c_str())) return false;
  // The PDU fields carry no names, so a receiver tells them apart by position and this order must
  // stay.
  ber_put_ipaddress(pdu, trap.agent_address);
  ber_put_integer(pdu, ber_int_u32, trap.generic_trap, 2);
  ber_put_integer(pdu, ber_int_u32, trap.specific_trap, 2);
  ber_put_integer(pdu, ber_int_u32, trap.time_stamp, 0x43);
  if (!ber_put_oid(binding, trap.binding_oid.c_str()) || !ber_put_text(4, binding, trap.binding_value.c_str()))
    return false;
  if (!ber_put_constructed(0x30, list, binding) || !ber_put_constructed(0x30, pdu, list) ||
      !ber_put_constructed(0x84, message, pdu))
    return false;
  BitQ whole(2048);
  if (!ber_put_constructed(0x30, whole, message)) return false;
  // Assigned only after the last writer succeeded, so a refusal leaves out untouched.
  out = whole.to_string();
  return true;
}

int snmp_build_trap_v1(snmp_trap_v1 trap, ioObj* socket, const char* community) {
  if (!socket) return -1;
  std::string octets;
  // A refused trap returns before the queue is touched, so no partial message can be sent.
  if (!snmp_encode_trap_v1(trap, community, octets)) return -1;
  socket->send_queue.append(octets);
  return socket->Send(-1);
}
