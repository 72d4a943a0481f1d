// HTTP Digest HA1 values (RFC 2617) and the server's fixed Digest realm.
//
// The realm is one constant of the system: the Digest challenges, the HA1 digests stored in user
// records ("digest") and the remember-me token all use it, so changing it invalidates every stored
// password digest. HA1 = MD5(user ":" realm ":" password) as 32 lower-case hexadecimal digits; it is
// password-equivalent for Digest authentication and is kept like a password.
//
// Owned by the web server's Digest authentication; header-only on the base library's MD5, so the user
// record computes digests too. Thread-safe.
#pragma once

#include "base/digest.h"

#include <cstring>
#include <string>
#include <string_view>

inline constexpr const char* http_digest_realm = "kxservice@kestrix";

// The HA1 value as 32 lower-case hexadecimal digits.
inline std::string http_digest_ha1(std::string_view user, std::string_view password) {
  MD5 md5;
  md5.update(user.data(), user.size());
  md5.update(":", 1);
  md5.update(http_digest_realm, std::strlen(http_digest_realm));
  md5.update(":", 1);
  md5.update(password.data(), password.size());
  md5.finalize();
  return md5.hex_digest();
}

// The designed form: writes the 32 digits and a terminating zero into `out` (at least 33 bytes);
// null texts count as empty. Always succeeds.
inline void http_digest_ha1(const char* user, const char* password, char* out) {
  std::string h = http_digest_ha1(std::string_view(user ? user : ""), std::string_view(password ? password : ""));
  std::memcpy(out, h.c_str(), 33);
}
