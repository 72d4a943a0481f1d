/*
 * Exercises the scrambling of queues, the block encryption under persisted keys, the older
 * decryption calls and the owned secret text. The fixture gives each of its tests a new temporary
 * keys folder with one key opened in it, so the cookie key starts out absent. Encryption empties
 * one MemQ into another as a form of four length bytes and whole 1024-byte blocks, and decryption
 * takes such a form off the front of its queue. The keys folder is set for the whole process, so
 * each test has to set it and put it back.
 */
#include "base/secret.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Byte i is (i * 131 + 7) mod 256, which starts 7, 138, 13, 144. The run repeats after 256 bytes,
// so full 1024-byte blocks of it are equal to each other.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

class SecretKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kx_secret_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    platform::set_keys_folder(root_ + "\\keys");
    // The folder is new, so this open can succeed only by making the key; for a key that is
    // absent, false in place of true gives NTE_BAD_KEYSET.
    ASSERT_EQ(open_persisted_key(key_, "kxcredentials", true), 0);
  }
  void TearDown() override {
    // Comes before the removal, so that nothing later in the process looks for keys in a deleted
    // folder.
    platform::set_keys_folder(".\\keys");
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  std::unique_ptr<rand_key> key_;
};

}  // namespace

TEST(MemqScramble, RestoresWithTheSameKeyAndDependsOnPositionOnly) {
  MemQ empty;
  EXPECT_TRUE(memq_scramble(empty, 42));
  EXPECT_EQ(empty.count(), 0u);

  std::string plain = pattern(5000);
  MemQ a;
  a.append(plain);
  ASSERT_TRUE(memq_scramble(a, 0x0123456789abcdefull));
  std::string once = a.to_string();
  EXPECT_EQ(once.size(), plain.size());
  EXPECT_NE(once, plain);
  // Scrambling is its own inverse: a second pass with the same key brings the plain bytes back.
  ASSERT_TRUE(memq_scramble(a, 0x0123456789abcdefull));
  EXPECT_EQ(a.to_string(), plain);

  // Another block layout gives the same bytes: the stream follows the byte position.
  MemQ small(200);
  small.append(plain);
  ASSERT_TRUE(memq_scramble(small, 0x0123456789abcdefull));
  EXPECT_EQ(small.to_string(), once);

  MemQ other;
  other.append(plain);
  // This key differs from the first in its lowest bit only, and that must already change the
  // output.
  memq_scramble(other, 0x0123456789abcdeeull);
  EXPECT_NE(other.to_string(), once);
}

TEST_F(SecretKeys, EncryptedFormSizesAndRoundTrips) {
  // The total is 4 plus the plain size rounded up to whole blocks, with one block at least: 0 and
  // 1 both give 1024, 1025 gives 2048, 5000 gives 5120.
  struct Case { size_t plain; uint32_t total; };
  for (Case c : {Case{0, 4 + 1024}, Case{1, 4 + 1024}, Case{1024, 4 + 1024}, Case{1025, 4 + 2048},
                 Case{5000, 4 + 5 * 1024}}) {
    std::string plain = pattern(c.plain);
    MemQ in, enc, out;
    in.append(plain);
    ASSERT_EQ(rand_encrypt(in, enc, *key_), 0);
    EXPECT_EQ(in.count(), 0u);
    ASSERT_EQ(enc.count(), c.total) << c.plain;
    uint8_t len[4];
    ASSERT_TRUE(enc.peek(len, 4, 0));
    // The length is little-endian and counts the plain bytes without padding, since decryption has
    // to know where to cut: 1025 is stored as 01 04 00 00.
    EXPECT_EQ(len[0] | len[1] << 8 | len[2] << 16 | len[3] << 24, static_cast<int>(c.plain));
    enc.append("tail");
    ASSERT_EQ(rand_decrypt(enc, out, *key_), 0);
    EXPECT_EQ(out.to_string(), plain);
    EXPECT_EQ(enc.to_string(), "tail");  // bytes behind the form stay
  }
}

TEST_F(SecretKeys, EachBlockIsXtsWithItsNumberAsTweak) {
  std::string plain = pattern(1500);
  MemQ in, enc;
  in.append(plain);
  ASSERT_EQ(rand_encrypt(in, enc, *key_), 0);
  std::string form = enc.to_string();
  // The last block is filled up with zeros before encryption; 1500 bytes leave 548 to fill.
  std::string padded = plain + std::string(2048 - plain.size(), '\0');
  for (int block = 0; block < 2; ++block) {
    std::string expect(1024, '\0');
    // The expected block comes straight from the cipher, with 0 or 1 as the tweak. The length
    // field stays outside the encryption, hence the 4 in the offset below.
    ASSERT_TRUE(platform::xts_crypt(key_->data(), block, reinterpret_cast<const uint8_t*>(padded.data()) + 1024 * block,
                                    reinterpret_cast<uint8_t*>(expect.data()), 1024, true));
    EXPECT_EQ(form.substr(4 + 1024 * block, 1024), expect) << block;
  }
}

TEST_F(SecretKeys, ShortFormsFailWithoutDecrypting) {
  MemQ enc, out;
  uint8_t hdr[4] = {0x10, 0, 0, 0};  // declares 16 bytes, carries none
  enc.append(hdr, 4);
  EXPECT_EQ(rand_decrypt(enc, out, *key_), SEC_E_DECRYPT_FAILURE);
  EXPECT_EQ(enc.count(), 4u);  // nothing consumed
  enc.append(std::string(500, 'x'));  // enough for L, not a whole block
  EXPECT_EQ(rand_decrypt(enc, out, *key_), SEC_E_DECRYPT_FAILURE);
  EXPECT_EQ(out.count(), 0u);
  MemQ tiny;
  tiny.append("ab");
  EXPECT_EQ(rand_decrypt(tiny, out, *key_), SEC_E_DECRYPT_FAILURE);
  // In 32 bits 0xFFFFFFFF + 4 is 3, which would pass a check against the 2052 bytes that are
  // there.
  uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // L + 4 must not wrap around
  MemQ big;
  big.append(huge, 4);
  big.append(std::string(2048, 'x'));
  EXPECT_EQ(rand_decrypt(big, out, *key_), SEC_E_DECRYPT_FAILURE);
}

