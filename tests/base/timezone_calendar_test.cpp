// The zone table and the calendar operations: ids, telling rows, day starts, break-downs, months.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <string>

#include "base/digest.h"
#include "base/timezone.h"

namespace {

// Checks the zone table and the calendar arithmetic against instants that timegm computes from
// plain UTC dates. Expected values are written with month and day counted from 1, whereas tz_date
// and tz_make_time count both from 0. A zone name leads to a row index, tz_select fills a calendar
// from that row, and the calendar operations then work on it, so selection comes first. Those
// operations return a bool and write their answer through a reference, so a result means something
// only after the call has succeeded.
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

// The match is exact, and an unknown name gives -1. tz_select refuses that index, so a misspelt
// name fails in cal_of with the name printed.
int zone(const char* name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::strcmp(tz_zone_table[i].std_name, name) == 0) return i;
  return -1;
}

tz_calendar cal_of(const char* name) {
  tz_calendar cal;
  // ASSERT_TRUE returns from a void function and would not compile here, so the failure is
  // recorded and the helper still returns.
  EXPECT_TRUE(tz_select(cal, zone(name))) << name;
  return cal;
}

uint32_t day_start(const tz_calendar& cal, uint32_t t) {
  uint32_t out = 0;
  EXPECT_TRUE(tz_day_start(cal, out, t));
  return out;
}

TEST(TimezoneTable, IdsAreTheCrc32OfTheStandardNames) {
  for (int i = 0; i < kTzZoneCount; ++i) {
    const char* n = tz_zone_table[i].std_name;
    const uint32_t want =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(n), static_cast<uInt>(std::strlen(n))));
    EXPECT_EQ(tz_zone_table[i].id, want) << n;
    // zlib inverts the register before and after by itself. crc32_compute leaves both inversions
    // to its caller, hence the all-ones start value and the final XOR.
    EXPECT_EQ(tz_zone_table[i].id, crc32_compute(n, std::strlen(n), 0xFFFFFFFFu) ^ 0xFFFFFFFFu) << n;
    // Looking up each id must lead back to its own row, which also proves the ids distinct: of two
    // rows sharing an id, one would fail here.
    EXPECT_EQ(tz_zone_by_id(want), i) << n;
  }
  // The loop would still pass if a name and its id changed together or rows were reordered. These
  // literals pin ids to fixed positions.
  EXPECT_EQ(tz_zone_table[30].id, 0x4D890287u);
  EXPECT_EQ(tz_zone_by_id(0xDABB0E57u), 51);
  EXPECT_STREQ(tz_zone_table[51].std_name, "Pacific Standard Time");
  EXPECT_EQ(tz_zone_by_id(12345u), -1);
  // Neither refused index, -1 or one past the last row, may select anything, so the calendar is
  // still unselected when tz_day_start is asked and must refuse.
  tz_calendar cal;
  EXPECT_FALSE(tz_select(cal, tz_zone_by_id(12345u)));
  EXPECT_FALSE(tz_select(cal, kTzZoneCount));
  uint32_t out = 0;
  EXPECT_FALSE(tz_day_start(cal, out, utc(2000, 1, 1)));
}

