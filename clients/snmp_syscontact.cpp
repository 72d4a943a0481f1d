/*
 * Asks one host for a single OID and turns the answered slot into text while the request, whose
 * pool holds the slot's bytes, is still alive.
 */
#include "clients/snmp_syscontact.h"

#include "clients/snmp_query.h"
#include "clients/snmp_request.h"

sz_ptr snmp_get_syscontact(const char* host, const char* community, const uint32_t* schedule) {
  if (!host) return nullptr;
  std::unique_ptr<snmp_request> request = snmp_request_new();
  request->version = 0;
  if (community) request->community = community;
  const int32_t index = snmp_request_add_oid(request.get(), "1.3.6.1.2.1.1.4.0");
  if (index < 0) return nullptr;
  const int result = snmp_query_udp(host, request.get(), schedule);
  // A readOnly status (7) does not end the attempt; the slot check below decides whether a value
  // came.
  if (result != 0 && result != 7) return nullptr;
  const snmp_value_slot* slot = snmp_request_slot(request.get(), index);
  if (!slot || !slot->oid || slot->value.type == tv_notset) return nullptr;
  return variant_to_text(&slot->value, false, true);
}
