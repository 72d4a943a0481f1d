// SNMPv3 user-based security helpers (RFC 3414, RFC 3826) used by CRequest's SNMPv3 operations:
// key derivation and localisation, message digests and their place in an encoded message.
// Keys are texts of hex digits (lowercase when derived; either case is read back).
#pragma once

#include <string>

#include "snmplib/buffer.h"

namespace snmplib {

// RFC 3414 A.2.1 / A.2.2: the digest of 1 MB of the repeated password as lowercase hex. False (key
// untouched) for an empty password: callers never derive from one.
bool PasswordToKey(bool md5, std::string* key, const std::string& password);
// RFC 3414 A.2: key := hash(key + engine id + key), all as hex texts.
void LocalizeKey(bool md5, const std::string& engine_id, std::string* key);
// HMAC over the whole message in a 20-byte zeroed buffer (MD5 leaves the last 4 zero); empty for an
// empty message or a key of fewer than 16 bytes.
CBuffer ComputeDigest(const CBuffer& message, const std::string& key, bool md5);
// Writes the first 12 digest bytes into msgAuthenticationParameters when it is 04 0C.
bool InsertDigest(CBuffer* message, const CBuffer& digest);

}  // namespace snmplib
