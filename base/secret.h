// Stored-secret protection: the byte scrambler, encryption with the persisted machine keys, and the
// owning holder of decrypted secrets.
//
// - memq_scramble XORs a queue with the AES-256-CTR key stream of a 64-bit key (platform/machine_keys.h):
//   it depends on the key and the byte position only, so scrambling twice restores the bytes. It hides;
//   it does not protect.
// - rand_encrypt / rand_decrypt write and read the encrypted form {uint32 plaintext length L (little-
//   endian); 1024-byte blocks, the last zero-padded, each AES-256-XTS with its block number as tweak}.
//   At least one block is always written.
// - open_persisted_key opens the machine keys "kxcookies" and "kxcredentials" (key files in .\keys).
// - decrypt_legacy_keys / decrypt_cookie_legacy: the older CryptoAPI formats were written with keys
//   only Windows holds; they answer false with their messages.
//
// Statuses are NTSTATUS/HRESULT values: 0 on success, negative on failure. Every failure is logged
// once at error level through the service logger (the decryption's and the key's failures within a
// client_log_scope counted per client instead, base/client_log.h); nothing throws. Plaintext buffers of these
// functions are wiped (OPENSSL_cleanse) before release. with_cookie_key keeps one process-wide key
// under its own lock, read again once its file is replaced or written, and runs the operation on a
// copy; the other functions keep no shared state.
#pragma once

#include "base/memq.h"
#include "platform/machine_keys.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

inline constexpr int32_t SEC_E_DECRYPT_FAILURE = static_cast<int32_t>(0x80090330u);
inline constexpr int32_t NTE_BAD_KEYSET = static_cast<int32_t>(0x80090016u);
inline constexpr int32_t NTE_FAIL = static_cast<int32_t>(0x80090020u);
inline constexpr int32_t NTE_INVALID_PARAMETER = static_cast<int32_t>(0x80090027u);

inline constexpr uint32_t rand_block_size = 1024;

using rand_key = platform::machine_key;

// Replaces the queue's contents by their scrambled form (same length). False only when the crypto
// library fails, and then the queue is unchanged.
bool memq_scramble(MemQ& q, uint64_t key);
// The same transform over one contiguous buffer (for secrets that must not pass through queue
// blocks that are freed unwiped).
bool scramble_bytes(void* bytes, size_t n, uint64_t key);

// Appends the encrypted form of all of `in` (which is consumed) to `out`. On failure logs
// "NCryptEncrypt failed, NTSTATUS 0x%08x" and answers the status; `in` is then consumed as far as
// it was encrypted and `out` keeps what was appended.
int32_t rand_encrypt(MemQ& in, MemQ& out, const rand_key& key);

// Reads one encrypted form from the front of `in` and appends its L plaintext bytes to `out`;
// bytes behind the form stay in `in`. SEC_E_DECRYPT_FAILURE when the declared length exceeds what
// is present or a block is short (nothing consumed in the first case).
int32_t rand_decrypt(MemQ& in, MemQ& out, const rand_key& key);

// Opens the named machine key, creating it when missing and `create` is set. The key storage
// provider of the design has no state here: the key files are the store. On failure logs
// "NCryptCreatePersistedKey failed, NTSTATUS 0x%08x": NTE_BAD_KEYSET for a missing key, else
// HRESULT_FROM_WIN32 of the file error.
int32_t open_persisted_key(std::unique_ptr<rand_key>& out, const char* name, bool create);

using rand_operation = int32_t (*)(MemQ&, MemQ&, const rand_key&);

// Runs rand_encrypt or rand_decrypt with the "kxcookies" key (created only for rand_encrypt). The
// key is kept after a success and dropped after a failure. A damaged key file is kept aside under
// another name and a new key made (logged); cookie_key_reset_time tells when that last happened in
// this process (seconds since 1970, 0 never), so the sign-in page can say why a login was lost.
bool with_cookie_key(rand_operation op, MemQ& in, MemQ& out);
uint32_t cookie_key_reset_time();

// The older CryptoAPI forms (containers "kxkeys" and "kxcookiekeys"): their header is checked and
// logged as designed; the key container does not exist here, so both answer false and append nothing.
bool decrypt_legacy_keys(MemQ& in, MemQ& out);
bool decrypt_cookie_legacy(MemQ& in, MemQ& out);

// printf-style formatting (into 512 characters) of one or two 32-bit values, written to the service
// logger at error level.
void log_error_printf(const char* format, uint32_t a);
void log_error_printf2(const char* format, uint32_t a, uint32_t b);

// Overwrites bytes with 0xFF in a way the compiler keeps (for secrets in buffers that stay alive).
void secret_fill_ff(void* p, size_t n) noexcept;

// A decrypted secret: an owned, zero-terminated heap copy, wiped with 0xFF before its memory is
// freed. Move-only. An empty holder has null data.
class secret_text {
 public:
  secret_text() = default;
  secret_text(const void* bytes, size_t n);
  explicit secret_text(std::string_view s) : secret_text(s.data(), s.size()) {}
  ~secret_text() { clear(); }
  secret_text(secret_text&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  secret_text& operator=(secret_text&& o) noexcept;
  secret_text(const secret_text&) = delete;
  secret_text& operator=(const secret_text&) = delete;

  const char* c_str() const { return p_ ? p_ : ""; }
  char* data() { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  bool held() const { return p_ != nullptr; }
  std::string_view view() const { return {c_str(), n_}; }
  // Wipes and frees now.
  void clear() noexcept;

 private:
  char* p_ = nullptr;
  size_t n_ = 0;
};