TEST(TimezoneTable, ReproducesTheTellingRows) {
  // Both bounds are the local midnight that follows the day of the change, on the summer clock:
  // Pacific changes on Sunday 4 April 1993 and its start is 5 April 07:00 UTC, 00:00 PDT. An
  // inverted row covers the southern winter between start and end, so its shift is +60, back to
  // standard time, where the northern rows have -60.
  struct row {
    const char* name;
    uint32_t start, end;
    int sm, em, inverted, shift;
  } rows[] = {
      {"GMT Standard Time", utc(1993, 3, 28, 23), utc(1993, 10, 31, 23), 60, 180, 0, -60},
      {"Pacific Standard Time", utc(1993, 4, 5, 7), utc(1993, 11, 1, 7), 120, 180, 0, -60},
      {"AUS Eastern Standard Time", utc(1993, 3, 28, 13), utc(1993, 10, 31, 13), 240, 60, 1, 60},
  };
  for (const row& r : rows) {
    const tz_zone& z = tz_zone_table[zone(r.name)];
    ASSERT_GE(z.first_dst, 0);
    const tz_dst_entry& p = tz_dst_table[z.first_dst];
    EXPECT_EQ(p.start, r.start) << r.name;
    EXPECT_EQ(p.end, r.end) << r.name;
    EXPECT_EQ(p.start_minute, r.sm) << r.name;
    EXPECT_EQ(p.end_minute, r.em) << r.name;
    EXPECT_EQ(p.inverted, r.inverted) << r.name;
    EXPECT_EQ(p.shift, r.shift) << r.name;
  }
  // Zones with any shifted year own consecutive blocks in row order; the others keep their bias
  // from the first day on.
  int next = 0;
  for (int i = 0; i < kTzZoneCount; ++i) {
    const tz_zone& z = tz_zone_table[i];
    if (z.first_dst < 0) {
      // 725846400 is 1993-01-01 00:00 UTC and the bias is in minutes, so t0 is local midnight of
      // that day. A bias of -480 gives 725817600, which is 1992-12-31 16:00 UTC; the negative
      // product wraps correctly in unsigned arithmetic.
      EXPECT_EQ(z.t0, 725846400u + z.bias * 60) << z.std_name;
      continue;
    }
    // first_dst counts entries, not blocks, so it grows by kTzDstEntriesPerZone from one shifting
    // zone to the next.
    EXPECT_EQ(z.first_dst, next) << z.std_name;
    bool shifted = false;
    // One nonzero shift is enough. A zone whose entries were all zero would have to use a negative
    // first_dst and own no block.
    for (int e = 0; e < kTzDstEntriesPerZone; ++e) shifted |= tz_dst_table[z.first_dst + e].shift != 0;
    EXPECT_TRUE(shifted) << z.std_name;
    next += kTzDstEntriesPerZone;
  }
  // Ending exactly at the table size shows that no entries are left over and the last block is not
  // cut short.
  EXPECT_EQ(next, tz_dst_table_size);
  // 1993 to 2099 is 107 years with 26 leap days: 107 * 365 + 26 = 39081 days, numbered from 0.
  EXPECT_EQ(kTzMaxDayNumber, 39080);
}

TEST(TimezoneCalendar, DayStarts) {
  const tz_calendar gmt = cal_of("GMT Standard Time");
  EXPECT_EQ(day_start(gmt, utc(1993, 7, 1, 12)), utc(1993, 6, 30, 23));
  EXPECT_EQ(day_start(gmt, utc(1993, 11, 1, 12)), utc(1993, 11, 1, 0));
  const tz_calendar aus = cal_of("AUS Eastern Standard Time");
  // 14:30 UTC is already 01:30 on 16 January in Sydney at UTC+11, so the day began at 13:00 UTC.
  // In June, at UTC+10, 13:30 UTC is still 23:30 on the 15th, and that day began on the 14th in
  // UTC.
  EXPECT_EQ(day_start(aus, utc(1993, 1, 15, 14, 30)), utc(1993, 1, 15, 13));
  EXPECT_EQ(day_start(aus, utc(1993, 6, 15, 13, 30)), utc(1993, 6, 14, 14));
  const tz_calendar china = cal_of("China Standard Time");
  for (int y = 1993; y <= 2099; y += 7)
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(day_start(china, utc(y, m, 10, 3)), utc(y, m, 9, 16));
  // Before the range start nothing is answered.
  uint32_t out = 0;
  EXPECT_FALSE(tz_day_start(china, out, china.range_start - 1));
  EXPECT_TRUE(tz_day_start(china, out, china.range_start));
  // The range starts on a local midnight, so its first instant is its own day start.
  EXPECT_EQ(out, china.range_start);
}

