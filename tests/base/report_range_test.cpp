// Report time ranges resolved at an injected now in a zone with daylight saving, from settings and trees.
#include <gtest/gtest.h>

#include "base/report_range.h"
#include "base/timezone.h"
#include "base/xml.h"

namespace {

constexpr int kPacific = 51;

// Expected times are built through the zone's own calendar, so they carry the offset valid on that
// date. Month and day are given from 1 and passed on from 0.
uint32_t pt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  tz_calendar cal;
  EXPECT_TRUE(tz_select(cal, kPacific));
  uint32_t t = 0;
  EXPECT_TRUE(tz_make_time(cal, t, y, mo - 1, d - 1, h, mi, s));
  return t;
}

const uint32_t kNow = pt(2024, 5, 15, 14, 30, 20);  // a Wednesday

// The defaults with the zone fixed, so results do not depend on the machine that runs the tests.
report_range_settings pacific() {
  report_range_settings s;
  s.zone = kPacific;
  return s;
}

struct range {
  uint32_t start, end;
  int32_t hint;
};

range resolve(const report_range_settings& s, int shift = 0, uint32_t now = kNow) {
  int zone = -2;
  // The outputs begin with values no expected result has, so one that is left unwritten is
  // noticed.
  range r{1, 1, 7};
  EXPECT_TRUE(report_range_compute(now, s, shift, zone, r.start, r.end, r.hint));
  EXPECT_EQ(zone, s.zone);
  return r;
}

TEST(ReportRange, TimeUnits) {
  int u = -1;
  EXPECT_TRUE(time_unit_parse(u, "Minute", false));
  EXPECT_EQ(u, time_unit_minute);
  EXPECT_TRUE(time_unit_parse(u, "WEEK", false));
  EXPECT_EQ(u, time_unit_week);
  // The last argument decides whether "year" is allowed: it is accepted here and refused two calls
  // later.
  EXPECT_TRUE(time_unit_parse(u, "year", true));
  EXPECT_EQ(u, time_unit_year);
  EXPECT_FALSE(time_unit_parse(u, "year", false));
  // A refused name still stores a unit, the day, so a caller that ignores the result goes on with
  // a day.
  EXPECT_EQ(u, time_unit_day);
  EXPECT_FALSE(time_unit_parse(u, "fortnight", true));
  EXPECT_EQ(u, time_unit_day);
  EXPECT_FALSE(time_unit_parse(u, nullptr, true));
}

TEST(ReportRange, DefaultIsToday) {
  const range r = resolve(pacific());
  EXPECT_EQ(r.start, pt(2024, 5, 15));
  EXPECT_EQ(r.end, pt(2024, 5, 16));
  EXPECT_EQ(r.hint, -1);
}

TEST(ReportRange, RangeForms) {
  report_range_settings s = pacific();
  s.anchor = time_unit_week;
  s.granularity = time_unit_week;
  // range_start counts granularity units from the anchor, and `forward` gives their direction.
  // From Sunday May 12 one week back is May 5.
  s.range_start = 1;
  s.forward = false;
  range r = resolve(s);
  EXPECT_EQ(r.start, pt(2024, 5, 5));
  EXPECT_EQ(r.end, pt(2024, 5, 12));

  s = pacific();
  s.anchor = time_unit_month;
  s.granularity = time_unit_month;
  s.range_length = 3;
  r = resolve(s);
  EXPECT_EQ(r.start, pt(2024, 5, 1));
  EXPECT_EQ(r.end, pt(2024, 8, 1));
  // The shift is multiplied by the range length: -1 moves three months back to February 1, and 2
  // moves six months on to November 1, with the end falling in the next year.
  r = resolve(s, -1);
  EXPECT_EQ(r.start, pt(2024, 2, 1));
  EXPECT_EQ(r.end, pt(2024, 5, 1));
  r = resolve(s, 2);
  EXPECT_EQ(r.start, pt(2024, 11, 1));
  EXPECT_EQ(r.end, pt(2025, 2, 1));

  s = pacific();
  // Only the anchor is a year. The granularity is still the default day, so the range is January 1
  // alone.
  s.anchor = time_unit_year;
  r = resolve(s);
  EXPECT_EQ(r.start, pt(2024, 1, 1));
  EXPECT_EQ(r.end, pt(2024, 1, 2));

  s = pacific();
  s.anchor = time_unit_second;
  s.granularity = time_unit_second;
  s.range_start = 90;
  s.range_length = 30;
  s.forward = false;
  r = resolve(s);
  EXPECT_EQ(r.start, kNow - 90);
  EXPECT_EQ(r.end, kNow - 60);
  r = resolve(s, -1000);
  // 1000 ranges of 30 seconds are 30000 seconds, on top of the 90 already taken back.
  EXPECT_EQ(r.start, kNow - 90 - 30000);

  s = pacific();
  s.anchor = time_unit_hour;
  s.granularity = time_unit_hour;
  s.range_length = 2;
  // The hour anchor drops the minutes and seconds of 14:30:20, so the range begins at 14:00.
  r = resolve(s);
  EXPECT_EQ(r.start, pt(2024, 5, 15, 14));
  EXPECT_EQ(r.end, pt(2024, 5, 15, 16));
}

