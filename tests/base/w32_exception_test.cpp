/*
 * Checks where w32_exception gets its text: a given message wins, otherwise ErrorMessage looks the
 * code up and stores the result, which what() returns from then on.
 */
#include "base/w32_exception.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <memory>

TEST(W32Exception, MessageIsAbsentUntilErrorMessageFillsIt) {
  kx::w32_exception none(5, static_cast<const char*>(nullptr));
  kx::w32_exception empty(5, std::string());
  EXPECT_FALSE(none.has_message());
  EXPECT_FALSE(empty.has_message());
  EXPECT_STREQ(none.what(), "");
  EXPECT_STREQ(none.ErrorMessage(), "Access is denied.");
  EXPECT_STREQ(none.what(), "Access is denied.");
  EXPECT_EQ(none.code(), 5u);

  kx::w32_exception given("service control: failed", 1060);
  EXPECT_STREQ(given.what(), "service control: failed");
  EXPECT_STREQ(given.ErrorMessage(), "service control: failed");
  EXPECT_EQ(given.code(), 1060u);
}

TEST(W32Exception, CodesWithoutTextGetTheFallbacks) {
  struct Case { uint32_t code; const char* text; };
  // A code with a zero low half is printed whole in hex; otherwise the low 16 bits appear in
  // decimal, 0xABCD being 43981.
  const Case cases[] = {
      {0x80040000u, "Unknown error 0x80040000"},
      {0x00120000u, "Unknown error 0x120000"},
      {0x8004ABCDu, "IDispatch error #43981"},
      {104, "IDispatch error #104"},
  };
  for (const Case& c : cases) {
    // The fallbacks apply only when the platform has no text for the code, so that is asserted
    // first.
    ASSERT_EQ(platform::win32_error_message(c.code), "") << c.code;
    kx::w32_exception e(c.code, static_cast<const char*>(nullptr));
    EXPECT_STREQ(e.ErrorMessage(), c.text);
  }
}

TEST(W32Exception, CopiesOwnTheirMessage) {
  auto original = std::make_unique<kx::w32_exception>(2, "prefix: ");
  kx::w32_exception copy(*original);
  // Destroying the original before reading the copy exposes a message that was merely shared.
  original.reset();
  EXPECT_STREQ(copy.what(), "prefix: ");
  try {
    kx::w32_exception temp(3, static_cast<const char*>(nullptr));
    throw kx::w32_exception(temp.code(), std::string("open: ") + temp.ErrorMessage());
  } catch (const kx::w32_exception& e) {
    EXPECT_STREQ(e.what(), "open: The system cannot find the path specified.");
    EXPECT_EQ(e.code(), 3u);
  }
}