TEST(TimezoneCalendar, BreakDowns) {
  const tz_calendar gmt = cal_of("GMT Standard Time");
  tz_date r;
  ASSERT_TRUE(tz_break_down(gmt, utc(1996, 12, 31, 15, 4, 5), r));
  EXPECT_EQ(r.year, 1996);
  // Day of year, month and day of month all count from 0, so 31 December of a leap year is 365, 11
  // and 30.
  EXPECT_EQ(r.day_of_year, 365);
  EXPECT_EQ(r.month, 11);
  EXPECT_EQ(r.day_of_month, 30);
  EXPECT_TRUE(r.leap);
  EXPECT_EQ(r.weekday, 2);  // a Tuesday
  EXPECT_EQ(r.hour, 15);
  EXPECT_EQ(r.minute, 4);
  EXPECT_EQ(r.second, 5);
  // 1993 to 1995 give 1095 days, and 365 more reach the last day of 1996.
  EXPECT_EQ(r.day_number, 4 * 365);
  EXPECT_EQ(r.day_start, utc(1996, 12, 31));
  // Summer time: the offset follows the bias convention (UTC = local + offset).
  ASSERT_TRUE(tz_break_down(gmt, utc(2024, 7, 1, 12), r));
  EXPECT_EQ(r.hour, 13);
  EXPECT_EQ(r.offset, -3600);
  EXPECT_TRUE(r.shifted);
  // A southern zone in its standard-time months shows its standard offset.
  const tz_calendar aus = cal_of("AUS Eastern Standard Time");
  ASSERT_TRUE(tz_break_down(aus, utc(2024, 7, 1, 12), r));
  EXPECT_EQ(r.offset, -36000);
  EXPECT_EQ(r.hour, 22);
  ASSERT_TRUE(tz_break_down(aus, utc(2024, 1, 1, 12), r));
  EXPECT_EQ(r.offset, -39600);
  EXPECT_EQ(r.hour, 23);
  // The last day of the calendar works; the day after it does not.
  const tz_calendar china = cal_of("China Standard Time");
  ASSERT_TRUE(tz_break_down(china, utc(2099, 12, 31, 12), r));
  EXPECT_EQ(r.year, 2099);
  EXPECT_EQ(r.day_number, kTzMaxDayNumber);
  EXPECT_FALSE(tz_break_down(china, utc(2100, 1, 1, 12), r));
  // 16:00 UTC is midnight in China, so the range ends with the last local day of 2099, eight hours
  // before the UTC year does.
  EXPECT_EQ(china.range_end, utc(2099, 12, 31, 16));
}

TEST(TimezoneCalendar, LocalTimesFollowEachZonesHistory) {
  // The 1993 rows need more than the table entries checked above: the GMT entry runs to 31
  // October, yet 28 October must read as standard time. The two Central Asia rows both read 23:30
  // on 29 February, and the offset alone tells the first pass from the second.
  struct {
    const char* zone;
    uint32_t t;
    int year, month, day, hour, minute;  // local; month and day 1-based
    int offset;                          // seconds, bias convention
  } cases[] = {
      {"Jerusalem Standard Time", utc(2024, 7, 1, 12), 2024, 7, 1, 15, 0, -10800},
      {"Sri Lanka Standard Time", utc(2024, 1, 1, 12), 2024, 1, 1, 17, 30, -19800},
      {"N. Central Asia Standard Time", utc(2024, 1, 1, 12), 2024, 1, 1, 19, 0, -25200},
      {"Greenland Standard Time", utc(2000, 1, 1, 12), 2000, 1, 1, 9, 0, 10800},
      {"Greenland Standard Time", utc(2025, 1, 1, 12), 2025, 1, 1, 10, 0, 7200},
      {"Greenland Standard Time", utc(2025, 7, 1, 12), 2025, 7, 1, 11, 0, 3600},
      {"US Eastern Standard Time", utc(2000, 7, 1, 12), 2000, 7, 1, 7, 0, 18000},
      {"US Eastern Standard Time", utc(2024, 7, 1, 12), 2024, 7, 1, 8, 0, 14400},
      {"GMT Standard Time", utc(1993, 10, 28, 12), 1993, 10, 28, 12, 0, 0},  // ended October 24
      {"AUS Eastern Standard Time", utc(1993, 3, 20, 12), 1993, 3, 20, 22, 0, -36000},
      {"AUS Eastern Standard Time", utc(2000, 9, 1, 12), 2000, 9, 1, 23, 0, -39600},  // Olympics
      {"Cen. Australia Standard Time", utc(2007, 10, 10, 12), 2007, 10, 10, 21, 30, -34200},
      {"Fiji Standard Time", utc(2015, 1, 15, 12), 2015, 1, 16, 1, 0, -46800},
      // Kazakhstan's change to UTC+5 turned the clock back from March 1 00:00 to 23:00: February
      // 29 had 25 hours.
      {"Central Asia Standard Time", utc(2024, 2, 29, 17, 30), 2024, 2, 29, 23, 30, -21600},
      {"Central Asia Standard Time", utc(2024, 2, 29, 18, 30), 2024, 2, 29, 23, 30, -18000},
  };
  for (const auto& c : cases) {
    const tz_calendar cal = cal_of(c.zone);
    tz_date r;
    ASSERT_TRUE(tz_break_down(cal, c.t, r)) << c.zone << " " << c.t;
    EXPECT_EQ(r.year, c.year) << c.zone << " " << c.t;
    EXPECT_EQ(r.month + 1, c.month) << c.zone << " " << c.t;
    EXPECT_EQ(r.day_of_month + 1, c.day) << c.zone << " " << c.t;
    EXPECT_EQ(r.hour, c.hour) << c.zone << " " << c.t;
    EXPECT_EQ(r.minute, c.minute) << c.zone << " " << c.t;
    EXPECT_EQ(r.offset, c.offset) << c.zone << " " << c.t;
  }
  const tz_calendar almaty = cal_of("Central Asia Standard Time");
  // The second 23:30 still belongs to the day that began at UTC+6. An hour later it is 00:30 on 1
  // March at UTC+5, whose midnight is 19:00 UTC, 25 hours after the previous one.
  EXPECT_EQ(day_start(almaty, utc(2024, 2, 29, 18, 30)), utc(2024, 2, 28, 18));
  EXPECT_EQ(day_start(almaty, utc(2024, 2, 29, 19, 30)), utc(2024, 2, 29, 19));
}

