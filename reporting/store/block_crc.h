// The standard CRC-32 (as zlib's crc32 and libdeflate_crc32 give it) of the inflated blocks.
// Blocks are checked right after their inflate, a few KiB each, half a gigabyte in a month report:
// on cores with 256-bit carry-less multiplies the bytes are folded 128 at a time in eight
// independent 16-byte lanes (about half the time libdeflate 1.14's CRC-32 takes on such cores);
// elsewhere, and for the last bytes after the folds, libdeflate computes it. Same result either way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rptstore {

// The CRC-32 of `n` bytes at `p` continuing `crc` (0 to start), as libdeflate_crc32(crc, p, n).
uint32_t block_crc32(uint32_t crc, const uint8_t* p, size_t n);

}  // namespace rptstore
