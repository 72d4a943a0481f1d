#include "platform/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace platform {

namespace {

// The implementation fetched once: EVP_sha256() makes every digest look it up again under the
// library's locks, which costs more than hashing a short text and has callers wait on one another.
const EVP_MD* sha256_md() {
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

// One context per thread, reset for each digest (no allocation per call).
struct thread_context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~thread_context() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool sha256(const void* bytes, size_t length, uint8_t* out, unsigned long* err) noexcept {
  unsigned int n = 0;
  thread_local thread_context local;
  EVP_MD_CTX* const ctx = local.ctx;
  const bool done = ctx ? EVP_DigestInit_ex(ctx, sha256_md(), nullptr) == 1 &&
                              EVP_DigestUpdate(ctx, length ? bytes : "", length) == 1 &&
                              EVP_DigestFinal_ex(ctx, out, &n) == 1
                        : EVP_Digest(length ? bytes : "", length, out, &n, sha256_md(), nullptr) == 1;
  if (done && n == sha256_length) return true;
  if (err) {
    unsigned long e = ERR_get_error();
    *err = e ? e : 1;
  }
  ERR_clear_error();
  return false;
}

}  // namespace platform