TEST(TimezoneCalendar, MonthTableAndWeekStarts) {
  int dom = -1;
  EXPECT_EQ(month_from_day_of_year(0, false, dom), 0);
  EXPECT_EQ(dom, 0);
  // Day 59 is 1 March in a common year and 29 February in a leap year, the first day on which the
  // two month tables differ.
  EXPECT_EQ(month_from_day_of_year(59, false, dom), 2);
  EXPECT_EQ(dom, 0);
  EXPECT_EQ(month_from_day_of_year(59, true, dom), 1);
  EXPECT_EQ(dom, 28);
  EXPECT_EQ(month_from_day_of_year(365, true, dom), 11);
  EXPECT_EQ(dom, 30);
  const tz_calendar pst = cal_of("Pacific Standard Time");
  uint32_t out = 0;
  // Wednesday 2024-03-13 (after the change on Sunday the 10th): the week began in standard time.
  ASSERT_TRUE(tz_start_of_week(pst, out, utc(2024, 3, 13, 20)));
  // Taking three times 24 hours from Wednesday's midnight, 07:00 UTC, would land on Saturday 23:00
  // PST. The start has to be found with the offset in force on that Sunday.
  EXPECT_EQ(out, utc(2024, 3, 10, 8));
  ASSERT_TRUE(tz_start_of_month(pst, out, utc(2024, 3, 13, 20)));
  EXPECT_EQ(out, utc(2024, 3, 1, 8));
  ASSERT_TRUE(tz_start_of_year(pst, out, utc(2024, 7, 4, 20)));
  EXPECT_EQ(out, utc(2024, 1, 1, 8));
  ASSERT_TRUE(tz_start_of_week(pst, out, utc(2024, 3, 10, 20)));  // a Sunday
  EXPECT_EQ(out, utc(2024, 3, 10, 8));
}

