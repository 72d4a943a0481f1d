// Digests and checksums: MD5 (RFC 1321), CRC-32 (reflected 0xEDB88320), CRC-64 (reflected
// 0xD800000000000000) and SHA-256.
//
// The CRC tables are built at compile time, so every thread may use them at once. An MD5 context is a
// plain value owned by its user and not shared between threads. The CRC functions give the raw
// register: callers choose the initial value and any final inversion (zlib's crc32 of d equals
// crc32_compute(d, n, 0xFFFFFFFF) ^ 0xFFFFFFFF).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace digest_detail {
constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint64_t, 256> make_crc64_table() {
  std::array<uint64_t, 256> t{};
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xD800000000000000ull ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
}  // namespace digest_detail

inline constexpr std::array<uint32_t, 256> crc32_table = digest_detail::make_crc32_table();
inline constexpr std::array<uint64_t, 256> crc64_table = digest_detail::make_crc64_table();

// One byte through the CRC-32 register.
constexpr uint32_t crc32_step(uint32_t reg, uint8_t b) noexcept { return (reg >> 8) ^ crc32_table[(reg ^ b) & 0xFF]; }

// Stores the initial register value in `state` and answers it (the table needs no filling here).
inline uint32_t crc32_begin(uint32_t& state, uint32_t initial) noexcept { return state = initial; }

// The CRC-32 register after all bytes, starting from `initial`; no final inversion.
uint32_t crc32_compute(const void* bytes, size_t length, uint32_t initial) noexcept;

// The CRC-64 register, starting at 0, after all bytes; no final inversion.
uint64_t crc64_compute(const void* bytes, size_t length) noexcept;

// MD5 message digest. update after finalize is ignored; finalize twice is ignored.
class MD5 {
 public:
  MD5() noexcept = default;
  void update(const void* bytes, size_t length) noexcept;
  void finalize() noexcept;
  bool finished() const noexcept { return finished_; }
  // The 16 digest bytes (zero before finalize).
  const std::array<uint8_t, 16>& digest() const noexcept { return digest_; }
  // 32 lower-case hex digits; the empty text before finalize.
  std::string hex_digest() const;

 private:
  void transform(const uint8_t block[64]) noexcept;

  uint32_t state_[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  uint64_t bits_ = 0;
  uint8_t buffer_[64] = {};
  std::array<uint8_t, 16> digest_{};
  bool finished_ = false;
};

// SHA-256 of the bytes into `digest` (replacing what it held; 32 bytes). On failure the error is
// logged through the service logger, `digest` is left empty and the answer is false.
bool hashSha256(std::vector<uint8_t>& digest, const void* bytes, size_t length);
