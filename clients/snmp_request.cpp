/*
 * Keeps the OIDs, answers and texts of one SNMP exchange, together with its SNMPv3 credential.
 * Adding an OID makes an unanswered slot in the oids table, and a filled slot borrows its texts
 * from the pool table. Entries can therefore be removed, or values taken out, while the texts live
 * on with the request. Texts enter the pool here through snmp_pool_adopt, which owns the buffer
 * from the call on, even when it fails.
 */
#include "clients/snmp_request.h"

#include <cstdlib>
#include <cstring>

namespace {

void free_pool_text(void* record) {
  // The record is itself a char*, so the table hands over a pointer to that pointer. A null text
  // is fine, as free ignores it, and snmp_pool_move counts on that.
  char** p = static_cast<char**>(record);
  std::free(*p);
  *p = nullptr;
}

secret_text secret_of(const char* text) { return text ? secret_text(text, std::strlen(text)) : secret_text(); }

}  // namespace

// ---- snmpv3_cred ----

snmpv3_cred::~snmpv3_cred() = default;

void snmpv3_cred::copy_from(const snmpv3_cred& other) {
  if (this == &other) return;
  // The view does not carry held(), so it is asked separately and a secret that other does not
  // hold is cleared here too.
  user_ = secret_text(other.user_.view());
  if (!other.user_.held()) user_.clear();
  context_ = other.context_;
  auth_key_ = secret_text(other.auth_key_.view());
  if (!other.auth_key_.held()) auth_key_.clear();
  priv_key_ = secret_text(other.priv_key_.view());
  if (!other.priv_key_.held()) priv_key_.clear();
  auth_method = other.auth_method;
  auth_pass_is_key = other.auth_pass_is_key;
  priv_method = other.priv_method;
  priv_pass_is_key = other.priv_pass_is_key;
}

void snmpv3_cred::set_user(const char* text) { user_ = secret_of(text); }
void snmpv3_cred::set_context(const char* text) { context_ = text ? text : ""; }
void snmpv3_cred::set_auth_key(const char* text) { auth_key_ = secret_of(text); }
void snmpv3_cred::set_priv_key(const char* text) { priv_key_ = secret_of(text); }

// ---- snmp_request ----

snmp_request::snmp_request() {
  // No discard function: slot texts belong to the pool, so removing an entry frees none of them.
  named_table_init(&oids, sizeof(snmp_value_slot), nullptr, true, false);
  named_table_init(&pool, sizeof(char*), free_pool_text, true, true);
}

snmp_request::~snmp_request() {
  named_table_destroy(&oids);
  named_table_destroy(&pool);
}

std::unique_ptr<snmp_request> snmp_request_new() { return std::make_unique<snmp_request>(); }

snmp_value_slot snmp_slot_unanswered() {
  snmp_value_slot s{};
  s.oid = nullptr;
  s.tag = 255;
  s.value = typed_value_make(tv_notset);
  return s;
}

snmp_value_slot* snmp_request_slot(snmp_request* request, int32_t index) {
  if (!request) return nullptr;
  return static_cast<snmp_value_slot*>(named_table_record(&request->oids, index));
}

int32_t snmp_request_add_oid(snmp_request* request, const char* oid) {
  if (!request || !oid) return -1;
  for (const char* p = oid; *p; ++p)
    if ((*p < '0' || *p > '9') && *p != '.') return -1;
  int32_t i = named_table_add(&request->oids, oid);
  // A duplicate gives a negative index, which leaves the existing slot and its answer alone.
  if (i >= 0) *snmp_request_slot(request, i) = snmp_slot_unanswered();
  return i;
}

int32_t snmp_request_add_oid_owned(snmp_request* request, std::string oid) {
  if (!request) return -1;
  int32_t i = named_table_add(&request->oids, oid.c_str());
  if (i >= 0) *snmp_request_slot(request, i) = snmp_slot_unanswered();
  return i;
}

bool snmp_request_take_value(snmp_request* request, int32_t index, uint8_t* tag, const char** oid,
                             typed_value* value) {
  snmp_value_slot* s = snmp_request_slot(request, index);
  if (!s) return false;
  if (tag) *tag = s->tag;
  if (oid) *oid = s->oid;
  if (value) *value = s->value;
  // The fields are copied out first because the slot lies inside the record being removed.
  named_table_remove(&request->oids, index);
  return true;
}

char* snmp_pool_add(snmp_request* request, const void* bytes, size_t n) {
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (!copy) return nullptr;
  if (n) std::memcpy(copy, bytes, n);
  copy[n] = 0;
  return snmp_pool_adopt(request, copy);
}

char* snmp_pool_adopt(snmp_request* request, char* buffer) {
  if (!buffer) return nullptr;
  int32_t i = request ? named_table_add(&request->pool, nullptr) : -1;
  if (i < 0) {
    // Freed here, so a caller must not free the buffer again after a null result.
    std::free(buffer);
    return nullptr;
  }
  *static_cast<char**>(named_table_record(&request->pool, i)) = buffer;
  return buffer;
}

void snmp_pool_move(snmp_request* from, snmp_request* to) {
  // Were both the same request, each adopted text would lengthen the pool being walked and the
  // loop would not catch up with its end.
  if (!from || !to || from == to) return;
  for (uint32_t i = 0; i < from->pool.count; ++i) {
    char** p = static_cast<char**>(named_table_record(&from->pool, int32_t(i)));
    char* text = *p;
    *p = nullptr;  // from's discard then frees nothing
    snmp_pool_adopt(to, text);
  }
  named_table_reset(&from->pool);
}
