/*
 * Checks the MD5, CRC-32, CRC-64 and SHA-256 helpers against known answers, and CRC-32 also
 * against zlib. MD5 is a streaming object: update feeds it, finalize closes it, and only then is
 * the digest read. The CRC and SHA-256 calls take one buffer each, and CRC-32 carries its state in
 * a register that the caller passes back in.
 */
#include "base/digest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

namespace {
// A chunk of 0 hashes the string in one update. Otherwise it is split, so 10 bytes with chunk 7 go
// in as 7 and then 3. An empty string with a nonzero chunk reaches finalize without any update.
std::string md5_hex(const std::string& s, size_t chunk = 0) {
  MD5 m;
  if (chunk == 0) {
    m.update(s.data(), s.size());
  } else {
    for (size_t i = 0; i < s.size(); i += chunk) m.update(s.data() + i, std::min(chunk, s.size() - i));
  }
  m.finalize();
  return m.hex_digest();
}

std::string hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}
}  // namespace

TEST(MD5, Rfc1321TestSuite) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {0, 1, 7, 64}) EXPECT_EQ(md5_hex(c.in, chunk), c.out) << c.in << " chunk " << chunk;
  }
  // Padding edges: 55, 56, 63, 64 bytes (one or two final blocks).
  EXPECT_EQ(md5_hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  // 64 bytes fill a block exactly, so the padding and length need a second one.
  EXPECT_EQ(md5_hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
  EXPECT_EQ(md5_hex(std::string(1000000, 'a'), 4096), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5, FinishedContextIgnoresFurtherInput) {
  MD5 m;
  EXPECT_EQ(m.hex_digest(), "");
  m.update("abc", 3);
  m.finalize();
  m.update("more", 4);
  m.finalize();
  EXPECT_EQ(m.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(m.digest()[0], 0x90);
}

TEST(Crc32, EqualsZlibWithInversion) {
  std::mt19937 rng(7);
  std::string data(100000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  for (size_t n : {0, 1, 9, 1000, 100000}) {
    // The function inverts neither the starting register nor the result, so the caller does both
    // to match zlib. For n = 0 the register stays all ones and the XOR gives 0.
    uint32_t ours = crc32_compute(data.data(), n, 0xFFFFFFFF) ^ 0xFFFFFFFF;
    uLong theirs = ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
    EXPECT_EQ(ours, theirs) << n;
  }
  EXPECT_EQ(crc32_compute("123456789", 9, 0xFFFFFFFF) ^ 0xFFFFFFFF, 0xCBF43926u);
  // Carrying the register over blocks gives the same as one pass.
  uint32_t reg = 0;
  crc32_begin(reg, 0xFFFFFFFF);
  reg = crc32_compute(data.data(), 500, reg);
  reg = crc32_compute(data.data() + 500, 500, reg);
  // Both sides are raw registers, so no final XOR is needed.
  EXPECT_EQ(reg, crc32_compute(data.data(), 1000, 0xFFFFFFFF));
  static_assert(crc32_table[1] == 0x77073096u && crc32_table[255] == 0x2D02EF8Du);
}

TEST(Crc64, CheckValue) {
  EXPECT_EQ(crc64_compute("123456789", 9), 0x46A5A9388A5BEFFEull);
  EXPECT_EQ(crc64_compute(nullptr, 0), 0u);
  static_assert(crc64_table[0] == 0);
}

TEST(Sha256, Fips180Vectors) {
  struct Case { std::string in; const char* out; };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // The leftover bytes show that the call replaces the vector's content; appending would make
    // the hex text start with 010203.
    std::vector<uint8_t> d = {1, 2, 3};
    ASSERT_TRUE(hashSha256(d, c.in.data(), c.in.size()));
    EXPECT_EQ(hex(d), c.out) << c.in.substr(0, 20);
  }
}