TEST(ReportRange, DaysFollowTheLocalCalendarAcrossDaylightSaving) {
  report_range_settings s = pacific();
  // Shifting March 9 by one day gives March 10, when the clocks go forward. That day lasts 23
  // hours, so adding a fixed 86400 seconds would end the range at 01:00 on March 11.
  const range r = resolve(s, 1, pt(2024, 3, 9, 12));
  EXPECT_EQ(r.start, pt(2024, 3, 10));
  EXPECT_EQ(r.end, pt(2024, 3, 11));
  EXPECT_EQ(r.end - r.start, 23u * 3600);
}

TEST(ReportRange, TimeFrames) {
  report_range_settings s = pacific();
  s.time_frame = true;
  // In the three arrays index 0 is months, 1 is days and 2 is hours. Only the days run backward
  // here: May 14 at midnight, then eight hours forward.
  s.frame_forward[1] = false;
  s.move[1] = 1;
  s.move[2] = 8;
  s.include[2] = 10;
  s.uihint = 3;
  range r = resolve(s);
  EXPECT_EQ(r.start, pt(2024, 5, 14, 8));
  EXPECT_EQ(r.end, pt(2024, 5, 14, 18));
  EXPECT_EQ(r.hint, 3);
  r = resolve(s, -1);  // the previous ten hours
  // A time frame is shifted by what it includes, so ten hours before 08:00 on May 14 is 22:00 on
  // May 13.
  EXPECT_EQ(r.start, pt(2024, 5, 13, 22));

  // Backward months take the days backward first; forward months the days forward after.
  s = pacific();
  s.time_frame = true;
  s.frame_forward[0] = false;
  s.move[0] = 1;
  s.move[1] = 15;
  s.include[1] = 1;
  r = resolve(s, 0, pt(2024, 3, 31, 12));
  // March 31 less 15 days is March 16, and one month before that is February 16. Taking the month
  // first would pass through February 31, a date that does not exist.
  EXPECT_EQ(r.start, pt(2024, 2, 16));
  s.frame_forward[0] = true;
  r = resolve(s, 0, pt(2024, 1, 31, 12));
  // The 15 days are added after the month, so March 1 becomes March 16.
  EXPECT_EQ(r.start, pt(2024, 3, 16));  // January 31 + 1 month is March 1
  EXPECT_EQ(r.end, pt(2024, 3, 17));
}

TEST(ReportRange, FailuresClearTheOutputs) {
  report_range_settings s = pacific();
  s.zone = 99;
  int zone = 5;
  // Preset to values other than the expected ones, so the checks below prove that a failure resets
  // them.
  uint32_t start = 1, end = 1;
  int32_t hint = 4;
  EXPECT_FALSE(report_range_compute(kNow, s, 0, zone, start, end, hint));
  EXPECT_EQ(zone, -1);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(hint, -1);
  s = pacific();
  s.granularity = time_unit_month;
  // 2000 months are over 166 years, while 32 bits of seconds span about 136, so the start cannot
  // be represented.
  s.range_start = 2000;
  s.forward = true;
  EXPECT_FALSE(report_range_compute(kNow, s, 0, zone, start, end, hint));
  s = pacific();
  EXPECT_FALSE(report_range_compute(kNow, s, 0x7FFFFFFF, zone, start, end, hint));
  // The lowest int is written as a subtraction because 0x80000000 would be an unsigned literal.
  // Both extremes of the shift must fail rather than wrap round to a plausible time.
  EXPECT_FALSE(report_range_compute(kNow, s, -0x7FFFFFFF - 1, zone, start, end, hint));
  // Without a zone the machine's zone is used.
  s.zone = -1;
  EXPECT_TRUE(report_range_compute(kNow, s, 0, zone, start, end, hint));
  EXPECT_GE(zone, 0);
}

// Trees as the records hold them.

