/*
 * Checks which HRESULT an ODBC diagnostic record gives, how text survives the way between UTF-8
 * and UTF-16, and how a statement fails when its connection was never opened. The first two tests
 * feed literal inputs to plain conversion functions; the last one reads the failure back through
 * the statement's own diagnostics.
 */
#include "platform/odbc.h"

#include <gtest/gtest.h>

#include <string>

TEST(Odbc, FirstRecordGivesTheHresult) {
  struct Case {
    const char* state;
    int32_t native;
    const char16_t* message;
    int32_t hr;
  };
  // The state alone does not settle the result: 08001 is a logon failure when the message speaks
  // of a password but a plain failure for a refused connection, and 42000 splits the same way
  // between the rows with native codes 229 and 102.
  const Case cases[] = {
      {"28000", 0, u"Login failed for user 'sa'.", platform::ODBC_E_LOGON},
      {"28P01", 0, u"", platform::ODBC_E_LOGON},
      {"08001", 101, u"connection to server at \"127.0.0.1\" failed: FATAL:  password authentication failed for user",
       platform::ODBC_E_LOGON},
      {"08001", 101, u"fe_sendauth: no password supplied", platform::ODBC_E_LOGON},
      {"08001", 101, u"Connection refused", platform::ODBC_E_FAIL},
      {"42501", 7, u"permission denied for table secret", platform::ODBC_E_PERMISSION},
      {"42000", 229, u"The SELECT permission was denied on the object", platform::ODBC_E_PERMISSION},
      {"42000", 102, u"Incorrect syntax near 'x'.", platform::ODBC_E_FAIL},
      {"HYT00", 0, u"Timeout expired", platform::ODBC_E_TIMEOUT},
      {"57014", 1, u"ERROR: canceling statement due to statement timeout", platform::ODBC_E_TIMEOUT},
      {"HY000", 1, u"no such table: x", platform::ODBC_E_FAIL},
      {"", 0, u"", platform::ODBC_E_FAIL},
  };
  for (const Case& c : cases) {
    platform::odbc_diag d{c.state, c.native, c.message};
    EXPECT_EQ(platform::odbc_hresult(d), c.hr) << c.state << " " << c.native;
  }
}

TEST(Odbc, WideTextsRoundTrip) {
  for (const char* s : {"", "plain", "Grüße", "日本語", "😀 𝄞", "a\x01z"})
    EXPECT_EQ(platform::odbc_narrow(platform::odbc_widen(s)), s) << s;
  // Invalid UTF-8 is taken as Latin-1; a lone surrogate becomes U+FFFD.
  EXPECT_EQ(platform::odbc_widen("\xff\xc3"), u"\u00ff\u00c3");
  // These three bytes would encode the surrogate U+D800, which UTF-8 forbids, so each byte becomes
  // a character of its own.
  EXPECT_EQ(platform::odbc_widen("\xed\xa0\x80"), u"\u00ed\u00a0\u0080");
  EXPECT_EQ(platform::odbc_narrow(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(Odbc, StatementOfAClosedConnectionFails) {
  platform::odbc_connection c;
  EXPECT_FALSE(c.connected());
  platform::odbc_statement s(c);
  EXPECT_FALSE(s.execute(u"select 1", 30));
  ASSERT_FALSE(s.diagnostics().empty());
  // 08003 is the standard SQLSTATE for a connection that does not exist.
  EXPECT_EQ(s.diagnostics()[0].state, "08003");
  EXPECT_EQ(s.fetch(), -1);
}
