// The NTLMSSP messages the single sign-on reads: the message type of bare and SPNEGO-wrapped tokens,
// and the account of authenticate messages, with fields that lie outside the token.
#include "web/pages/login/ntlm_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

void put32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A field record (length, room, offset) at `at` pointing to `data` appended to the message.
void put_field(bytes& b, size_t at, const bytes& data) {
  b[at] = uint8_t(data.size());
  b[at + 1] = uint8_t(data.size() >> 8);
  b[at + 2] = b[at];
  b[at + 3] = b[at + 1];
  put32(b, at + 4, uint32_t(b.size()));
  b.insert(b.end(), data.begin(), data.end());
}

bytes text(const std::string& s, bool unicode) {
  bytes out;
  for (unsigned char c : s) {
    out.push_back(c);
    if (unicode) out.push_back(0);
  }
  return out;
}

bytes message(uint32_t type) {
  bytes b(64, 0);
  const char sig[] = "NTLMSSP";
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(sig[i]);
  put32(b, 8, type);
  return b;
}

bytes authenticate(const std::string& domain, const std::string& user, bool unicode) {
  bytes b = message(3);
  put32(b, 60, unicode ? 0x00088205u : 0x00088206u);
  put_field(b, 28, text(domain, unicode));
  put_field(b, 36, text(user, unicode));
  return b;
}

bytes wrapped(const bytes& inner) {
  static constexpr unsigned char head[] = {0xa1, 0x82, 0x01, 0x00, 0x30, 0x81, 0xfc, 0xa2, 0x81, 0xf9, 0x04, 0x81, 0xf6};
  bytes b(sizeof head + inner.size());
  std::copy(std::begin(head), std::end(head), b.begin());
  std::copy(inner.begin(), inner.end(), b.begin() + sizeof head);
  return b;
}

}  // namespace

TEST(NtlmMessage, TypesAndAccounts) {
  bytes far = authenticate("KXTEST", "carol", true);
  put32(far, 40, 0x7ffffff0);  // the user field's offset beyond the token
  bytes long_field = authenticate("", "carol", false);
  long_field[36] = 0xff;  // the user field's length beyond the token
  bytes short_message = authenticate("KXTEST", "carol", true);
  short_message.resize(40);
  bytes surrogate = authenticate("", "", true);
  put_field(surrogate, 36, {0x3d, 0xd8, 0x00, 0xde, 'x', 0});  // U+1F600 then "x"
  const struct {
    const char* name;
    bytes token;
    int type;
    std::string account;
  } cases[] = {
      {"negotiate", message(1), 1, ""},
      {"challenge", message(2), 2, ""},
      {"unicode with domain", authenticate("KXTEST", "carol", true), 3, "KXTEST\\carol"},
      {"OEM without domain", authenticate("", "carol", false), 3, "carol"},
      {"inside SPNEGO", wrapped(authenticate("CORP", "bob", true)), 3, "CORP\\bob"},
      {"surrogate pair", surrogate, 3, "\xF0\x9F\x98\x80x"},
      {"no user", authenticate("KXTEST", "", true), 3, ""},
      {"offset outside", far, 3, ""},
      {"length outside", long_field, 3, ""},
      {"cut short", short_message, 3, ""},
      {"unknown type", message(7), 0, ""},
      {"no signature", bytes(80, 'N'), 0, ""},
      {"signature only", bytes{'N', 'T', 'L', 'M', 'S', 'S', 'P', 0}, 0, ""},
      {"empty", bytes{}, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ntlm_message_type(c.token.data(), c.token.size()), c.type) << c.name;
    EXPECT_EQ(ntlm_authenticate_account(c.token.data(), c.token.size()), c.account) << c.name;
  }
  EXPECT_EQ(ntlm_message_type(nullptr, 0), 0);
}

TEST(NtlmMessage, MessagesWithoutVersionGetIt) {
  bytes curl = message(1);
  curl.resize(32);
  put32(curl, 12, 0x00088206);
  bytes padded = curl;
  EXPECT_EQ(ntlm_with_version(padded, padded.size()), 40u);
  ASSERT_GE(padded.size(), 40u);
  EXPECT_TRUE(std::equal(curl.begin(), curl.end(), padded.begin()));
  EXPECT_TRUE(std::all_of(padded.begin() + 32, padded.begin() + 40, [](unsigned char c) { return c == 0; }));
  // An authenticate message whose data follows its head gets room for version and MIC there.
  bytes auth = authenticate("KXTEST", "carol", true);
  const size_t was = auth.size();
  EXPECT_EQ(ntlm_with_version(auth, auth.size()), was + 24);
  ASSERT_EQ(auth.size(), was + 24);
  EXPECT_EQ(auth[32] | auth[33] << 8, 88);  // the domain now starts after the 24 zero bytes
  EXPECT_TRUE(std::all_of(auth.begin() + 64, auth.begin() + 88, [](unsigned char c) { return c == 0; }));
  EXPECT_EQ(ntlm_authenticate_account(auth.data(), auth.size()), "KXTEST\\carol");
  // Messages that have it, other messages and other tokens stay as they are.
  for (bytes keep : {message(1), auth, bytes(20, 'x'), wrapped(curl)}) {
    const bytes before = keep;
    EXPECT_EQ(ntlm_with_version(keep, keep.size()), before.size());
    EXPECT_EQ(keep, before);
  }
}
