// The SOAP nonce table: one record per Digest challenge of the SOAP services, apart from the web
// interface's nonces (web/server/digest_nonce.h).
//
// A nonce is 128 random bits as 32 lower-case hex digits and lives 90 seconds; it serves one
// request: using it clears its record. Cleared and expired records are reused by later challenges,
// so the table holds no more records than there were challenges within one lifetime, and never
// more than soap_nonce_limit (when full, the record closest to its expiry makes room). Time comes
// from digest_nonce_now(), the clock the tests set for every Digest nonce. One mutex covers each
// operation, so two requests can never both use one nonce. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t soap_nonce_lifetime = 90;
inline constexpr size_t soap_nonce_limit = 65536;

// A fresh nonce recorded with its expiry; empty when no random bytes could be had.
std::string soap_nonce_new();
// True when a live record holds this nonce (case ignored, expiry not before `now`); the record is
// cleared. False for an empty or unknown nonce.
bool soap_nonce_use(const char* nonce, int64_t now);
// Records holding a nonce that is neither used nor expired at `now`, and all records.
size_t soap_nonce_live(int64_t now);
size_t soap_nonce_records();
void soap_nonce_clear();
