#include "base/digest.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "base/logger.h"
#include "platform/sha256.h"

uint32_t crc32_compute(const void* bytes, size_t length, uint32_t initial) noexcept {
  // zlib's CRC-32 is the same register, inverted before and after; it folds many bytes per step.
  if (length == 0) return initial;
  return static_cast<uint32_t>(::crc32_z(initial ^ 0xFFFFFFFFu, static_cast<const Bytef*>(bytes), length)) ^
         0xFFFFFFFFu;
}

uint64_t crc64_compute(const void* bytes, size_t length) noexcept {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint64_t reg = 0;
  for (size_t i = 0; i < length; ++i) reg = (reg >> 8) ^ crc64_table[(reg ^ p[i]) & 0xFF];
  return reg;
}

namespace {
constexpr uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                       14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
}  // namespace

void MD5::transform(const uint8_t block[64]) noexcept {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t{block[i * 4]} | uint32_t{block[i * 4 + 1]} << 8 | uint32_t{block[i * 4 + 2]} << 16 |
           uint32_t{block[i * 4 + 3]} << 24;
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + K[i] + m[g], S[i]);
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void MD5::update(const void* bytes, size_t length) noexcept {
  if (finished_ || length == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t have = (bits_ >> 3) & 63;
  bits_ += uint64_t{length} << 3;
  if (have) {
    size_t m = 64 - have < length ? 64 - have : length;
    std::memcpy(buffer_ + have, p, m);
    p += m;
    length -= m;
    if (have + m < 64) return;
    transform(buffer_);
  }
  for (; length >= 64; p += 64, length -= 64) transform(p);
  std::memcpy(buffer_, p, length);
}

void MD5::finalize() noexcept {
  if (finished_) return;
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits_ >> (8 * i));
  size_t have = (bits_ >> 3) & 63;
  static const uint8_t pad[64] = {0x80};
  uint64_t bits = bits_;
  update(pad, have < 56 ? 56 - have : 120 - have);
  update(len, 8);
  bits_ = bits;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest_[i * 4 + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
  finished_ = true;
}

std::string MD5::hex_digest() const {
  if (!finished_) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string s(32, '\0');
  for (int i = 0; i < 16; ++i) {
    s[i * 2] = hex[digest_[i] >> 4];
    s[i * 2 + 1] = hex[digest_[i] & 15];
  }
  return s;
}

bool hashSha256(std::vector<uint8_t>& digest, const void* bytes, size_t length) {
  digest.assign(platform::sha256_length, 0);
  unsigned long err = 0;
  if (platform::sha256(bytes, length, digest.data(), &err)) return true;
  digest.clear();
  char text[64];
  std::snprintf(text, sizeof text, "hashSha256: NTSTATUS: 0x%08x", static_cast<unsigned>(err));
  service_logger()->error("{}", text);
  return false;
}