TEST(TimezoneCalendar, AddMonthsRollsMissingDaysOver) {
  const tz_calendar gmt = cal_of("GMT Standard Time");
  // A day the target month lacks becomes the first of the month after it, however many days are
  // missing: both 29 and 31 January 2001 lead to 1 March. Negative counts may cross into the
  // previous year.
  struct {
    uint32_t from;
    int months;
    uint32_t want;
  } cases[] = {
      {utc(2001, 1, 31, 10), 1, utc(2001, 3, 1, 10)},
      {utc(2000, 1, 29, 10), 1, utc(2000, 2, 29, 10)},
      {utc(2001, 1, 29, 10), 1, utc(2001, 3, 1, 10)},
      {utc(2000, 3, 31, 10), 1, utc(2000, 5, 1, 10)},  // April lacks the 31st
      {utc(2000, 3, 15, 10), -3, utc(1999, 12, 15, 10)},
      {utc(2024, 2, 10, 10), 1, utc(2024, 3, 10, 10)},
      {utc(2024, 3, 10, 10), 1, utc(2024, 4, 10, 9)},  // same local time across the change
  };
  for (const auto& c : cases) {
    tz_date r;
    ASSERT_TRUE(tz_break_down(gmt, c.from, r));
    uint32_t out = 0;
    ASSERT_TRUE(tz_add_months(gmt, r, c.months, out)) << c.from;
    EXPECT_EQ(out, c.want) << c.from << " + " << c.months;
  }
  tz_date r;
  ASSERT_TRUE(tz_break_down(gmt, utc(1993, 2, 1), r));
  uint32_t out = 0;
  EXPECT_FALSE(tz_add_months(gmt, r, -2, out));  // before 1993
  ASSERT_TRUE(tz_break_down(gmt, utc(2099, 12, 1), r));
  EXPECT_FALSE(tz_add_months(gmt, r, 1, out));  // after 2099
  // Days keep the local time of day too.
  const tz_calendar pst = cal_of("Pacific Standard Time");
  ASSERT_TRUE(tz_break_down(pst, utc(2024, 3, 9, 18), r));  // 10:00 PST
  ASSERT_TRUE(tz_add_days(pst, r, 1, out));
  // The clock goes forward that night, so one day later is only 23 hours later.
  EXPECT_EQ(out, utc(2024, 3, 10, 17));  // 10:00 PDT
}

TEST(TimezoneCalendar, MakeTime) {
  const tz_calendar pst = cal_of("Pacific Standard Time");
  uint32_t out = 0;
  // Month 4 and day 5 count from 0 and mean 6 May.
  ASSERT_TRUE(tz_make_time(pst, out, 2024, 4, 5, 10, 30, 15));
  EXPECT_EQ(out, utc(2024, 5, 6, 17, 30, 15));
  // On the spring change the skipped hour comes out in daylight time, never an hour early.
  ASSERT_TRUE(tz_make_time(pst, out, 2024, 2, 9, 2, 0, 0));
  // 02:00 does not exist that day. Reading it with the standard offset of 8 hours gives 10:00 UTC;
  // the daylight offset would give 09:00, which is 01:00 PST.
  EXPECT_EQ(out, utc(2024, 3, 10, 10));  // 03:00 PDT
  ASSERT_TRUE(tz_make_time(pst, out, 2024, 2, 9, 2, 30, 0));
  EXPECT_EQ(out, utc(2024, 3, 10, 10, 30));
  ASSERT_TRUE(tz_make_time(pst, out, 2024, 2, 9, 23, 0, 0));
  EXPECT_EQ(out, utc(2024, 3, 11, 6));
  // On the autumn change the repeated hour is taken the first time.
  ASSERT_TRUE(tz_make_time(pst, out, 2024, 10, 2, 1, 30, 0));
  // 01:30 comes at 08:30 UTC in daylight time and again at 09:30 in standard time.
  EXPECT_EQ(out, utc(2024, 11, 3, 8, 30));
  // Out of range.
  EXPECT_FALSE(tz_make_time(pst, out, 1992, 0, 0, 0, 0, 0));
  EXPECT_FALSE(tz_make_time(pst, out, 2100, 0, 0, 0, 0, 0));
  // The limit is the local year: this instant is already 07:59:59 on 1 January 2100 in UTC. One
  // day index more, or an hour of -1 on the first day, leaves the range.
  EXPECT_TRUE(tz_make_time(pst, out, 2099, 11, 30, 23, 59, 59));
  EXPECT_FALSE(tz_make_time(pst, out, 2099, 11, 31, 0, 0, 0));
  EXPECT_FALSE(tz_make_time(pst, out, 1993, 0, 0, -1, 0, 0));
}

}  // namespace
