// SNMPv3 credentials of SNMP requests, read from the stored credential records.
//
// `snmpv3_cred::load` (declared with the credential in clients/snmp_request.h) finds the record
// and reads its settings under the configuration read lock, then opens its secrets through the
// credential access and fills user, context, methods and flags. The record must carry SNMPv3 secrets: kind bit 0x4000 and all
// three secret slots (3 user name, 4 auth key, 5 priv key). Plain secrets held on the way are
// overwritten with 0xFF bytes before they are freed. Thread-safe as the store it reads.
#pragma once

#include <cstdint>

#include "clients/snmp_request.h"

inline constexpr uint64_t snmpv3_cred_kind = 0x4000;

// 1 for "1" and "2" (the caller sets the version field); for "3": 341 when the id is 0, 106 when
// the credential cannot be loaded (the request keeps its credential), else 1 with the request's
// credential replaced; 0 for any other text or a null request.
int snmp_request_apply_version(snmp_request* request, const char* version, int64_t credential_id);
