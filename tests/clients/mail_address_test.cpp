#include <gtest/gtest.h>

#include <cstring>

#include "clients/mail_address.h"

namespace {

TEST(MailParseAddress, FindsTheBareAddressOfAMailboxText) {
  struct {
    const char* text;
    const char* address;  // null: no address
  } cases[] = {
      {"a@b.test", "a@b.test"},
      {"  a@b.test \t", "a@b.test"},
      {"Name <a@b.test>", "a@b.test"},
      {"<a@b.test>", "a@b.test"},
      {"<>", ""},
      {"\"Doe, John\" <j@d.test>", "j@d.test"},
      {"\"x <y>\" <j@d.test>", "j@d.test"},     // brackets inside quotes are text
      {"\"x\" j@d.test", "j@d.test"},
      {"\"a\\\"b\" j@d.test", "j@d.test"},      // an escaped quote does not close the quoted part
      {"a@b.test (Some Name)", "a@b.test"},
      {"a@b.test (x <y@z>)", "a@b.test"},       // brackets inside a comment are text
      {"a@b.test (unclosed", "a@b.test"},
      {"a>b <c@d.test>", "c@d.test"},           // the ">" that closes is the one after "<"
      {"Two words", nullptr},
      {"a@b.test c@d.test", nullptr},
      {"a@b.test, c@d.test", nullptr},
      {"<a@b.test", nullptr},
      {"Name a@b.test>", nullptr},
      {"\"unclosed a@b.test", nullptr},
      {"\"only quoted\"", nullptr},
      {"(only a comment)", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (auto& c : cases) {
    const char* start = nullptr;
    size_t length = 0;
    bool ok = mail_parse_address(c.text, &start, &length);
    EXPECT_EQ(ok, c.address != nullptr) << c.text;
    if (!ok || !c.address) continue;
    EXPECT_EQ(std::string(start, length), c.address) << c.text;
    // The answer lies inside the text.
    EXPECT_GE(start, c.text);
    EXPECT_LE(start + length, c.text + std::strlen(c.text));
  }
  EXPECT_FALSE(mail_parse_address(nullptr, nullptr, nullptr));
}

}  // namespace
