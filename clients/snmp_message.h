// SNMPv1 and SNMPv2c messages the service builds and reads itself (RFC 1157, RFC 1905): the
// GetRequest and GetNextRequest for the unanswered OIDs of an snmp_request, and the decoding of
// answers into its value slots.
//
// Encoders write one whole message to the send queue (lengths of the message, PDU and bindings as
// 0x82 and two octets). Decoders read one datagram of `length` octets, never past it; `code` starts
// at 8 and ends as 0 (taken in), 1 tooBig, 2 genErr or another error-status, 5 noSuchName,
// 6 badValue, 7 readOnly, 8 unusable, 9 an answer to another request (keep waiting). A failed
// decode leaves the OID table and the string pool as they were before the call: added entries and
// texts are removed and overwritten slots get their former contents back.
// Pure functions of their arguments; a request is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/memq.h"
#include "clients/snmp_request.h"

// True when encoded; count = bindings written. False (queue unchanged) for no unanswered OID, an
// OID that does not encode, or a message past 65535 octets.
bool snmp_encode_get_v1(MemQ& send, snmp_request* request, uint32_t* count);
bool snmp_encode_get_v2c(MemQ& send, snmp_request* request, uint32_t* count);
bool snmp_encode_getnext_v1(MemQ& send, snmp_request* request, uint32_t* count);
bool snmp_encode_getnext_v2c(MemQ& send, snmp_request* request, uint32_t* count);

// Answers to a GetRequest: each binding fills the entry of its OID (added when not asked for).
bool snmp_decode_response_v1(snmp_request* request, const uint8_t* data, size_t length, int* code);
bool snmp_decode_response_v2c(snmp_request* request, const uint8_t* data, size_t length, int* code);
// Answers to a GetNextRequest: each binding fills the first unanswered entry in table order.
bool snmp_decode_next_v1(snmp_request* request, const uint8_t* data, size_t length, int* code);
bool snmp_decode_next_v2c(snmp_request* request, const uint8_t* data, size_t length, int* code);

// One value (tag octet and contents) as the typed value of a slot; texts go into the request's
// pool. Answers the contents size, or -1 (bad contents for the tag, or no memory).
int64_t ber_get_value(snmp_request* request, uint8_t tag, const uint8_t* contents, size_t size, typed_value* out);

// ---- shared with the trap decoders ----

// What a decode changed, so that a failure can undo it.
struct snmp_undo {
  explicit snmp_undo(snmp_request* request);
  // Restores the table and pool as they were when the undo was made.
  void rollback();
  // Saves an existing slot's contents before it is overwritten (once per entry).
  void save(int32_t index);

  snmp_request* request;
  uint32_t table_count;
  uint32_t pool_count;
  struct saved {
    int32_t index;
    snmp_value_slot slot;
  };
  std::vector<saved> slots;
};

// Reads a binding list's contents: each binding goes to the entry of its OID (by_name) or to the
// first unanswered entry. False on any error (the caller rolls back). Each answered binding is also
// handed to `seen` when given (its OID text and slot).
using snmp_binding_seen = void (*)(void* context, const char* oid, const snmp_value_slot& slot);
bool snmp_decode_bindings(snmp_request* request, const uint8_t* p, size_t n, bool by_name, snmp_undo& undo,
                          snmp_binding_seen seen = nullptr, void* context = nullptr);
