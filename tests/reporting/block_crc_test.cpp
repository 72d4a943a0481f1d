#include "reporting/store/block_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

// The folded CRC-32 against zlib's: every length around the fold's steps (below two folds libdeflate
// alone, then 128-byte folds with tails of every size), unaligned starts, a register carried over
// from earlier bytes, and one message taken in two calls.
TEST(BlockCrc, IsZlibsCrc32) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(6000);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  const auto zlib_crc = [](uint32_t crc, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
  };
  for (size_t n = 0; n <= 1100; ++n)
    for (size_t offset : {0, 1, 13}) {
      SCOPED_TRACE(testing::Message() << n << " bytes from " << offset);
      const uint8_t* p = bytes.data() + offset;
      EXPECT_EQ(rptstore::block_crc32(0, p, n), zlib_crc(0, p, n));
      EXPECT_EQ(rptstore::block_crc32(0x8F3A61C2u, p, n), zlib_crc(0x8F3A61C2u, p, n));
    }
  for (size_t split : {0, 100, 256, 3001, 5999}) {
    SCOPED_TRACE(split);
    const uint32_t first = rptstore::block_crc32(0, bytes.data(), split);
    EXPECT_EQ(rptstore::block_crc32(first, bytes.data() + split, bytes.size() - split),
              zlib_crc(0, bytes.data(), bytes.size()));
  }
  // All zeros and all ones, where a lane's constant or its order would show at once.
  for (uint8_t fill : {uint8_t{0}, uint8_t{0xFF}}) {
    const std::vector<uint8_t> same(4096, fill);
    EXPECT_EQ(rptstore::block_crc32(0, same.data(), same.size()), zlib_crc(0, same.data(), same.size()));
  }
}