xml_ptr span(std::initializer_list<std::pair<const char*, const char*>> values) {
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "tz", "3669691991");
  for (const auto& [name, value] : values) xml_add_value(t.get(), name, value);
  return t;
}

TEST(ReportRangeRead, RangeTrees) {
  // Preset to -1, so the zone checked below must have come from the tree.
  int zone = -1;
  uint32_t start = 0, end = 0;
  int32_t hint = 0;
  xml_ptr t = span({});
  ASSERT_TRUE(report_range_parse(kNow, t.get(), 0, zone, start, end, hint));
  EXPECT_EQ(zone, kPacific);
  EXPECT_EQ(start, pt(2024, 5, 15));
  EXPECT_EQ(end, pt(2024, 5, 16));
  EXPECT_EQ(hint, -1);

  t = span({{"anchor", "Week"}, {"granularity", "week"}, {"rangestart", "1"}, {"forward", "false"}});
  // The same week as in RangeForms, now reached through names and text values, so reader and
  // settings have to agree.
  ASSERT_TRUE(report_range_parse(kNow, t.get(), 0, zone, start, end, hint));
  EXPECT_EQ(start, pt(2024, 5, 5));
  EXPECT_EQ(end, pt(2024, 5, 12));

  t = span({{"anchor", "month"}, {"granularity", "month"}, {"rangelength", "3"}});
  // The shift is an argument and not part of the tree. With a length of three months, -1 gives the
  // quarter before May 1.
  ASSERT_TRUE(report_range_parse(kNow, t.get(), -1, zone, start, end, hint));
  EXPECT_EQ(start, pt(2024, 2, 1));
  EXPECT_EQ(end, pt(2024, 5, 1));

  // "year" is no granularity (day); "anchor" "year" is January 1; a negative start is clamped.
  t = span({{"anchor", "year"}, {"granularity", "year"}, {"rangestart", "-5"}, {"rangelength", "2"}});
  ASSERT_TRUE(report_range_parse(kNow, t.get(), 0, zone, start, end, hint));
  EXPECT_EQ(start, pt(2024, 1, 1));
  EXPECT_EQ(end, pt(2024, 1, 3));

  t = span({{"anchor", "second"}, {"granularity", "second"}, {"rangestart", "90"},
            {"rangelength", "30"}, {"forward", "false"}});
  ASSERT_TRUE(report_range_parse(kNow, t.get(), 0, zone, start, end, hint));
  EXPECT_EQ(start, kNow - 90);
  EXPECT_EQ(end, kNow - 60);

  // Without a known zone the machine's zone is used.
  t = span({});
  xml_set_value(t.get(), "tz", "12345");
  ASSERT_TRUE(report_range_parse(kNow, t.get(), 0, zone, start, end, hint));
  EXPECT_GE(zone, 0);
}

TEST(ReportRangeRead, TimeFrameTrees) {
  xml_ptr t = span({{"uihint", "3"}});
  // Direction is given per unit. Hours are not mentioned, so they run forward.
  xml_add_value(xml_add_new_child(t.get(), "direction"), "days", "backward");
  xml_obj* move = xml_add_new_child(t.get(), "move");
  xml_add_value(move, "days", "1");
  xml_add_value(move, "hours", "8");
  xml_add_value(xml_add_new_child(t.get(), "include"), "hours", "10");
  int zone = -1;
  uint32_t start = 0, end = 0;
  int32_t hint = 0;
  ASSERT_TRUE(report_range_parse(kNow, t.get(), 0, zone, start, end, hint));
  EXPECT_EQ(start, pt(2024, 5, 14, 8));
  EXPECT_EQ(end, pt(2024, 5, 14, 18));
  EXPECT_EQ(hint, 3);
  // Without all three elements the tree is a range.
  xml_free(xml_find_child(t.get(), "include"));
  ASSERT_TRUE(report_range_parse(kNow, t.get(), 0, zone, start, end, hint));
  EXPECT_EQ(start, pt(2024, 5, 15));
  EXPECT_EQ(hint, -1);
  // The end on its own, from a start.
  tz_calendar cal;
  ASSERT_TRUE(tz_select(cal, kPacific));
  start = pt(2024, 5, 1);
  xml_ptr r = span({{"granularity", "day"}, {"rangelength", "7"}});
  // No current time is passed: the shift and the length are applied to the `start` handed in,
  // which is changed to May 8.
  ASSERT_TRUE(report_range_end(r.get(), 1, false, cal, start, end));
  EXPECT_EQ(start, pt(2024, 5, 8));
  EXPECT_EQ(end, pt(2024, 5, 15));
}

}  // namespace
