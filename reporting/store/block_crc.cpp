#include "reporting/store/block_crc.h"

#include <libdeflate.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rptstore {
namespace {

#if defined(__x86_64__)

// Folding constants of the bit-reflected polynomial 0xEDB88320: x^(d+32) and x^(d-32) mod P,
// reflected and shifted by one, for a fold over d bits (d = 1024: the next 128 bytes of the same
// lane; d = 128: the next 16 bytes).
constexpr uint64_t fold1024_lo = 0x1e88ef372, fold1024_hi = 0x14a7fe880;
constexpr uint64_t fold128_lo = 0x1751997d0, fold128_hi = 0x0ccaa009e;
constexpr size_t fold_bytes = 128;

#define KX_FOLD_TARGET [[gnu::target("avx2,pclmul,vpclmulqdq")]]

KX_FOLD_TARGET inline __m256i load32(const uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
// Each 16-byte lane of `a` moved forward over the distance `k` was made for, plus `next`.
KX_FOLD_TARGET inline __m256i fold(__m256i a, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00), _mm256_clmulepi64_epi128(a, k, 0x11)),
                          next);
}
KX_FOLD_TARGET inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

KX_FOLD_TARGET uint32_t crc32_folded(uint32_t crc, const uint8_t* p, size_t n) {
  // n >= 2 * fold_bytes. The register's start value goes into the first four bytes; the eight
  // 16-byte lanes are then folded forward 128 bytes at a time, so that at every step they are
  // congruent, modulo the polynomial, to all the bytes they have taken in.
  const __m256i k = _mm256_set_epi64x(fold1024_hi, fold1024_lo, fold1024_hi, fold1024_lo);
  __m256i a0 = _mm256_xor_si256(load32(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(~crc)));
  __m256i a1 = load32(p + 32), a2 = load32(p + 64), a3 = load32(p + 96);
  size_t at = fold_bytes;
  for (; n - at >= fold_bytes; at += fold_bytes) {
    a0 = fold(a0, k, load32(p + at));
    a1 = fold(a1, k, load32(p + at + 32));
    a2 = fold(a2, k, load32(p + at + 64));
    a3 = fold(a3, k, load32(p + at + 96));
  }
  // The eight lanes into one, in the bytes' order, 16 bytes at a time.
  const __m128i k16 = _mm_set_epi64x(fold128_hi, fold128_lo);
  __m128i x = _mm256_castsi256_si128(a0);
  x = fold16(x, k16, _mm256_extracti128_si256(a0, 1));
  x = fold16(x, k16, _mm256_castsi256_si128(a1));
  x = fold16(x, k16, _mm256_extracti128_si256(a1, 1));
  x = fold16(x, k16, _mm256_castsi256_si128(a2));
  x = fold16(x, k16, _mm256_extracti128_si256(a2, 1));
  x = fold16(x, k16, _mm256_castsi256_si128(a3));
  x = fold16(x, k16, _mm256_extracti128_si256(a3, 1));
  // The 16 bytes stand for everything before them: the CRC of them as a message of their own
  // (register starting at zero), then of the rest.
  uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  const uint32_t head = libdeflate_crc32(0xFFFFFFFFu, folded, sizeof folded);
  return libdeflate_crc32(head, p + at, n - at);
}

bool can_fold() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
                          __builtin_cpu_supports("vpclmulqdq");
  return yes;
}
#endif

}  // namespace

uint32_t block_crc32(uint32_t crc, const uint8_t* p, size_t n) {
#if defined(__x86_64__)
  if (n >= 2 * fold_bytes && can_fold()) return crc32_folded(crc, p, n);
#endif
  return libdeflate_crc32(crc, p, n);
}

}  // namespace rptstore
