#include "config/result_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

TEST(ResultText, KnownCodesKeepTheirWording) {
  struct known {
    int32_t code;
    const char* text;
  };
  // Odd wording and punctuation are the system's own and are kept.
  const known cases[] = {
      {-1, "This object is not ready for execution"},
      {0, "The specified address to the connection based service is unavailable."},
      {22, "The file is 0 bytes in size or has been deleted. This state is normally ignored unless the \"Trigger on Zero\" option is enabled."},
      {50, "The IP address and port combination does not indicate an Kestrix installation."},
      {64, "The monitor has been configured to trigger a successful state if the present amount of rows in the database is \"more than\" the specified value."},
      {79, "The free space on the hard drive is greater than the specified value. This has a resulted in a successful state."},
      {87, "The server being monitored has returned a redirection to a secure HTTP server. This type of monitor does not support the HTTPS protocol."},
      {101, "Configuration information for this item is missing some required fields"},
      {133, "The specified security profile does not exist or is no longer invalid"},
      {146, "The Credential is obsolete"},
      {148, "The Credential does not have an account attribute set"},
      {173, "The specified group has at least one member of down"},
      {229, "The response from the remote device indicates that the fan status is currently not 'ok'."},
      {237, "The monitored directory's combined file size on disk (cluster allocation) does not fall within the expected range.-"},
      {251, "The threshold rate of the Replication Receive Queue Size counter has been exceeded."},
      {300, "The outbound alert message was missing or invalid"},
      {323, "Overdue Prevent Maint"},
      {330, "SSL Certificate will expire soon (number of days less than threshold)"},
      {339, "QMI Query failed due to internal error."},
      {345, "The threshold rate of the VSphere monitor has been exceeded."},
  };
  for (const known& k : cases) EXPECT_STREQ(monitor_result_text(k.code), k.text) << k.code;
}

TEST(ResultText, CodesOutsideTheBlocksAreUnknown) {
  for (int32_t code : {-2, 88, 100, 147, 252, 299, 324, 329, 346, 1000, INT_MIN, INT_MAX})
    EXPECT_STREQ(monitor_result_text(code), "unknown error") << code;
}

TEST(ResultText, EveryCodeOfTheBlocksHasAText) {
  int with_text = 0;
  for (int32_t code = -100; code < 1000; ++code) {
    const char* t = monitor_result_text(code);
    ASSERT_NE(t, nullptr);
    const bool in_block = (code >= -1 && code <= 87) || (code >= 101 && code <= 251 && code != 147) ||
                          (code >= 300 && code <= 323) || (code >= 330 && code <= 345);
    EXPECT_EQ(std::strcmp(t, "unknown error") != 0, in_block) << code;
    with_text += in_block;
  }
  EXPECT_EQ(with_text, 279);
}
