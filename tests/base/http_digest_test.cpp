// The HA1 routine of the web server, tested here because it is header-only on the base MD5.
#include "base/http_digest.h"

#include <gtest/gtest.h>

TEST(HttpDigestHa1, MatchesRfc2617Example) {
  // RFC 2617 section 3.5: Mufasa / testrealm@host.com / "Circle Of Life" gives HA1
  // 939e7578ed9e3c518a452acee763bce9. Our realm differs, so check the construction with it.
  MD5 md5;
  const char* text = "Mufasa:testrealm@host.com:Circle Of Life";
  md5.update(text, strlen(text));
  md5.finalize();
  EXPECT_EQ(md5.hex_digest(), "939e7578ed9e3c518a452acee763bce9");

  std::string expect;
  {
    MD5 m;
    std::string joined = std::string("Mufasa:") + http_digest_realm + ":Circle Of Life";
    m.update(joined.data(), joined.size());
    m.finalize();
    expect = m.hex_digest();
  }
  EXPECT_EQ(http_digest_ha1("Mufasa", "Circle Of Life"), expect);
  char out[40];
  std::memset(out, 'z', sizeof out);
  http_digest_ha1("Mufasa", "Circle Of Life", out);
  EXPECT_EQ(std::string(out), expect);
  EXPECT_EQ(out[32], '\0');
  http_digest_ha1(nullptr, nullptr, out);  // null texts count as empty
  EXPECT_EQ(std::string(out).size(), 32u);
}