TEST_F(SecretKeys, PersistedKeysOpenAndCookieKeyIsMadeOnlyForEncryption) {
  std::unique_ptr<rand_key> k;
  EXPECT_EQ(open_persisted_key(k, "kxcookies", false), NTE_BAD_KEYSET);
  EXPECT_EQ(k, nullptr);

  MemQ in, out;
  in.append(std::string(1028, 'z'));
  // Without a key file decryption fails and leaves none behind; the encryption below is what makes
  // it.
  EXPECT_FALSE(with_cookie_key(&rand_decrypt, in, out));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/keys/kxcookies"));

  MemQ plain, enc, back;
  plain.append("session cookie");
  ASSERT_TRUE(with_cookie_key(&rand_encrypt, plain, enc));
  EXPECT_TRUE(std::filesystem::exists(root_ + "/keys/kxcookies"));
  ASSERT_TRUE(with_cookie_key(&rand_decrypt, enc, back));
  EXPECT_EQ(back.to_string(), "session cookie");

  // The cookie key is not the credentials key. Long enough that the other key's bytes cannot come
  // out the same by chance (one byte did once in 256 runs).
  const std::string secret = "a credential's password, 32 byte";
  MemQ p2, e2, b2;
  p2.append(secret);
  ASSERT_EQ(rand_encrypt(p2, e2, *key_), 0);
  // The length can be read without any key, so a whole form decrypts to 32 bytes here too. The
  // result true says that the form was complete, not that the key was the right one.
  EXPECT_TRUE(with_cookie_key(&rand_decrypt, e2, b2));  // decrypts, to other bytes
  EXPECT_NE(b2.to_string(), secret);
}

TEST(LegacyForms, AnswerFalseAndAppendNothing) {
  MemQ in, out;
  uint8_t hdr[4] = {0, 0, 0, 0};
  in.append(hdr, 4);
  in.append("ciphertext");
  EXPECT_FALSE(decrypt_legacy_keys(in, out));
  EXPECT_FALSE(decrypt_cookie_legacy(in, out));
  EXPECT_EQ(out.count(), 0u);
  MemQ shortq;
  shortq.append("ab");
  EXPECT_FALSE(decrypt_legacy_keys(shortq, out));
  EXPECT_FALSE(decrypt_cookie_legacy(shortq, out));
}

TEST(SecretText, OwnsAZeroTerminatedCopyAndMoves) {
  // The text has a zero inside, so its size must be given; read as a C string it would end after
  // two bytes.
  secret_text a("pa\0ss", 5);
  EXPECT_EQ(a.size(), 5u);
  EXPECT_EQ(a.c_str()[5], '\0');
  secret_text b = std::move(a);
  EXPECT_FALSE(a.held());
  EXPECT_EQ(b.view(), std::string_view("pa\0ss", 5));
  b.clear();
  EXPECT_FALSE(b.held());
  // A cleared text still hands out an empty string, so c_str() can be read without asking held()
  // first.
  EXPECT_STREQ(b.c_str(), "");
  char buf[4] = {'a', 'b', 'c', 'd'};
  secret_fill_ff(buf, 3);
  // Plain char may be signed, and 0xFF would then compare as -1; buf[3] shows that the fill stops
  // at the count.
  EXPECT_EQ(static_cast<unsigned char>(buf[2]), 0xFF);
  EXPECT_EQ(buf[3], 'd');
}

TEST_F(SecretKeys, ADamagedCookieKeyIsKeptAsideAndANewOneMade) {
  MemQ plain, enc;
  plain.append("session cookie");
  ASSERT_TRUE(with_cookie_key(&rand_encrypt, plain, enc));
  const std::string key = root_ + "/keys/kxcookies";
  // Cut short: no key file of 64 bytes any more.
  std::filesystem::resize_file(key, 10);
  // Read now, because the next call moves the file away.
  const std::string damaged_bytes = [&] {
    std::ifstream f(key, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }();
  // Reading with it: the damaged file goes aside, a new key is made, and the old cookie reads as
  // invalid (it was made with the old key).
  MemQ back;
  EXPECT_TRUE(with_cookie_key(&rand_decrypt, enc, back));
  EXPECT_NE(back.to_string(), "session cookie");
  ASSERT_TRUE(std::filesystem::exists(key + ".damaged"));
  EXPECT_EQ(std::filesystem::file_size(key + ".damaged"), 10u);
  EXPECT_EQ(std::filesystem::file_size(key), 64u);
  // New cookies work with the new key; a second damage keeps both damaged files.
  MemQ p2, e2, b2;
  p2.append("again");
  ASSERT_TRUE(with_cookie_key(&rand_encrypt, p2, e2));
  ASSERT_TRUE(with_cookie_key(&rand_decrypt, e2, b2));
  EXPECT_EQ(b2.to_string(), "again");
  std::filesystem::resize_file(key, 0);
  MemQ p3, e3;
  p3.append("third");
  EXPECT_TRUE(with_cookie_key(&rand_encrypt, p3, e3));
  // The name with plain ".damaged" is taken by the first file, so the second gets a number and
  // overwrites nothing.
  EXPECT_TRUE(std::filesystem::exists(key + ".1.damaged"));
  EXPECT_EQ(damaged_bytes.size(), 10u);
}
