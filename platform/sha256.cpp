#include "platform/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace platform {

bool sha256(const void* bytes, size_t length, uint8_t* out, unsigned long* err) noexcept {
  unsigned int n = 0;
  // EVP_Digest makes and frees its own context on every path.
  if (EVP_Digest(length ? bytes : "", length, out, &n, EVP_sha256(), nullptr) == 1 && n == sha256_length)
    return true;
  if (err) {
    unsigned long e = ERR_get_error();
    *err = e ? e : 1;
  }
  ERR_clear_error();
  return false;
}

}  // namespace platform
