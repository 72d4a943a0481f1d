// CRAM-MD5 digest against RFC 2195's example, RFC 2202's HMAC-MD5 vectors and Python's hmac.
#include <gtest/gtest.h>

#include <string>

#include "clients/cram_md5.h"
#include "harness/daemon_fixture.h"

namespace {

std::string digest(const std::string& challenge, const std::string& key) {
  char out[33];
  cram_md5_digest(out, challenge.data(), challenge.size(), key.data(), key.size());
  return out;
}

TEST(cram_md5, PublishedVectors) {
  struct vector_case {
    const char* name;
    std::string key;
    std::string data;
    const char* expected;
  } cases[] = {
      {"RFC 2195", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>",
       "b913a602c7eda7a495b4e6e7334d3890"},
      {"RFC 2202 case 2", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {"RFC 2202 case 6, 80-byte key", std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"RFC 2202 case 7", std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data", "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto& k : cases) EXPECT_EQ(digest(k.data, k.key), k.expected) << k.name;
}

TEST(cram_md5, AgreesWithPythonHmacForEveryKeyLength) {
  const std::string challenge = "<12345.1700000000@mail.example.test>";
  std::string script = "import hmac, sys\nc = b'" + challenge + "'\nfor n in (0, 1, 63, 64, 65, 100, 300):\n"
                       "    k = bytes((i * 7 + 3) % 256 for i in range(n))\n"
                       "    print(hmac.new(k, c, 'md5').hexdigest())\n";
  std::string out = kx_test::run_capture({"/usr/bin/python3", "-c", script});
  std::string mine;
  for (int n : {0, 1, 63, 64, 65, 100, 300}) {
    std::string key;
    for (int i = 0; i < n; ++i) key += char((i * 7 + 3) % 256);
    mine += digest(challenge, key) + "\n";
  }
  EXPECT_EQ(mine, out);
}

TEST(cram_md5, AnswerText) {
  const std::string c = "<1896.697170952@postoffice.reston.mci.net>";
  const std::string d = " b913a602c7eda7a495b4e6e7334d3890";
  EXPECT_EQ(cram_md5_answer("tim", "tanstaaftanstaaf", nullptr, c.data(), c.size()), "tim" + d);
  EXPECT_EQ(cram_md5_answer("tim", "tanstaaftanstaaf", ".", c.data(), c.size()), "tim" + d);
  EXPECT_EQ(cram_md5_answer("tim", "tanstaaftanstaaf", "DOM", c.data(), c.size()), "DOM\\tim" + d);
  EXPECT_EQ(cram_md5_answer(nullptr, nullptr, nullptr, c.data(), c.size()).substr(0, 1), " ");
}

}  // namespace
