/*
 * Wraps Crypto++ behind plain functions that take raw bytes and return a CBuffer. The usm_
 * functions check their input, pick the algorithm from a flag and call one of the templates, which
 * hold the steps shared by MD5 and SHA-1 or by the cipher modes. Input that a function refuses
 * gives an empty CBuffer instead of an exception. The random pool and its lock are the only state
 * kept between calls.
 */
#include "snmplib/usm_crypto.h"

// Must stand before md5.h, because Crypto++ offers the name CryptoPP::Weak::MD5 only when this is
// defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/aes.h>
#include <crypto++/des.h>
#include <crypto++/hmac.h>
#include <crypto++/md5.h>
#include <crypto++/modes.h>
#include <crypto++/osrng.h>
#include <crypto++/sha.h>
#include <string.h>

#include <mutex>

namespace snmplib {

namespace {

template <class H>
CBuffer hash_with(const uint8_t* bytes, int32_t n) {
  H h;
  uint8_t d[H::DIGESTSIZE];
  h.CalculateDigest(d, bytes, size_t(n > 0 ? n : 0));
  return CBuffer(d, int32_t(sizeof(d)));
}

// n must be above 0 because it divides the index; usm_password_hash sees to that. 16384 blocks of
// 64 bytes make the 1,048,576 bytes, and index runs on across blocks: with a 10-byte password the
// second block starts at 64 % 10 = 4.
template <class H>
CBuffer password_hash_with(const uint8_t* password, int32_t n) {
  H h;
  uint8_t block[64];
  int32_t index = 0;
  for (int blocks = 0; blocks < 16384; ++blocks) {
    for (uint8_t& b : block) b = password[index++ % n];
    h.Update(block, sizeof(block));
  }
  // A plain memset could be optimised away here, since the block is not read again.
  explicit_bzero(block, sizeof(block));
  uint8_t d[H::DIGESTSIZE];
  h.Final(d);
  CBuffer out(d, int32_t(sizeof(d)));
  explicit_bzero(d, sizeof(d));
  return out;
}

template <class H>
CBuffer hmac_with(const uint8_t* key, int32_t key_length, const uint8_t* bytes, int32_t n) {
  CryptoPP::HMAC<H> mac(key, size_t(key_length));
  uint8_t d[H::DIGESTSIZE];
  mac.CalculateDigest(d, bytes, size_t(n));
  return CBuffer(d, int32_t(sizeof(d)));
}

template <class Mode>
CBuffer run_mode(const uint8_t* key, size_t key_length, const uint8_t* iv, const uint8_t* bytes, int32_t n) {
  Mode m;
  m.SetKeyWithIV(key, key_length, iv);
  CBuffer out(n);
  uint8_t* scratch = new uint8_t[size_t(n)];
  m.ProcessData(scratch, bytes, size_t(n));
  out.Set(scratch, n);
  // After a decryption this holds plaintext, so it is wiped before the memory goes back to the
  // heap.
  explicit_bzero(scratch, size_t(n));
  delete[] scratch;
  return out;
}

}  // namespace

CBuffer usm_hash(bool md5, const uint8_t* bytes, int32_t n) {
  return md5 ? hash_with<CryptoPP::Weak::MD5>(bytes, n) : hash_with<CryptoPP::SHA1>(bytes, n);
}

CBuffer usm_password_hash(bool md5, const uint8_t* password, int32_t n) {
  if (!password || n <= 0) return CBuffer();
  return md5 ? password_hash_with<CryptoPP::Weak::MD5>(password, n) : password_hash_with<CryptoPP::SHA1>(password, n);
}

CBuffer usm_hmac(bool md5, const uint8_t* key, int32_t key_length, const uint8_t* bytes, int32_t n) {
  if (!key || key_length <= 0 || !bytes || n <= 0) return CBuffer();
  return md5 ? hmac_with<CryptoPP::Weak::MD5>(key, key_length, bytes, n)
             : hmac_with<CryptoPP::SHA1>(key, key_length, bytes, n);
}

CBuffer usm_des_cbc(bool encrypt, const uint8_t key[8], const uint8_t iv[8], const uint8_t* bytes, int32_t n) {
  if (!bytes || n <= 0 || n % 8 != 0) return CBuffer();
  if (encrypt) return run_mode<CryptoPP::CBC_Mode<CryptoPP::DES>::Encryption>(key, 8, iv, bytes, n);
  return run_mode<CryptoPP::CBC_Mode<CryptoPP::DES>::Decryption>(key, 8, iv, bytes, n);
}

CBuffer usm_aes_cfb(bool encrypt, const uint8_t key[16], const uint8_t iv[16], const uint8_t* bytes, int32_t n) {
  if (!bytes || n <= 0) return CBuffer();
  if (encrypt) return run_mode<CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption>(key, 16, iv, bytes, n);
  return run_mode<CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption>(key, 16, iv, bytes, n);
}

void usm_random(uint8_t* out, int32_t n) {
  static std::mutex lock;
  // The pool is not made for concurrent use, so every draw happens under the lock.
  static CryptoPP::AutoSeededRandomPool pool(false, 32);
  std::lock_guard<std::mutex> hold(lock);
  pool.GenerateBlock(out, size_t(n));
}

}  // namespace snmplib
