// The mail date against Python's email.utils.formatdate, with TZ set per case for both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/timezone.h"
#include "clients/mail_date.h"
#include "harness/daemon_fixture.h"

namespace {

class MailFormatDate : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) saved_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
  }
  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(MailFormatDate, MatchesPythonInEveryZone) {
  if (!kx_test::have_program("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  const uint32_t times[] = {1781000000u /* June 2026 */, 1797360577u /* December 2026 */, 946684800u /* 2000 */};
  std::string args;
  for (uint32_t t : times) args += " " + std::to_string(t);
  for (const char* tz : {"UTC", "Europe/Helsinki", "America/New_York", "Asia/Kolkata", "America/St_Johns",
                         "Australia/Adelaide", "Asia/Tokyo", "Europe/London"}) {
    SCOPED_TRACE(tz);
    setenv("TZ", tz, 1);
    std::string out = kx_test::run_capture(
        {"/usr/bin/python3", "-c",
         "import sys, email.utils\nfor t in sys.argv[1:]: print(email.utils.formatdate(int(t), localtime=True))",
         std::to_string(times[0]), std::to_string(times[1]), std::to_string(times[2])});
    std::istringstream in(out);
    for (uint32_t t : times) {
      std::string expected;
      std::getline(in, expected);
      int zone = tz_detect_zone(std::getenv("TZ"), "/etc/localtime", "/usr/share/zoneinfo", t);
      char buffer[mail_date_size];
      ASSERT_TRUE(mail_format_date_in(buffer, t, zone));
      EXPECT_EQ(std::string(buffer), expected) << t;
    }
  }
}

TEST_F(MailFormatDate, EdgesOfTheRange) {
  int utc = tz_detect_zone("UTC", "/etc/localtime", "/usr/share/zoneinfo", 1781000000u);
  int east2 = tz_detect_zone("Africa/Cairo", "/etc/localtime", "/usr/share/zoneinfo", 1797360577u);
  int west5 = tz_detect_zone("America/New_York", "/etc/localtime", "/usr/share/zoneinfo", 1797360577u);
  char buffer[mail_date_size] = "stale";
  EXPECT_FALSE(mail_format_date_in(nullptr, 1781000000u, utc));
  // At or before the epoch in local time: false and an empty buffer.
  EXPECT_FALSE(mail_format_date_in(buffer, 0, utc));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(mail_format_date_in(buffer, 3600, west5));
  EXPECT_STREQ(buffer, "");
  // East of Greenwich the first hours after the epoch are after it locally too; before the zone
  // table's years the offset of its first year stands.
  ASSERT_TRUE(mail_format_date_in(buffer, 3600, east2));
  EXPECT_STREQ(buffer, "Thu, 01 Jan 1970 03:00:00 +0200");
  ASSERT_TRUE(mail_format_date_in(buffer, 1797360577u, utc));
  EXPECT_STREQ(buffer, "Tue, 15 Dec 2026 18:49:37 +0000");
  // The machine's own zone: some date, ending in an offset.
  ASSERT_TRUE(mail_format_date(buffer, 1797360577u));
  EXPECT_EQ(std::strlen(buffer), 31u) << buffer;
}

}  // namespace

// The one writer of the form for mails and the templates' dates, against Python's reading of what it
// wrote: the same instant at the offset given, the zero offset "+0000" for a mail and "-0000" (no
// zone told) where the caller asks for it, and nothing for times the form cannot hold.
TEST(MailFormatDateAt, EveryOffsetReadsBackAsTheSameInstant) {
  if (!kx_test::have_program("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  const struct {
    int64_t t, offset;
    bool zero_west;
    const char* text;  // null: nothing written
  } table[] = {
      {86400, 0, true, "Fri, 02 Jan 1970 00:00:00 -0000"},
      {86400, 0, false, "Fri, 02 Jan 1970 00:00:00 +0000"},
      {86400, 18000, false, "Thu, 01 Jan 1970 19:00:00 -0500"},
      {1797360577, -20700, true, "Wed, 16 Dec 2026 00:34:37 +0545"},
      {1797360577, -39600, false, "Wed, 16 Dec 2026 05:49:37 +1100"},
      {1797360577, 12600, false, "Tue, 15 Dec 2026 15:19:37 -0330"},
      {253402300799, 0, false, "Fri, 31 Dec 9999 23:59:59 +0000"},
      {253402300800, 0, false, nullptr},
      {0, 0, false, nullptr},
      {3600, 3600, false, nullptr},
      {INT64_MAX, -36000, false, nullptr},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::to_string(c.t) + " " + std::to_string(c.offset));
    char buffer[mail_date_size] = "stale";
    EXPECT_EQ(mail_format_date_at(buffer, c.t, c.offset, c.zero_west), c.text != nullptr);
    EXPECT_EQ(std::string(buffer), c.text ? c.text : "");
    if (!c.text) continue;
    // Python reads the instant back; "-0000" is UTC with no zone told.
    const std::string back = kx_test::run_capture(
        {"/usr/bin/python3", "-c",
         "import sys, email.utils, datetime\nd = email.utils.parsedate_to_datetime(sys.argv[1])\n"
         "z = d.tzinfo\nd = d.replace(tzinfo=datetime.timezone.utc) if z is None else d\n"
         "print(int(d.timestamp()), 'none' if z is None else int(d.utcoffset().total_seconds()))",
         buffer});
    EXPECT_EQ(back, std::to_string(c.t) + " " +
                        (c.offset == 0 && c.zero_west ? std::string("none") : std::to_string(-c.offset)) + "\n");
  }
}
