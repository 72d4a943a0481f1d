// Date texts: the parser, the pattern formatter, and the detection of the machine's zone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/timezone.h"

namespace {

// Checks the text side of the zone code: parsing a local date into UTC seconds, printing an
// instant by a pattern, and finding the table row that fits the machine's zone. Parsing and
// formatting need a selected calendar and are tried with an empty one as well. Detection is given
// the TZ value, the zone file path, the database directory and the current time as arguments, so
// its cases do not depend on the host's own setting. They do need an installed zone database and
// are skipped without one. The last test changes TZ for the whole process and puts it back at the
// end.
uint32_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm u = {};
  u.tm_year = y - 1900;
  u.tm_mon = mo - 1;
  u.tm_mday = d;
  u.tm_hour = h;
  u.tm_min = mi;
  u.tm_sec = s;
  return static_cast<uint32_t>(timegm(&u));
}

int zone(const char* name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::strcmp(tz_zone_table[i].std_name, name) == 0) return i;
  return -1;
}

tz_calendar cal_of(const char* name) {
  tz_calendar cal;
  EXPECT_TRUE(tz_select(cal, zone(name))) << name;
  return cal;
}

TEST(TimezoneParse, DatesTimesAndRawNumbers) {
  const tz_calendar pst = cal_of("Pacific Standard Time");
  // The text is local time and the result is UTC, so a bare date in May gives 07:00, midnight PDT.
  // Missing time parts count as zero, spaces are skipped and a semicolon ends the date. A day
  // beyond the month is cut to its last day and a zero month or day becomes 1, but month 13, hour
  // 24 and minute or second 60 are refused. Digits alone are taken as UTC seconds, and 99999999999
  // is refused as it does not fit 32 bits.
  struct {
    const char* text;
    bool ok;
    uint32_t want;
  } cases[] = {
      {"2024/5/6,10:30:15", true, utc(2024, 5, 6, 17, 30, 15)},
      {" 2024 / 05 / 06 , 10 : 30", true, utc(2024, 5, 6, 17, 30)},
      {"2024/5/6,10", true, utc(2024, 5, 6, 17)},
      {"2024/5/6", true, utc(2024, 5, 6, 7)},
      {"2024/5/6;ignored", true, utc(2024, 5, 6, 7)},
      {"2024/2/31", true, utc(2024, 2, 29, 8)},
      {"2023/2/31", true, utc(2023, 2, 28, 8)},
      {"2024/0/0", true, utc(2024, 1, 1, 8)},
      {"2024/12/31,23:59:59", true, utc(2025, 1, 1, 7, 59, 59)},
      {"2099/12/31", true, utc(2099, 12, 31, 8)},
      {"1700000000", true, 1700000000u},
      {"1992/12/31", false, 0},
      {"2100/1/1", false, 0},
      {"2024/13/1", false, 0},
      {"2024/5/6,24:00", false, 0},
      {"2024/5/6,10:60", false, 0},
      {"2024/5/6,10:30:60", false, 0},
      {"2024/5", false, 0},
      {"2024/x/6", false, 0},
      {"", false, 0},
      {"abc", false, 0},
      {"99999999999", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t out = 0;
    EXPECT_EQ(tz_parse_date(pst, out, c.text), c.ok) << c.text;
    // On refusal just the verdict is checked; these cases promise nothing about out.
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
  // A well-formed date is still refused when no zone has been selected.
  tz_calendar none;
  uint32_t out = 0;
  EXPECT_FALSE(tz_parse_date(none, out, "2024/5/6"));
}

TEST(TimezoneFormat, PatternsAndStandardFormats) {
  const tz_calendar pst = cal_of("Pacific Standard Time");
  const uint32_t t = utc(2024, 5, 6, 17, 30, 15);  // Monday 10:30:15 PDT
  // A one-letter pattern names a standard format, so d alone is a whole date but inside a longer
  // pattern it is the day number. R and u print UTC, 17:30 here, while the others use local time.
  // Runs of y keep the last digits of the year: yyy gives 024. Two adjacent quotes close one
  // literal and open the next, so no quote is printed; a backslash is what yields one. z is
  // positive to the east, the opposite sign of tz_date's offset.
  struct {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"d", "5/6/2024"},
      {"D", "Monday, May 06, 2024"},
      {"t", "10:30 AM"},
      {"T", "10:30:15 AM"},
      {"g", "5/6/2024 10:30 AM"},
      {"F", "Monday, May 06, 2024 10:30:15 AM"},
      {"G", "5/6/2024 10:30:15 AM"},
      {"M", "May 06"},
      {"R", "Mon, 06 May 2024 17:30:15 GMT"},
      {"s", "2024-05-06T10:30:15"},
      {"u", "2024-05-06 17:30:15Z"},
      {"Y", "May, 2024"},
      {"yyyy/MM/dd,HH:mm:ss", "2024/05/06,10:30:15"},
      {"dddd ddd dd d", "Monday Mon 06 6"},
      {"MMMM MMM MM M", "May May 05 5"},
      {"yy yyy y yyyyy", "24 024 4 2024"},
      {"hh h tt HHH", "10 10 AM 10"},
      {"'day' d 'it''s'", "day 6 its"},
      {"'a\\'b'", "a'b"},
      {"\\d\\a\\y", "day"},
      {"w W", "1 0"},
      {"z zz zzz", "-7 -07 -07:00"},
      {"x", "x"},
      {"H:mm;\\t\\z:", "10:30;tz:"},
  };
  for (const auto& c : cases) EXPECT_EQ(tz_format_string(pst, t, c.pattern), c.want) << c.pattern;
  const uint32_t evening = utc(2024, 5, 7, 4, 5, 6);  // 21:05:06 PDT
  EXPECT_EQ(tz_format_string(pst, evening, "h:m:s tt"), "9:5:6 PM");
  // 07:00 UTC is midnight PDT, and hour 0 is written as 12 on the twelve-hour clock.
  EXPECT_EQ(tz_format_string(pst, utc(2024, 5, 6, 7), "h tt"), "12 AM");
  const tz_calendar gmt = cal_of("GMT Standard Time");
  EXPECT_EQ(tz_format_string(gmt, utc(2024, 7, 1, 12), "HH zzz"), "13 +01:00");
  tz_calendar none;
  EXPECT_EQ(tz_format_string(none, t, "d"), "");
  MemQ q;
  EXPECT_TRUE(tz_format(pst, t, "d", q));
  EXPECT_FALSE(tz_format(none, t, "d", q));
  // The refused call must add nothing to the queue, so the text of the first call stands alone.
  EXPECT_EQ(q.to_string(), "5/6/2024");
  std::string out = "keep";
  EXPECT_FALSE(tz_format_append(none, t, "d", out));
  EXPECT_EQ(out, "keep");
}

TEST(TimezoneDetect, MapsTheMachineZoneByOffsetsAndRules) {
  // The time is fixed because the row depends on the rules in force in that year.
  const uint32_t now = utc(2026, 6, 1);
  const char* db = "/usr/share/zoneinfo";
  if (access("/usr/share/zoneinfo/Europe/London", R_OK) != 0) GTEST_SKIP() << "no zone database";
  // In a POSIX string the sign counts westward: XYZ3 is three hours behind UTC and <+0545>-5:45 is
  // ahead of it. Such a string carries rules but no place, so the CET one gets the first matching
  // row, while Europe/Paris, with the same rules, gets Romance by its name. Names that lead to no
  // zone file end at the GMT row.
  struct {
    const char* tz;
    const char* want;
  } cases[] = {
      {"Europe/London", "GMT Standard Time"},
      {":Europe/London", "GMT Standard Time"},
      {"America/Los_Angeles", "Pacific Standard Time"},
      {"America/New_York", "Eastern Standard Time"},
      {"America/Chicago", "Central Standard Time"},
      {"Europe/Berlin", "W. Europe Standard Time"},
      {"Europe/Paris", "Romance Standard Time"},
      {"Europe/Amsterdam", "Central Europe Standard Time"},  // the first row with the same rules
      {"Europe/Helsinki", "FLE Standard Time"},  // the first row with the same rules
      {"Europe/Kyiv", "FLE Standard Time"},
      {"Europe/Chisinau", "E. Europe Standard Time"},  // changes an hour before the EU's
      {"Europe/Bucharest", "GTB Standard Time"},
      // Rows whose standard offset has moved away from their bias: the offsets decide.
      {"Asia/Novosibirsk", "N. Central Asia Standard Time"},
      {"Asia/Colombo", "Sri Lanka Standard Time"},
      {"Asia/Almaty", "Central Asia Standard Time"},
      {"America/Nuuk", "Greenland Standard Time"},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "Greenland Standard Time"},
      {"Asia/Jerusalem", "Jerusalem Standard Time"},
      {"America/Indiana/Indianapolis", "US Eastern Standard Time"},
      {"America/Indiana/Vincennes", "US Eastern Standard Time"},  // no daylight time until 2006, as Indianapolis
      {"Asia/Tokyo", "Tokyo Standard Time"},
      {"Asia/Seoul", "Korea Standard Time"},
      {"America/Phoenix", "US Mountain Standard Time"},
      {"Australia/Sydney", "AUS Eastern Standard Time"},
      {"Australia/Brisbane", "E. Australia Standard Time"},
      {"Pacific/Auckland", "New Zealand Standard Time"},
      {"Asia/Kolkata", "India Standard Time"},
      {"Asia/Kathmandu", "Nepal Standard Time"},
      {"America/Sao_Paulo", "E. South America Standard Time"},  // standard time all year now
      {"UTC", "Greenwich Standard Time"},
      {"", "Greenwich Standard Time"},
      {"PST8PDT,M3.2.0,M11.1.0", "Pacific Standard Time"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "Central Europe Standard Time"},
      {"<+0545>-5:45", "Nepal Standard Time"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "AUS Eastern Standard Time"},
      {"XYZ3", "E. South America Standard Time"},
      {"Nowhere/Land", "GMT Standard Time"},
      {"../../etc/passwd", "GMT Standard Time"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(tz_zone_table[tz_detect_zone(c.tz, nullptr, db, now)].std_name, c.want) << c.tz;
  // Without TZ the machine's zone file is read.
  EXPECT_STREQ(tz_zone_table[tz_detect_zone(nullptr, "/usr/share/zoneinfo/America/Denver", db, now)].std_name,
               "Mountain Standard Time");
  // With no TZ and no readable zone file, detection still returns a usable row rather than an
  // error.
  EXPECT_EQ(tz_detect_zone(nullptr, "/nonexistent/localtime", db, now), kTzGmtZone);
  // A zone file linked as the machine's: its name picks among rows with the same rules.
  char dir[] = "/tmp/kx_tz_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/localtime";
  // A link is used rather than a copy because its target path holds the zone's name, which the
  // file contents alone would not give.
  ASSERT_EQ(symlink("/usr/share/zoneinfo/Europe/Paris", link.c_str()), 0);
  EXPECT_STREQ(tz_zone_table[tz_detect_zone(nullptr, link.c_str(), db, now)].std_name,
               "Romance Standard Time");
  // The link goes first, since rmdir removes only an empty directory.
  unlink(link.c_str());
  rmdir(dir);
  // A path to a file that is not zone data falls back in the same way as a missing one.
  EXPECT_EQ(tz_detect_zone("/etc/hostname", nullptr, db, now), kTzGmtZone);
  int index = -1;
  // The answer depends on the host, so just its range can be checked.
  EXPECT_TRUE(tz_detect_local(index));
  EXPECT_GE(index, 0);
  EXPECT_LT(index, kTzZoneCount);
}

// Rows that share this year's rules are told apart by the zone's past, read from its zone file; a
// zone that no row keeps gets the nearest. Each row's offset at a past instant is checked against
// the C library's reading of the same zone.
TEST(TimezoneDetect, AmongRowsWithThisYearsRulesThePastDecides) {
  const uint32_t now = utc(2026, 6, 1);
  const char* db = "/usr/share/zoneinfo";
  if (access("/usr/share/zoneinfo/Asia/Karachi", R_OK) != 0) GTEST_SKIP() << "no zone database";
  // want is the row that detection must choose, and past holds instants at which that row must
  // agree with the real zone. slack is 0 where a row keeps the zone's history exactly. Lord Howe
  // moves between UTC+11 and UTC+10:30, so the Sydney row agrees in January and is 1800 seconds
  // off in July.
  const struct {
    const char* tz;
    const char* want;
    std::vector<uint32_t> past;
    int64_t slack;  // seconds the row may be off
  } cases[] = {
      // The Almaty row has Karachi's rules since 2024-03 but read +06:00 before.
      {"Asia/Karachi", "West Asia Standard Time", {utc(2020, 1, 15), utc(2024, 2, 1), utc(1999, 7, 1)}, 0},
      {"/usr/share/zoneinfo/Asia/Karachi", "West Asia Standard Time", {utc(2023, 11, 30)}, 0},
      {"Asia/Almaty", "Central Asia Standard Time", {utc(2020, 1, 15), utc(2025, 1, 15)}, 0},
      {"Europe/Berlin", "W. Europe Standard Time", {utc(1995, 10, 10), utc(2010, 7, 1)}, 0},
      {"America/New_York", "Eastern Standard Time", {utc(2006, 3, 20), utc(2001, 7, 1)}, 0},
      {"America/Indiana/Vincennes", "US Eastern Standard Time", {utc(2003, 7, 1), utc(2020, 7, 1)}, 0},
      {"Asia/Kolkata", "India Standard Time", {utc(2000, 1, 1)}, 0},
      {"Asia/Tashkent", "West Asia Standard Time", {utc(2000, 1, 1)}, 0},
      // Half an hour of daylight time, which no row has: AUS Eastern and Central Pacific are both
      // half an hour off for half of every year since 1993; the first of them.
      {"Australia/Lord_Howe", "AUS Eastern Standard Time", {utc(2025, 1, 15), utc(2025, 7, 1), utc(2010, 7, 1)}, 1800},
  };
  const char* old_tz = std::getenv("TZ");
  // setenv may invalidate the pointer from getenv, so the text is copied now. Afterwards old_tz
  // serves just to tell a variable that was unset from one that was set.
  const std::string kept = old_tz ? old_tz : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    const int row = tz_detect_zone(c.tz, nullptr, db, now);
    ASSERT_GE(row, 0);
    EXPECT_STREQ(tz_zone_table[row].std_name, c.want);
    tz_calendar cal;
    ASSERT_TRUE(tz_select(cal, row));
    setenv("TZ", c.tz, 1);
    // localtime_r is not required to reread TZ, so without tzset it could answer for the previous
    // case's zone.
    tzset();
    for (uint32_t t : c.past) {
      tz_date d;
      ASSERT_TRUE(tz_break_down(cal, t, d)) << t;
      const time_t tt = t;
      struct tm local {};
      ASSERT_NE(localtime_r(&tt, &local), nullptr);
      // The offset is UTC minus local and tm_gmtoff is local minus UTC, so they cancel when both
      // agree. Karachi in January 2020 gives -18000 + 18000 = 0; the Almaty row, then at UTC+6,
      // would leave 3600 and fail.
      EXPECT_LE(std::llabs(int64_t(d.offset) + local.tm_gmtoff), c.slack)
          << "at " << t << " the row reads " << -d.offset << " s east, the zone " << local.tm_gmtoff;
    }
  }
  if (old_tz) setenv("TZ", kept.c_str(), 1);
  else unsetenv("TZ");
  // Restoring the variable is not enough: the C library keeps the last zone it loaded until tzset
  // runs again.
  tzset();
}

}  // namespace
