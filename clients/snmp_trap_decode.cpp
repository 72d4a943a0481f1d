/*
 * Turns a received trap datagram into named fields and OID table entries. snmp_decode_trap_packet
 * looks at the version octet and picks the v1 or v2 decoder; both peel nested BER elements off
 * with take_tlv, collect fields in a local table and decode the bindings last, under an undo
 * object. For v2 the details of the trap are themselves bindings, so v2_binding picks them out as
 * they are decoded. The caller's fields are replaced only when everything succeeded.
 */
#include "clients/snmp_trap_decode.h"

#include <cstring>
#include <string>

#include "clients/snmp_ber.h"
#include "clients/snmp_message.h"

namespace {

// Takes one element off the front: on success p and n move past it while contents and size
// describe its inside, so repeated calls walk a sequence. On failure p and n stay where they were.
bool take_tlv(const uint8_t*& p, size_t& n, uint8_t tag, const uint8_t*& contents, size_t& size) {
  int64_t used = ber_get_tlv(p, n, tag, contents, size);
  if (used < 0) return false;
  p += used;
  n -= size_t(used);
  return true;
}

bool take_integer(const uint8_t*& p, size_t& n, int64_t& value) {
  const uint8_t* c;
  size_t size;
  return take_tlv(p, n, 2, c, size) && ber_get_integer(c, size, value) >= 0;
}

bool take_community(const uint8_t*& p, size_t& n, snmp_trap_fields& fields) {
  const uint8_t* c;
  size_t size;
  if (!take_tlv(p, n, 4, c, size)) return false;
  // Passing c_str() on ends the stored community at its first zero octet.
  fields.add("community", std::string(reinterpret_cast<const char*>(c), size).c_str());
  return true;
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

constexpr const char* k_sys_up_time = "1.3.6.1.2.1.1.3";
constexpr const char* k_trap_oid = "1.3.6.1.6.3.1.1.4.1";
constexpr const char* k_trap_enterprise = "1.3.6.1.6.3.1.1.4.3";
constexpr const char* k_generic_traps = "1.3.6.1.6.3.1.1.5";

// What the bindings of an SNMPv2 trap say about the trap itself.
struct v2_state {
  snmp_trap_fields* fields;
  std::string generic, specific;
  bool failed = false;
};

void v2_binding(void* context, const char* oid, const snmp_value_slot& slot) {
  v2_state& s = *static_cast<v2_state*>(context);
  const typed_value& v = slot.value;
  if (starts_with(oid, k_sys_up_time)) {
    if (typed_value_is_integer(v.type)) {
      int64_t x = typed_value_int(&v);
      s.fields->add("time-stamp", (typed_value_is_signed(v.type) ? std::to_string(x) : std::to_string(uint64_t(x))).c_str());
    }
  } else if (starts_with(oid, k_trap_oid)) {
    if (slot.tag != 6 || v.type != tv_string) return;
    std::string value(v.v.str, v.length);
    if (starts_with(value.c_str(), k_generic_traps)) {
      // The standard traps are numbered from 1 here but from 0 in SNMPv1, hence the minus one
      // below: 1.3.6.1.6.3.1.1.5.3 (linkDown) gives generic 2 and specific 0.
      const char* p = value.c_str() + std::strlen(k_generic_traps);
      if (*p == '.') ++p;
      int64_t number = 0;
      // The bound stops the loop once ten digits are taken at most, so number cannot overflow.
      for (; *p >= '0' && *p <= '9' && number < 1000000000; ++p) number = number * 10 + (*p - '0');
      if (s.generic.empty()) s.generic = std::to_string(number - 1);
      if (s.specific.empty()) s.specific = "0";
      return;
    }
    size_t last = value.rfind('.');
    // The test for last == 0 matters: last - 1 would wrap round and the search would start from
    // the end again.
    size_t before = last == std::string::npos || last == 0 ? std::string::npos : value.rfind('.', last - 1);
    if (before == std::string::npos) {
      s.failed = true;  // fewer than three arcs
      return;
    }
    if (s.specific.empty()) s.specific = value.substr(last + 1);
    if (s.generic.empty()) s.generic = "6";
    // An enterprise-specific trap OID is enterprise.0.specific (RFC 3584) or enterprise.specific.
    bool zero_arc = value.compare(before + 1, last - before - 1, "0") == 0;
    // 1.3.6.1.4.1.9.0.5 gives enterprise 1.3.6.1.4.1.9 and specific 5; 1.3.6.1.4.1.9.2 gives the
    // same enterprise and specific 2.
    s.fields->add("enterprise", value.substr(0, zero_arc ? before : last).c_str());
  } else if (starts_with(oid, k_trap_enterprise)) {
    // Fields are appended and find answers the first, so an enterprise already derived from the
    // trap OID takes precedence over this one.
    if (v.type == tv_string) s.fields->add("enterprise", std::string(v.v.str, v.length).c_str());
  }
}

}  // namespace

bool snmp_decode_trap_v1(snmp_request* request, const uint8_t* data, size_t length, int* code,
                         snmp_trap_fields* fields) {
  int local = 8;
  int& c = code ? *code : local;
  // Set before any check, so that each early return below reports a refusal.
  c = 8;
  if (!request || !data || !fields) return false;
  snmp_trap_fields f;
  const uint8_t *p, *pdu, *x;
  size_t n, pn, xn;
  int64_t version = -1, generic = -1, specific = 0;
  if (!take_tlv(data, length, 0x30, p, n) || !take_integer(p, n, version) || version != 0) return false;
  f.add("version", "1");
  if (!take_community(p, n, f) || !take_tlv(p, n, 0xA4, pdu, pn)) return false;
  std::string enterprise;
  if (!take_tlv(pdu, pn, 6, x, xn) || ber_get_oid_text(x, xn, enterprise) < 0) return false;
  f.add("enterprise", enterprise.c_str());
  std::string agent = "0.0.0.0";
  if (pn > 0) {
    if (!take_tlv(pdu, pn, 0x40, x, xn) || xn != 4) return false;
    agent = std::to_string(x[0]) + "." + std::to_string(x[1]) + "." + std::to_string(x[2]) + "." + std::to_string(x[3]);
  }
  f.add("agent-addr", agent.c_str());
  if (!take_integer(pdu, pn, generic) || generic < 0 || generic > 6) return false;
  f.add("generic-trap", std::to_string(generic).c_str());
  if (!take_integer(pdu, pn, specific)) return false;
  f.add("specific-trap", std::to_string(specific).c_str());
  uint64_t ticks = 0;
  if (!take_tlv(pdu, pn, 0x43, x, xn) || ber_get_unsigned(x, xn, ticks) < 0) return false;
  f.add("time-stamp", std::to_string(ticks).c_str());
  if (!take_tlv(pdu, pn, 0x30, x, xn)) return false;
  // Created before the first binding is decoded, so that a datagram that breaks off halfway
  // through its list can be taken back out of the request.
  snmp_undo undo(request);
  if (!snmp_decode_bindings(request, x, xn, true, undo)) {
    undo.rollback();
    return false;
  }
  *fields = std::move(f);
  c = 0;
  return true;
}

bool snmp_decode_trap_v2(snmp_request* request, const uint8_t* data, size_t length, int* code,
                         snmp_trap_fields* fields) {
  int local = 8;
  int& c = code ? *code : local;
  c = 8;
  if (!request || !data || !fields) return false;
  snmp_trap_fields f;
  const uint8_t *p, *pdu, *x;
  size_t n, pn, xn;
  int64_t version = -1, id = 0, status = 0, index = 0;
  if (!take_tlv(data, length, 0x30, p, n) || !take_integer(p, n, version) || version < 1 || version > 3) return false;
  f.add("version", version == 1 ? "2c" : version == 2 ? "2u/*" : "3");
  if (!take_community(p, n, f)) return false;
  // n is tested before p[0] is read. 0xA6 is an InformRequest and 0xA7 an SNMPv2-Trap; both share
  // the layout read below.
  if (n < 1 || (p[0] != 0xA6 && p[0] != 0xA7) || !take_tlv(p, n, p[0], pdu, pn)) return false;
  if (!take_integer(pdu, pn, id)) return false;
  f.add("request-id", std::to_string(id).c_str());
  if (!take_integer(pdu, pn, status)) return false;
  if (status != 0) {
    // Translates the error-status into the result codes of the queries, for example noSuchName (2)
    // into 5. Only direct callers see it, as snmp_decode_trap_packet answers 8 for any failure.
    c = status == 1 ? 1 : status == 2 ? 5 : status == 3 ? 6 : status == 4 ? 7 : 2;
    return false;
  }
  if (!take_integer(pdu, pn, index) || !take_tlv(pdu, pn, 0x30, x, xn)) return false;
  v2_state state{&f, {}, {}};
  snmp_undo undo(request);
  // state.failed is known only after the bindings have been decoded into the request, so this
  // refusal needs the rollback as well.
  if (!snmp_decode_bindings(request, x, xn, true, undo, v2_binding, &state) || state.failed) {
    undo.rollback();
    return false;
  }
  // Both stay empty when no binding named a usable trap OID, and the fields are then left out.
  if (!state.generic.empty()) f.add("generic-trap", state.generic.c_str());
  if (!state.specific.empty()) f.add("specific-trap", state.specific.c_str());
  *fields = std::move(f);
  c = 0;
  return true;
}

int snmp_decode_trap_packet(snmp_request* request, const uint8_t* data, size_t length, snmp_trap_fields* fields) {
  if (!data || length < 2) return 8;
  uint64_t outer = 0;
  int64_t used = ber_get_length(data + 1, length - 1, outer);
  if (used < 0) return 8;
  // Skips the outer tag, its length octets, and the tag and length of the version integer. In 30
  // 2C 02 01 00 the length takes one octet, so the version is at 1 + 1 + 2 = 4.
  size_t version_at = 1 + size_t(used) + 2;
  if (version_at >= length) return 8;
  int code = 8;
  bool ok = data[version_at] == 0 ? snmp_decode_trap_v1(request, data, length, &code, fields)
                                  : snmp_decode_trap_v2(request, data, length, &code, fields);
  return ok ? 0 : 8;
}

void snmp_trap_bindings_from_request(const snmp_request* request, snmp_trap_bindings* bindings) {
  if (!request || !bindings) return;
  for (int32_t i = 0; i < snmp_request_count(request); ++i) {
    const auto* slot = static_cast<const snmp_value_slot*>(named_table_record(&request->oids, i));
    // Unanswered slots have no oid and are passed over. The binding list copies the bytes, so it
    // does not depend on the request's pool afterwards.
    if (slot && slot->oid) bindings->add(slot->oid, slot->value);
  }
}
