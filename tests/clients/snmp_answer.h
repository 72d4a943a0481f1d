// An SNMP GetResponse as an agent sends it, built with the BER writers, for the tests that play the
// agent: each binding is an OID and a whole value TLV (as octets).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/bitq.h"
#include "clients/snmp_ber.h"

inline std::string snmp_get_response(int64_t version, const std::string& community, int64_t id, int64_t status,
                                     const std::vector<std::pair<std::string, std::string>>& bindings) {
  BitQ list, pdu, message, whole;
  for (const auto& [oid, value] : bindings) {
    BitQ b;
    ber_put_oid(b, oid.c_str());
    b.append(value);
    ber_put_constructed(0x30, list, b);
  }
  ber_put_integer(pdu, ber_int_s64, uint64_t(id), 2);
  ber_put_integer(pdu, ber_int_s64, uint64_t(status), 2);
  ber_put_integer(pdu, ber_int_s64, 0, 2);
  ber_put_constructed(0x30, pdu, list);
  ber_put_integer(message, ber_int_s64, uint64_t(version), 2);
  ber_put_text(4, message, community.c_str());
  ber_put_constructed(0xA2, message, pdu);
  ber_put_constructed(0x30, whole, message);
  return whole.to_string();
}
