// The event-log datagram: RFC 3164 priority, time stamp and tag.
#include "platform/event_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

TEST(EventLog, DatagramForm) {
  const char* saved = std::getenv("TZ");
  const std::string old = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 2024-03-05 07:08:09 UTC: the day of month is padded with a blank.
  const uint32_t t = 1709622489;
  const struct {
    uint16_t type;
    const char* pri;
  } cases[] = {{1, "<27>"}, {2, "<28>"}, {4, "<30>"}, {8, "<29>"}, {16, "<27>"}, {0, "<30>"}, {99, "<30>"}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::event_log_datagram(c.type, 0xC0000001, "text", t, 42),
              std::string(c.pri) + "Mar  5 07:08:09 KestrixSrv[42]: event 0xC0000001: text");
  EXPECT_EQ(platform::event_log_datagram(1, 0xA, "", t, 0), "<27>Mar  5 07:08:09 KestrixSrv: event 0x0000000A: ");
  EXPECT_EQ(platform::event_log_datagram(1, 1, std::string(70000, 'x'), t, 0).size(), 50u + 60000u);  // a long text is cut
  // Another program's event source names its datagrams.
  platform::event_log_set_source("KestrixRpt");
  EXPECT_EQ(platform::event_log_datagram(1, 0xC0000003, "", t, 7), "<27>Mar  5 07:08:09 KestrixRpt[7]: event 0xC0000003: ");
  platform::event_log_set_source("");
  EXPECT_EQ(platform::event_log_source(), "KestrixSrv");
  if (saved) ::setenv("TZ", old.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}
