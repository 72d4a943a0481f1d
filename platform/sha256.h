// SHA-256 through OpenSSL's EVP interface (in place of the Windows CNG primitives).
// Thread-safe: each thread hashes with a context of its own, kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr size_t sha256_length = 32;

// Writes the 32-byte digest of the bytes to `out`. On failure answers false and, when `err` is given,
// stores OpenSSL's error code (non-zero) there.
bool sha256(const void* bytes, size_t length, uint8_t* out, unsigned long* err = nullptr) noexcept;

}  // namespace platform
