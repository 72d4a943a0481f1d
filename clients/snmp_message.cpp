#include "clients/snmp_message.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "clients/snmp_ber.h"

namespace {

// Any TLV at p: its tag, contents and size; the TLV's octets or -1.
int64_t read_any(const uint8_t* p, size_t n, uint8_t& tag, const uint8_t*& contents, size_t& size) {
  if (!p || n < 2) return -1;
  tag = p[0];
  return ber_get_tlv(p, n, tag, contents, size);
}

// An INTEGER TLV at *p, advancing past it.
bool take_integer(const uint8_t*& p, size_t& n, int64_t& value) {
  const uint8_t* c;
  size_t size;
  int64_t used = ber_get_tlv(p, n, 2, c, size);
  if (used < 0 || ber_get_integer(c, size, value) < 0) return false;
  p += used;
  n -= size_t(used);
  return true;
}

bool take_tlv(const uint8_t*& p, size_t& n, uint8_t tag, const uint8_t*& contents, size_t& size) {
  int64_t used = ber_get_tlv(p, n, tag, contents, size);
  if (used < 0) return false;
  p += used;
  n -= size_t(used);
  return true;
}

int error_status_code(int64_t status) {
  switch (status) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 5;
    case 3: return 6;
    case 4: return 7;
    default: return 2;
  }
}

bool encode(MemQ& send, snmp_request* request, uint32_t* count, int version, uint8_t pdu_tag) {
  if (count) *count = 0;
  if (!request) return false;
  MemQ m(1024);
  auto placeholder = [&m](uint8_t tag) {
    uint32_t at = m.count() + 1;
    const uint8_t head[4] = {tag, 0x82, 0, 0};
    m.append(head, 4);
    return at;
  };
  auto close = [&m](uint32_t at) { return ber_mq_patch_length(m, at, m.count() - (at + 3)); };
  uint32_t message = placeholder(0x30);
  ber_mq_put_int(m, version);
  m.append_byte(4);
  ber_mq_put_length(m, request->community.size());
  m.append(request->community);
  uint32_t pdu = placeholder(pdu_tag);
  ber_mq_put_int(m, request->request_id);
  ber_mq_put_int(m, 0);
  ber_mq_put_int(m, 0);
  uint32_t list = placeholder(0x30);
  uint32_t n = 0;
  for (int32_t i = 0; i < snmp_request_count(request); ++i) {
    if (snmp_request_slot(request, i)->oid) continue;
    uint32_t binding = placeholder(0x30);
    if (!ber_mq_put_oid(m, snmp_request_oid(request, i))) return false;
    m.append_byte(5);
    m.append_byte(0);
    if (!close(binding)) return false;
    ++n;
  }
  if (n == 0 || !close(list) || !close(pdu) || !close(message)) return false;
  send.transfer(m, m.count());
  if (count) *count = n;
  return true;
}

// Message header up to the PDU contents. The community must equal the request's ignoring case.
bool open_message(snmp_request* request, const uint8_t* data, size_t length, bool v1, uint8_t want_pdu,
                  const uint8_t*& pdu, size_t& pdu_size) {
  if (!request || !data) return false;
  const uint8_t* p;
  size_t n;
  if (ber_get_tlv(data, length, 0x30, p, n) < 0) return false;
  int64_t version = -1;
  if (!take_integer(p, n, version)) return false;
  if (v1 ? version != 0 : version < 1) return false;
  const uint8_t* community;
  size_t community_size;
  if (!take_tlv(p, n, 4, community, community_size)) return false;
  if (community_size != request->community.size() ||
      strncasecmp(reinterpret_cast<const char*>(community), request->community.c_str(), community_size) != 0)
    return false;
  return take_tlv(p, n, want_pdu, pdu, pdu_size);
}

bool decode_answer(snmp_request* request, const uint8_t* data, size_t length, int* code, bool v1, bool by_name) {
  int local = 8;
  int& c = code ? *code : local;
  c = 8;
  const uint8_t* p;
  size_t n;
  if (!open_message(request, data, length, v1, 0xA2, p, n)) return false;
  int64_t id = 0, status = 0, index = 0;
  if (!take_integer(p, n, id)) return false;
  if (id < request->request_id) {
    c = 9;
    return false;
  }
  if (id > request->request_id) {
    if (request->request_id <= 7000) c = 9;
    return false;
  }
  if (!take_integer(p, n, status)) return false;
  if (status != 0) {
    c = error_status_code(status);
    return false;
  }
  if (!take_integer(p, n, index)) return false;
  const uint8_t* list;
  size_t list_size;
  if (!take_tlv(p, n, 0x30, list, list_size)) return false;
  snmp_undo undo(request);
  if (!snmp_decode_bindings(request, list, list_size, by_name, undo)) {
    undo.rollback();
    return false;
  }
  c = 0;
  return true;
}

}  // namespace

bool snmp_encode_get_v1(MemQ& send, snmp_request* request, uint32_t* count) {
  return encode(send, request, count, 0, 0xA0);
}
bool snmp_encode_get_v2c(MemQ& send, snmp_request* request, uint32_t* count) {
  return encode(send, request, count, 1, 0xA0);
}
bool snmp_encode_getnext_v1(MemQ& send, snmp_request* request, uint32_t* count) {
  return encode(send, request, count, 0, 0xA1);
}
bool snmp_encode_getnext_v2c(MemQ& send, snmp_request* request, uint32_t* count) {
  return encode(send, request, count, 1, 0xA1);
}

