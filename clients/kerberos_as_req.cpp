#include "clients/kerberos_as_req.h"

#include <arpa/inet.h>

#include <random>

#include "clients/snmp_ber.h"

namespace {

constexpr uint8_t tag_integer = 0x02, tag_bit_string = 0x03, tag_octet_string = 0x04,
                  tag_generalized_time = 0x18, tag_general_string = 0x1B, tag_sequence = 0x30,
                  tag_as_req = 0x6A;

constexpr uint8_t context(unsigned n) { return uint8_t(0xA0 + n); }

std::string generalized_time(time_t t) {
  tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  strftime(text, sizeof(text), "%Y%m%d%H%M%SZ", &parts);
  return text;
}

// [0] name-type INTEGER, [1] name-string SEQUENCE of GeneralStrings.
bool put_principal_name(BitQ& out, uint32_t name_type, std::initializer_list<const char*> names,
                        uint8_t outer_tag) {
  BitQ name(256), strings(256);
  for (const char* n : names)
    if (!ber_put_text(tag_general_string, strings, n)) return false;
  return asn1_put_tagged_integer(name, name_type, tag_integer, context(0)) &&
         asn1_put_tagged_sequence(name, strings, context(1)) && asn1_put_tagged_sequence(out, name, outer_tag);
}

// The address as the shortest unsigned big-endian number (one zero octet for 0.0.0.0).
std::string address_octets(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!out.empty() || (address >> shift) != 0 || shift == 0) out += char((address >> shift) & 0xFF);
  return out;
}

uint32_t next_nonce() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return uint32_t(generator()) & 0x3FFFFFFF;
}

}  // namespace

bool asn1_write_octets(uint8_t tag, BitQ& out, std::string_view content) {
  if (content.size() > ber_max_length) return false;
  out.append_byte(tag);
  ber_put_length(out, content.size());
  out.append(content);
  return true;
}

bool asn1_put_tagged_text(BitQ& out, const char* text, uint8_t inner_tag, uint8_t outer_tag) {
  BitQ element(256);
  return ber_put_text(inner_tag, element, text) && ber_put_constructed(outer_tag, out, element);
}

bool asn1_put_tagged_integer(BitQ& out, uint32_t value, uint8_t inner_tag, uint8_t outer_tag) {
  BitQ element(64);
  ber_put_integer(element, ber_int_u32, value, inner_tag);
  return ber_put_constructed(outer_tag, out, element);
}

bool asn1_put_tagged_sequence(BitQ& out, BitQ& inner, uint8_t outer_tag) {
  BitQ sequence(1024);
  return ber_put_constructed(tag_sequence, sequence, inner) && ber_put_constructed(outer_tag, out, sequence);
}

bool krb5_build_as_req(const char* account, const char* realm, const char* local_ipv4, time_t now,
                       uint32_t nonce, std::string& out) {
  in_addr local{};
  if (!local_ipv4 || inet_pton(AF_INET, local_ipv4, &local) != 1) return false;
  if (!account) account = "";
  if (!realm) realm = "";

  BitQ body(1024), element(256), list(256);
  // kdc-options: a BIT STRING of 32 zero bits after its unused-bits octet.
  if (!asn1_write_octets(tag_bit_string, element, std::string_view("\0\0\0\0\0", 5)) ||
      !ber_put_constructed(context(0), body, element))
    return false;
  if (!put_principal_name(body, 1, {account}, context(1))) return false;
  if (!asn1_put_tagged_text(body, realm, tag_general_string, context(2))) return false;
  if (!put_principal_name(body, 0, {"krbtgt", realm}, context(3))) return false;
  if (!asn1_put_tagged_text(body, generalized_time(now).c_str(), tag_generalized_time, context(4)) ||
      !asn1_put_tagged_text(body, generalized_time(now + 600).c_str(), tag_generalized_time, context(5)))
    return false;
  if (!asn1_put_tagged_integer(body, nonce, tag_integer, context(7))) return false;
  ber_put_integer(list, ber_int_u32, 1, tag_integer);
  if (!asn1_put_tagged_sequence(body, list, context(8))) return false;

  BitQ address(64), host_address(64);
  if (!asn1_put_tagged_integer(address, 2, tag_integer, context(0)) ||
      !asn1_write_octets(tag_octet_string, element, address_octets(ntohl(local.s_addr))) ||
      !ber_put_constructed(context(1), address, element) ||
      !ber_put_constructed(tag_sequence, host_address, address) ||
      !asn1_put_tagged_sequence(body, host_address, context(9)))
    return false;

  BitQ request(1024), whole(1024);
  if (!asn1_put_tagged_integer(request, 5, tag_integer, context(1)) ||
      !asn1_put_tagged_integer(request, 10, tag_integer, context(2)) ||
      !asn1_put_tagged_sequence(request, body, context(4)) || !ber_put_constructed(tag_sequence, whole, request))
    return false;
  BitQ message(1024);
  if (!ber_put_constructed(tag_as_req, message, whole)) return false;
  out = message.to_string();
  return true;
}

bool krb5_encode_as_req(ioObj* socket, const char* account, const char* realm, const char* local_ipv4) {
  if (!socket) return false;
  std::string octets;
  if (!krb5_build_as_req(account, realm, local_ipv4, time(nullptr), next_nonce(), octets)) return false;
  socket->send_queue.append(octets);
  return socket->Send(-1) >= 0;
}

bool krb5_check_reply(BitQ& reply) {
  uint8_t cls = 0;
  bool constructed = false;
  uint64_t number = 0, length = 0, pvno = 0;
  if (!ber_read_identifier(reply, cls, constructed, number) || !ber_read_length(reply, length)) return false;
  if (!ber_read_identifier(reply, cls, constructed, number) || cls != 0 || !constructed || number != 16)
    return false;
  if (!ber_read_length(reply, length) || length != reply.count() + reply.read_bits_left() / 8) return false;
  if (!ber_read_identifier(reply, cls, constructed, number) || !ber_read_length(reply, length)) return false;
  if (!ber_read_identifier(reply, cls, constructed, number) || !ber_read_length(reply, length)) return false;
  if (length > reply.count()) return false;
  return ber_read_unsigned(reply, pvno, length) && pvno == 5;
}
