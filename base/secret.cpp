#include "base/secret.h"

#include "base/client_log.h"
#include "base/logger.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/machine_keys.h"

#include <cstdio>
#include <cstring>
#include <atomic>
#include <ctime>
#include <mutex>
#include <openssl/crypto.h>
#include <vector>

namespace {

uint32_t get_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t hresult_from_win32(uint32_t err) {
  return err == 0 ? 0 : static_cast<int32_t>(0x80070000u | (err & 0xFFFFu));
}

// Cleanses a byte buffer when it goes, whatever the path.
struct wiped_buffer {
  std::vector<uint8_t> bytes;
  explicit wiped_buffer(size_t n) : bytes(n, 0) {}
  ~wiped_buffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  uint8_t* data() { return bytes.data(); }
};

// A failure line at error level; within a client's request (client_log_scope) counted per address
// and condition, since that client chose the bytes.
void say(std::string_view condition, const char* format, uint32_t a, uint32_t b = 0) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, a, b);
  client_log_error(condition, buf);
}

}  // namespace

void log_error_printf(const char* format, uint32_t a) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, a);
  service_logger()->error("{}", buf);
}

void log_error_printf2(const char* format, uint32_t a, uint32_t b) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, a, b);
  service_logger()->error("{}", buf);
}

void secret_fill_ff(void* p, size_t n) noexcept {
  if (!p || !n) return;
  std::memset(p, 0xFF, n);
  // Keeps the stores: the buffer is about to be freed or reused, which lets a compiler drop them.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

secret_text::secret_text(const void* bytes, size_t n) : p_(new char[n + 1]), n_(n) {
  if (n) std::memcpy(p_, bytes, n);
  p_[n] = 0;
}

secret_text& secret_text::operator=(secret_text&& o) noexcept {
  if (this != &o) {
    clear();
    p_ = o.p_;
    n_ = o.n_;
    o.p_ = nullptr;
    o.n_ = 0;
  }
  return *this;
}

void secret_text::clear() noexcept {
  if (p_) {
    secret_fill_ff(p_, n_ + 1);
    delete[] p_;
  }
  p_ = nullptr;
  n_ = 0;
}

bool scramble_bytes(void* bytes, size_t n, uint64_t key) {
  if (n == 0) return true;
  platform::ctr_stream stream(key);
  return stream.ok() && stream.apply(static_cast<uint8_t*>(bytes), n);
}

bool memq_scramble(MemQ& q, uint64_t key) {
  // In place, block by block: the key stream runs on across blocks, so the result is the same as
  // scrambling one contiguous copy.
  platform::ctr_stream stream(key);
  if (!stream.ok()) return false;
  size_t done = 0;
  bool ok = true;
  q.for_each_piece([&](std::span<char> piece) {
    if (ok && stream.apply(reinterpret_cast<uint8_t*>(piece.data()), piece.size())) {
      done += piece.size();
    } else {
      ok = false;
    }
  });
  if (!ok) {
    // Undo what was scrambled (XOR with the same stream again), so the caller keeps its bytes.
    platform::ctr_stream undo(key);
    q.for_each_piece([&](std::span<char> piece) {
      size_t n = piece.size() < done ? piece.size() : done;
      if (n) undo.apply(reinterpret_cast<uint8_t*>(piece.data()), n);
      done -= n;
    });
  }
  return ok;
}

int32_t rand_encrypt(MemQ& in, MemQ& out, const rand_key& key) {
  uint8_t len[4];
  put_le32(len, in.count());
  out.append(len, 4);
  wiped_buffer plain(rand_block_size), cipher(rand_block_size);
  uint64_t block = 0;
  do {
    std::memset(plain.data(), 0, rand_block_size);
    in.read(plain.data(), rand_block_size);
    if (!platform::xts_crypt(key.data(), block, plain.data(), cipher.data(), rand_block_size, true)) {
      log_error_printf("NCryptEncrypt failed, NTSTATUS 0x%08x", static_cast<uint32_t>(NTE_FAIL));
      return NTE_FAIL;
    }
    out.append(cipher.data(), rand_block_size);
    ++block;
  } while (!in.empty());
  return 0;
}

int32_t rand_decrypt(MemQ& in, MemQ& out, const rand_key& key) {
  uint8_t len[4] = {};
  bool have_len = in.peek(len, 4, 0);
  uint64_t clear_len = have_len ? get_le32(len) : 0;
  if (!have_len || in.count() < clear_len + 4) {
    say("rand_decrypt: buffer sizes failed", "rand_decrypt: buffer sizes failed, clearDataLength=%d pEncrypted->Length()=%d",
        static_cast<uint32_t>(clear_len), in.count());
    return SEC_E_DECRYPT_FAILURE;
  }
  in.discard(4);
  wiped_buffer cipher(rand_block_size), plain(rand_block_size);
  uint64_t block = 0;
  do {
    uint32_t avail = in.count();
    if (avail < rand_block_size) {
      say("rand_decrypt: CryptDecrypt odd encrypted length", "rand_decrypt: CryptDecrypt odd encrypted length dwBytesAvail=%d",
          avail);
      return SEC_E_DECRYPT_FAILURE;
    }
    in.read(cipher.data(), rand_block_size);
    if (!platform::xts_crypt(key.data(), block, cipher.data(), plain.data(), rand_block_size, false)) {
      say("rand_decrypt: CryptDecrypt failed", "rand_decrypt: CryptDecrypt failed, NTSTATUS 0x%08x, dwBytesAvail=%d",
          static_cast<uint32_t>(NTE_FAIL), avail);
      return NTE_FAIL;
    }
    uint64_t take = clear_len < rand_block_size ? clear_len : rand_block_size;
    out.append(plain.data(), static_cast<size_t>(take));
    clear_len -= take;
    ++block;
  } while (clear_len > 0);
  return 0;
}

int32_t open_persisted_key(std::unique_ptr<rand_key>& out, const char* name, bool create) {
  out.reset();
  if (!name) {
    say("NCryptCreatePersistedKey failed", "NCryptCreatePersistedKey failed, NTSTATUS 0x%08x",
        static_cast<uint32_t>(NTE_INVALID_PARAMETER));
    return NTE_INVALID_PARAMETER;
  }
  uint32_t err = platform::open_machine_key(name, create, out);
  if (err == 0) return 0;
  int32_t status = err == platform::ERROR_FILE_NOT_FOUND ? NTE_BAD_KEYSET : hresult_from_win32(err);
  say("NCryptCreatePersistedKey failed", "NCryptCreatePersistedKey failed, NTSTATUS 0x%08x", static_cast<uint32_t>(status));
  return status;
}

namespace {

// A damaged cookie key would refuse every login cookie for good: the file is kept under another
// name (for a look later) and a new key made at the next open. Everything the old key protected
// (remembered logins, cookie-bound sessions) then reads as invalid, so users sign in again.
std::atomic<uint32_t>& cookie_key_reset_at() {
  static std::atomic<uint32_t> t{0};
  return t;
}

bool set_aside_damaged_cookie_key() {
  const std::string path = platform::keys_folder() + "\\kxcookies";
  for (int n = 0; n < 100; ++n) {
    const std::string target = path + (n ? "." + std::to_string(n) : std::string()) + ".damaged";
    if (platform::file_attributes(target) != platform::INVALID_FILE_ATTRIBUTES) continue;
    if (!platform::move_file_replace(path, target)) break;
    service_logger()->error(
        "the cookie key {} is damaged: kept as {}; a new key is made, so remembered logins and signed-in "
        "sessions end and every user signs in again",
        path, target);
    cookie_key_reset_at() = static_cast<uint32_t>(std::time(nullptr));
    return true;
  }
  service_logger()->error("the cookie key {} is damaged and could not be kept under another name - {}", path,
                          platform::win32_error_message(platform::last_error()));
  return false;
}

}  // namespace

uint32_t cookie_key_reset_time() { return cookie_key_reset_at().load(); }

bool with_cookie_key(rand_operation op, MemQ& in, MemQ& out) {
  struct cookie_key_state {
    std::mutex lock;
    std::unique_ptr<rand_key> key;
  };
  static cookie_key_state state;
  if (!op) return false;
  // The operation runs on a copy, outside the lock: every request of a cookie-bound session asks.
  rand_key key;
  {
    std::lock_guard<std::mutex> g(state.lock);
    // The file is the truth: a key from an earlier call is kept only while its file is the same,
    // unwritten file, so a key restored from elsewhere is picked up at the next call.
    if (state.key && !state.key->file_unchanged()) state.key.reset();
    if (!state.key && open_persisted_key(state.key, "kxcookies", op == &rand_encrypt) != 0) {
      if (platform::last_error() != platform::ERROR_INVALID_DATA || !set_aside_damaged_cookie_key()) return false;
      // The new key: what it is asked to decrypt was protected by the old one and fails as it should.
      if (open_persisted_key(state.key, "kxcookies", true) != 0) return false;
    }
    std::memcpy(key.data(), state.key->data(), rand_key::size);
  }
  if (op(in, out, key) != 0) {
    // Read again at the next call.
    std::lock_guard<std::mutex> g(state.lock);
    state.key.reset();
    return false;
  }
  return true;
}

namespace {

// The legacy container cannot be acquired here: CryptAcquireContext's "keyset does not exist".
constexpr uint32_t legacy_keyset_missing = 0x80090016u;
constexpr uint32_t legacy_chunk = 6400;

}  // namespace

bool decrypt_legacy_keys(MemQ& in, MemQ& /*out*/) {
  uint8_t len[4];
  if (!in.peek(len, 4, 0)) {
    service_logger()->error("DECRYPTOLD: initial check failed!");
    return false;
  }
  uint64_t n = get_le32(len);
  if (n > legacy_chunk || in.count() < n + 4) {
    log_error_printf2("DECRYPTOLD: buffer sizes failed, dwByteCount=%d pEncrypted->Length()=%d",
                      static_cast<uint32_t>(n), in.count());
    return false;
  }
  log_error_printf("DECRYPTOLD: CryptAcquireContext failed with 0x%08x", legacy_keyset_missing);
  return false;
}

bool decrypt_cookie_legacy(MemQ& in, MemQ& /*out*/) {
  uint8_t len[4];
  if (!in.peek(len, 4, 0)) return false;
  uint64_t n = get_le32(len);
  if (n > legacy_chunk || in.count() < n + 4) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "DECRYPT: low buffers size. dwByteCount=%d, pEncrypted->Length()=%d, bufsize=%d",
                  static_cast<int>(n), static_cast<int>(in.count()), static_cast<int>(legacy_chunk));
    client_log_error("DECRYPT: low buffers size.", buf);
    return false;
  }
  say("DECRYPT: CryptAcquireContext failed", "DECRYPT: CryptAcquireContext failed with 0x%08x", legacy_keyset_missing);
  return false;
}
