// snmp_request: the one record through which SNMP monitors, wizards, the trap alert action and the
// trap decoder exchange OIDs and values.
//
// A caller makes a request (snmp_request_new), sets community and version (and for SNMPv3 a stored
// credential), adds the OIDs it wants and runs a query or a walk (clients/snmp_query.h). The OID
// table maps each OID text to a value slot, in insertion order, with no duplicate names. Every text
// made while decoding (answered OIDs, octet strings, raw buffers) lives in the request's string
// pool, which is freed only with the request: values and answered OIDs stay valid after their
// entry is removed from the table.
//
// Ownership: the caller owns the request (unique_ptr) with its tables, community, pool and
// credential; the MIB client is not owned. Not thread-safe: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/containers.h"
#include "base/secret.h"
#include "base/typed_value.h"

class mibdb_client;

// Raw SNMP values (Opaque, exceptions with contents, unknown tags) are typed-value code 10: a
// buffer of the tag octet followed by the contents, length contents + 1, in the string pool.
inline constexpr uint32_t snmp_tv_raw = 10;

// A value slot of the OID table. Unanswered: oid null, tag 255, value type "not set".
struct snmp_value_slot {
  const char* oid;  // answered OID, in the string pool
  uint8_t tag;      // BER tag octet of the value
  typed_value value;
};

// SNMPv3 user and keys. Secret texts are wiped with 0xFF bytes when replaced or freed.
class snmpv3_cred {
 public:
  snmpv3_cred() = default;
  virtual ~snmpv3_cred();
  snmpv3_cred(const snmpv3_cred&) = delete;
  snmpv3_cred& operator=(const snmpv3_cred&) = delete;

  // Copies every field of other.
  void copy_from(const snmpv3_cred& other);
  // Null clears.
  void set_user(const char* text);
  void set_context(const char* text);
  void set_auth_key(const char* text);
  void set_priv_key(const char* text);

  // Fills the credential from the stored credential record with that id; true when filled. Needs
  // the configuration store: defined in config/snmpv3_cred.cpp (link kx_config to call it).
  bool load(int64_t credential_id);

  const secret_text& user() const { return user_; }
  const std::string& context() const { return context_; }
  const secret_text& auth_key() const { return auth_key_; }
  const secret_text& priv_key() const { return priv_key_; }

  uint32_t auth_method = 2;  // 0 MD5, 1 SHA-1, 2 none
  uint8_t auth_pass_is_key = 0;
  uint32_t priv_method = 2;  // 0 DES, 1 AES-128, 2 none
  uint8_t priv_pass_is_key = 0;

 private:
  secret_text user_;
  std::string context_;
  secret_text auth_key_;
  secret_text priv_key_;
};

struct snmp_request {
  snmp_request();
  ~snmp_request();
  snmp_request(const snmp_request&) = delete;
  snmp_request& operator=(const snmp_request&) = delete;

  named_table oids;  // OID text -> snmp_value_slot, no duplicates
  named_table pool;  // records: char* texts owned by the request (duplicates allowed, no names)
  std::string community = "public";
  mibdb_client* mib = nullptr;
  int32_t request_id = 7000;
  uint32_t version = 0;  // 0 SNMPv1, 1 SNMPv2c, 2 SNMPv3
  int32_t format_flags = -1;
  uint8_t bintype = 0;
  snmpv3_cred v3;
};

std::unique_ptr<snmp_request> snmp_request_new();

// A fresh unanswered slot.
snmp_value_slot snmp_slot_unanswered();
// The slot of entry i, or null when out of range.
snmp_value_slot* snmp_request_slot(snmp_request* request, int32_t index);
inline int32_t snmp_request_count(const snmp_request* request) { return int32_t(request->oids.count); }
inline const char* snmp_request_oid(const snmp_request* request, int32_t index) {
  return named_table_name(&request->oids, index);
}

// Index of the new unanswered entry; -1 for a null request or text, a character other than digits
// and dots, or an OID already present. The text is copied.
int32_t snmp_request_add_oid(snmp_request* request, const char* oid);
// The same without the character check (the walk adds OIDs that an agent sent).
int32_t snmp_request_add_oid_owned(snmp_request* request, std::string oid);
// Moves the answer of entry i out and removes the entry; false when out of range. Texts stay in
// the string pool.
bool snmp_request_take_value(snmp_request* request, int32_t index, uint8_t* tag, const char** oid,
                             typed_value* value);

// Copies n bytes plus a terminating zero into the pool; the copy, or null when memory ran out.
char* snmp_pool_add(snmp_request* request, const void* bytes, size_t n);
// Adopts a malloc'd buffer into the pool (freed at once when it cannot be kept); the buffer or null.
char* snmp_pool_adopt(snmp_request* request, char* buffer);
// Moves every text of from's pool into to's pool (from's pool is left empty).
void snmp_pool_move(snmp_request* from, snmp_request* to);
