// Machine keys: the key store that stands in for the persisted machine keys of the Windows key
// storage provider, and the two transforms built on them.
//
// A machine key ("kxcookies", "kxcredentials") is a file of 64 random bytes (getrandom) in the keys
// folder (".\keys" below the installation folder unless set_keys_folder says otherwise), created
// with mode 0600 in a 0700 folder, so only the service's account reads it. Keys are never deleted.
//
// - xts_crypt: AES-256-XTS (OpenSSL EVP) with the 64-byte key; the tweak is the data unit number as a
//   128-bit little-endian value (IEEE 1619). The secret protection uses it for its 1024-byte blocks.
// - ctr_stream: AES-256-CTR key stream XORed over bytes; the scrambler's stream uses key SHA-256 of the
//   64-bit scrambler key in little-endian order and a zero IV. It hides, it does not protect.
//
// Owned key material is wiped (OPENSSL_cleanse) when its holder goes. Every function is thread-safe;
// a ctr_stream belongs to one thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_cipher_ctx_st;  // OpenSSL's EVP_CIPHER_CTX

namespace platform {

// The keys folder in its designed form (".\keys" by default). Tests root it in a temporary folder.
std::string keys_folder();
void set_keys_folder(std::string designed);

// 64 bytes of key material. Not copyable; wiped when destroyed.
class machine_key {
 public:
  static constexpr size_t size = 64;
  machine_key() = default;
  ~machine_key();
  machine_key(const machine_key&) = delete;
  machine_key& operator=(const machine_key&) = delete;

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }

  // Whether the file the key was read from is still the same file, unwritten (device, inode,
  // size, modification and change times): one stat, so a holder may keep the key and still take a
  // key file put in its place. False for a key not read from a file, or when the stat fails.
  bool file_unchanged() const;
  // The same answer without a system call while the watch on the keys folder (inotify, one thread
  // for the process) has counted no change there since the file was last found unchanged: a change
  // is counted once that thread has read its event, and the file is then looked at again.
  // Without a watch (none could be set, or the folder went): file_unchanged().
  bool file_known_unchanged() const;
  // Set by open_machine_key from the file it read.
  struct file_stamp {
    uint64_t device = 0, inode = 0;
    int64_t size = -1, modified_ns = 0, changed_ns = 0;
    bool operator==(const file_stamp&) const = default;
  };
  void set_file(std::string path, const file_stamp& stamp) {
    path_ = std::move(path);
    stamp_ = stamp;
  }
  struct folder_watch;
  // Set by open_machine_key: the watch of the key's folder and its count of changes before the read.
  void set_watch(std::shared_ptr<folder_watch> watch, uint64_t changes) {
    watch_ = std::move(watch);
    seen_.store(changes, std::memory_order_relaxed);
  }

 private:
  std::array<uint8_t, size> bytes_{};
  std::string path_;
  file_stamp stamp_;
  std::shared_ptr<folder_watch> watch_;
  mutable std::atomic<uint64_t> seen_{0};
};

// Opens the named machine key; with `create`, makes it when missing (two processes creating one
// key at once end up with the same key). Answers a Windows error: 0 done; 2 no such key (only
// without `create`); 123 a name that is not a plain file name; 13 a key file that is not a regular
// file of 64 bytes; 5 a key file owned by another account, or one others may read; else the file
// system's error (112 when the disk is full). A failure also sets last_error.
uint32_t open_machine_key(std::string_view name, bool create, std::unique_ptr<machine_key>& out);

// AES-256-XTS over `n` bytes (n >= 16; whole blocks need no stealing) with data unit number `unit`.
// `in` and `out` may be the same buffer. False when OpenSSL refuses (also for n < 16).
bool xts_crypt(const uint8_t key[64], uint64_t unit, const uint8_t* in, uint8_t* out, size_t n,
               bool encrypt);

// AES-256-CTR key stream with a 32-byte key and a 16-byte initial counter block.
class ctr_stream {
 public:
  ctr_stream(const uint8_t key[32], const uint8_t iv[16]);
  // The scrambler's stream for a 64-bit key: key SHA-256(key as 8 little-endian bytes), IV zero.
  explicit ctr_stream(uint64_t scramble_key);
  ~ctr_stream();
  ctr_stream(const ctr_stream&) = delete;
  ctr_stream& operator=(const ctr_stream&) = delete;

  // XORs the next n bytes of the stream over data; false only when OpenSSL fails.
  bool apply(uint8_t* data, size_t n);
  bool ok() const { return ctx_ != nullptr; }

 private:
  void init(const uint8_t key[32], const uint8_t iv[16]);
  ::evp_cipher_ctx_st* ctx_ = nullptr;
};

}  // namespace platform
