// The hashes and ciphers of the user-based security model, the one place that uses Crypto++:
// MD5 and SHA-1 (RFC 3414 key derivation), HMAC-MD5/SHA-1 digests, DES-CBC without padding, AES-128-CFB
// with full-block feedback, and salts from one automatically seeded random pool. Thread-safe.
// Every scratch buffer that held key material is wiped before it is released.
#pragma once

#include <cstdint>

#include "snmplib/buffer.h"

namespace snmplib {

// MD5 (16 bytes) or SHA-1 (20 bytes) of the bytes.
CBuffer usm_hash(bool md5, const uint8_t* bytes, int32_t n);
// The digest of 1,048,576 bytes of the password repeated end to end (RFC 3414 A.2.1 and A.2.2);
// empty for an empty password.
CBuffer usm_password_hash(bool md5, const uint8_t* password, int32_t n);
// HMAC-MD5 (16 bytes) or HMAC-SHA-1 (20 bytes) with the whole key.
CBuffer usm_hmac(bool md5, const uint8_t* key, int32_t key_length, const uint8_t* bytes, int32_t n);
// DES-CBC over n bytes (a multiple of 8) with an 8-byte key and IV; empty when n is not.
CBuffer usm_des_cbc(bool encrypt, const uint8_t key[8], const uint8_t iv[8], const uint8_t* bytes, int32_t n);
// AES-128-CFB (128-bit feedback); the output has the input's length.
CBuffer usm_aes_cfb(bool encrypt, const uint8_t key[16], const uint8_t iv[16], const uint8_t* bytes, int32_t n);
// n bytes from the seeded random pool.
void usm_random(uint8_t* out, int32_t n);

}  // namespace snmplib