bool snmp_decode_response_v1(snmp_request* request, const uint8_t* data, size_t length, int* code) {
  return decode_answer(request, data, length, code, true, true);
}
bool snmp_decode_response_v2c(snmp_request* request, const uint8_t* data, size_t length, int* code) {
  return decode_answer(request, data, length, code, false, true);
}
bool snmp_decode_next_v1(snmp_request* request, const uint8_t* data, size_t length, int* code) {
  return decode_answer(request, data, length, code, true, false);
}
bool snmp_decode_next_v2c(snmp_request* request, const uint8_t* data, size_t length, int* code) {
  return decode_answer(request, data, length, code, false, false);
}

int64_t ber_get_value(snmp_request* request, uint8_t tag, const uint8_t* contents, size_t size, typed_value* out) {
  if (!request || !out || (size && !contents)) return -1;
  typed_value v{};
  switch (tag) {
    case 2: {
      int64_t x = 0;
      if (ber_get_integer(contents, size, x) < 0) return -1;
      if (size == 1)
        v = tv_from_i8(int8_t(x));
      else if (size == 2)
        v = tv_from_i16(int16_t(x));
      else if (size <= 4)
        v = tv_from_i32(int32_t(x));
      else
        v = tv_from_i64(x);
      break;
    }
    case 4: {
      char* text = snmp_pool_add(request, contents, size);
      if (!text) return -1;
      v = tv_from_bytes(text, uint32_t(size));
      break;
    }
    case 5:
      if (size != 0) return -1;
      v = tv_make_null();
      break;
    case 6: {
      std::string oid;
      if (ber_get_oid_text(contents, size, oid) < 0) return -1;
      char* text = snmp_pool_add(request, oid.data(), oid.size());
      if (!text) return -1;
      v = tv_from_bytes(text, uint32_t(oid.size()));
      break;
    }
    case 0x40: case 0x41: case 0x42: case 0x43: {
      uint64_t x = 0;
      if (size == 0 || ber_get_unsigned(contents, size, x) < 0 || x > 0xFFFFFFFFull) return -1;
      v = tv_from_u32(uint32_t(x));
      break;
    }
    case 0x46: {
      uint64_t x = 0;
      if (size == 0 || ber_get_unsigned(contents, size, x) < 0) return -1;
      v = tv_from_i64(int64_t(x));
      break;
    }
    default: {
      // noSuchObject, noSuchInstance and endOfMibView carry no value: "not set", as a missing value.
      if (size == 0 && (tag == 0x80 || tag == 0x81 || tag == 0x82)) {
        v = typed_value_make(tv_notset);
        break;
      }
      char* raw = static_cast<char*>(std::malloc(size + 2));
      if (!raw) return -1;
      raw[0] = char(tag);
      if (size) std::memcpy(raw + 1, contents, size);
      raw[size + 1] = 0;
      if (!snmp_pool_adopt(request, raw)) return -1;
      v = typed_value_make(snmp_tv_raw);
      v.length = uint32_t(size + 1);
      v.v.ptr = raw;
    }
  }
  *out = v;
  return int64_t(size);
}

// ---- undo and bindings ----

snmp_undo::snmp_undo(snmp_request* r) : request(r), table_count(r->oids.count), pool_count(r->pool.count) {}

void snmp_undo::save(int32_t index) {
  if (index < 0 || uint32_t(index) >= table_count) return;  // added during this call: removed anyway
  for (const saved& s : slots)
    if (s.index == index) return;
  slots.push_back({index, *snmp_request_slot(request, index)});
}

void snmp_undo::rollback() {
  for (const saved& s : slots)
    if (snmp_value_slot* slot = snmp_request_slot(request, s.index)) *slot = s.slot;
  slots.clear();
  while (request->oids.count > table_count) named_table_remove(&request->oids, int32_t(request->oids.count - 1));
  while (request->pool.count > pool_count) named_table_remove(&request->pool, int32_t(request->pool.count - 1));
}

bool snmp_decode_bindings(snmp_request* request, const uint8_t* p, size_t n, bool by_name, snmp_undo& undo,
                          snmp_binding_seen seen, void* context) {
  while (n > 0) {
    const uint8_t* b;
    size_t bn;
    if (!take_tlv(p, n, 0x30, b, bn)) return false;
    const uint8_t* oid_contents;
    size_t oid_size;
    if (!take_tlv(b, bn, 6, oid_contents, oid_size)) return false;
    std::string oid;
    if (ber_get_oid_text(oid_contents, oid_size, oid) < 0) return false;
    uint8_t tag = 0;
    const uint8_t* value_contents;
    size_t value_size;
    int64_t used = read_any(b, bn, tag, value_contents, value_size);
    if (used < 0 || size_t(used) != bn) return false;  // the value fills its binding exactly
    typed_value value{};
    if (ber_get_value(request, tag, value_contents, value_size, &value) < 0) return false;
    char* text = snmp_pool_add(request, oid.data(), oid.size());
    if (!text) return false;
    int32_t index = -1;
    if (by_name) {
      index = named_table_find(&request->oids, text);
      if (index < 0) index = named_table_add(&request->oids, text);
      if (index < 0) return false;
    } else {
      for (int32_t i = 0; i < snmp_request_count(request) && index < 0; ++i)
        if (!snmp_request_slot(request, i)->oid) index = i;
      if (index < 0) return false;
    }
    undo.save(index);
    snmp_value_slot* slot = snmp_request_slot(request, index);
    slot->oid = text;
    slot->tag = tag;
    slot->value = value;
    if (seen) seen(context, text, *slot);
  }
  return true;
}
