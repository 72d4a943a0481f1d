// Schedules: windows under an injected clock in a zone with daylight saving, and records read from trees.
#include <gtest/gtest.h>

#include "base/schedule.h"
#include "base/timezone.h"
#include "base/xml.h"

namespace {

constexpr int kPacific = 51;

// Local time in the Pacific zone; month and day 1-based.
uint32_t pt(int y, int mo, int d, int h = 0, int mi = 0) {
  tz_calendar cal;
  EXPECT_TRUE(tz_select(cal, kPacific));
  uint32_t t = 0;
  EXPECT_TRUE(tz_make_time(cal, t, y, mo - 1, d - 1, h, mi, 0));
  return t;
}

schedule_record daily(uint32_t active_from, uint32_t start, uint32_t duration, uint32_t every = 1) {
  schedule_record s;
  s.flags = kScheduleDaily;
  s.zone = kPacific;
  s.active_from = active_from;
  s.start = start;
  s.duration = duration;
  s.recurrence = every;
  return s;
}

TEST(Schedule, DailyGivesTodaysWindowAndYesterdaysStart) {
  const schedule_record s = daily(pt(2024, 5, 1), 22 * 3600, 4 * 3600);
  schedule_window w;
  uint32_t previous = 1;
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 6, 1), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 6, 22));
  EXPECT_EQ(w.end, pt(2024, 5, 7, 2));
  EXPECT_EQ(previous, pt(2024, 5, 5, 22));
  // Every third day keeps the grid of the first day.
  const schedule_record every3 = daily(pt(2024, 5, 1), 22 * 3600, 3600, 3);
  ASSERT_TRUE(schedule_next(w, every3, pt(2024, 5, 6, 1), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 7, 22));
}

TEST(Schedule, DailyStartsOnTheActiveFromDay) {
  schedule_window w;
  uint32_t previous = 1;
  ASSERT_TRUE(schedule_next(w, daily(pt(2024, 6, 10), 8 * 3600, 3600), pt(2024, 6, 1, 12), previous));
  EXPECT_EQ(w.start, pt(2024, 6, 10, 8));
  EXPECT_EQ(previous, 0u);
  // That day's window ends before active from: the next day's is the first.
  ASSERT_TRUE(schedule_next(w, daily(pt(2024, 6, 10, 12), 8 * 3600, 3600), pt(2024, 6, 1, 12), previous));
  EXPECT_EQ(w.start, pt(2024, 6, 11, 8));
  // A window running at active from starts there.
  ASSERT_TRUE(schedule_next(w, daily(pt(2024, 6, 10, 8, 30), 8 * 3600, 3600), pt(2024, 6, 1, 12), previous));
  EXPECT_EQ(w.start, pt(2024, 6, 10, 8, 30));
  EXPECT_EQ(w.end, pt(2024, 6, 10, 9));
}

TEST(Schedule, RunningWindowStartsNowRoundedToTheMinute) {
  schedule_window w;
  uint32_t previous = 0;
  ASSERT_TRUE(schedule_next(w, daily(pt(2024, 5, 1), 10 * 3600, 2 * 3600), pt(2024, 5, 6, 11, 15) + 42,
                            previous));
  EXPECT_EQ(w.start, pt(2024, 5, 6, 11, 15));
  EXPECT_EQ(w.end, pt(2024, 5, 6, 12));
}

TEST(Schedule, WindowsKeepTheirLocalTimeAcrossDaylightSavingChanges) {
  const schedule_record s = daily(pt(2024, 3, 1), 22 * 3600, 3600);
  schedule_window w;
  uint32_t previous = 0;
  for (int day : {9, 10, 11}) {
    ASSERT_TRUE(schedule_next(w, s, pt(2024, 3, day, 12), previous));
    EXPECT_EQ(w.start, pt(2024, 3, day, 22)) << day;
  }
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 3, 10, 12), previous));
  EXPECT_EQ(w.start - pt(2024, 3, 10), 21u * 3600);  // the day is an hour short
}

TEST(Schedule, WeeklyEveryOtherMonday) {
  schedule_record s;
  s.flags = kScheduleWeekly;
  s.zone = kPacific;
  s.active_from = pt(2024, 5, 5);  // a Sunday
  s.start = 9 * 3600;
  s.duration = 3600;
  s.recurrence = 2;
  s.days = kScheduleMonday;
  schedule_window w;
  uint32_t previous = 1;
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 5, 12), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 6, 9));
  EXPECT_EQ(previous, 0u);
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 6, 11), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 20, 9));
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 21, 11), previous));
  EXPECT_EQ(w.start, pt(2024, 6, 3, 9));
  // Several days in a week, in order.
  s.recurrence = 1;
  s.days = kScheduleWednesday | kScheduleFriday | kScheduleSunday;
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 8, 12), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 10, 9));
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 10, 12), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 12, 9));
  s.days = 0;
  EXPECT_FALSE(schedule_next(w, s, pt(2024, 5, 10, 12), previous));
}

TEST(Schedule, MonthlyByDayAndByWeekday) {
  schedule_record s;
  s.flags = kScheduleMonthly | kScheduleByDayNumber;
  s.zone = kPacific;
  s.active_from = pt(2024, 1, 1);
  s.start = 6 * 3600;
  s.duration = 3600;
  s.recurrence = 1;
  s.day_of_month = 31;
  schedule_window w;
  uint32_t previous = 0;
  // Months without a 31st are skipped, and the schedule goes on.
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 4, 2), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 31, 6));
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 2, 1), previous));
  EXPECT_EQ(w.start, pt(2024, 3, 31, 6));
  s.day_of_month = 29;  // February 2024 has one, 2025 does not
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 2, 2), previous));
  EXPECT_EQ(w.start, pt(2024, 2, 29, 6));
  ASSERT_TRUE(schedule_next(w, s, pt(2025, 2, 2), previous));
  EXPECT_EQ(w.start, pt(2025, 3, 29, 6));
  // Every third month keeps the grid of January.
  s.recurrence = 3;
  s.day_of_month = 15;
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 20), previous));
  EXPECT_EQ(w.start, pt(2024, 7, 15, 6));
  ASSERT_TRUE(schedule_next(w, s, pt(2026, 2, 20), previous));
  EXPECT_EQ(w.start, pt(2026, 4, 15, 6));
  // The last Friday; the second Tuesday.
  s.flags = kScheduleMonthly;
  s.recurrence = 1;
  s.days = kScheduleFriday;
  s.ordinal = 5;
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 1), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 31, 6));
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 6, 1), previous));
  EXPECT_EQ(w.start, pt(2024, 6, 28, 6));
  s.days = kScheduleTuesday;
  s.ordinal = 2;
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 6, 1), previous));
  EXPECT_EQ(w.start, pt(2024, 6, 11, 6));
  s.ordinal = 6;
  EXPECT_FALSE(schedule_next(w, s, pt(2024, 6, 1), previous));
}

// A window that began in the last week or month of the grid and runs past its end is still the
// current one, as a daily window that began yesterday is.
TEST(Schedule, WindowsRunningIntoTheNextWeekOrMonthAreCurrent) {
  schedule_record weekly;
  weekly.flags = kScheduleWeekly;
  weekly.zone = kPacific;
  weekly.active_from = pt(2024, 5, 1);
  weekly.start = 23 * 3600;  // Saturday 23:00 to Sunday 01:00
  weekly.duration = 2 * 3600;
  weekly.recurrence = 1;
  weekly.days = kScheduleSaturday;
  schedule_record monthly = weekly;  // the last day of each month, 23:00 to 01:00
  monthly.flags = kScheduleMonthly | kScheduleByDayNumber;
  monthly.days = 0;
  monthly.day_of_month = 31;
  const struct {
    const schedule_record* s;
    uint32_t now, start, end;
  } cases[] = {
      {&weekly, pt(2024, 5, 12, 0, 30), pt(2024, 5, 12, 0, 30), pt(2024, 5, 12, 1)},  // Sunday, in it
      {&weekly, pt(2024, 5, 12, 1, 30), pt(2024, 5, 18, 23), pt(2024, 5, 19, 1)},     // after it
      {&weekly, pt(2024, 5, 4, 23, 10), pt(2024, 5, 4, 23, 10), pt(2024, 5, 5, 1)},   // the first one
      {&monthly, pt(2024, 6, 1, 0, 15), pt(2024, 6, 1, 0, 15), pt(2024, 6, 1, 1)},    // June 1st, in it
      {&monthly, pt(2024, 6, 1, 2), pt(2024, 7, 31, 23), pt(2024, 8, 1, 1)},          // after it
  };
  for (const auto& c : cases) {
    schedule_window w;
    uint32_t previous = 1;
    ASSERT_TRUE(schedule_next(w, *c.s, c.now, previous)) << c.now;
    EXPECT_EQ(w.start, c.start) << c.now;
    EXPECT_EQ(w.end, c.end) << c.now;
  }
  // Every other week (Saturdays May 4, 18, June 1): the Saturday before a week of the grid is none.
  weekly.recurrence = 2;
  schedule_window w;
  uint32_t previous = 0;
  ASSERT_TRUE(schedule_next(w, weekly, pt(2024, 5, 12, 0, 30), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 18, 23));
  ASSERT_TRUE(schedule_next(w, weekly, pt(2024, 5, 19, 0, 30), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 19, 0, 30));
  EXPECT_EQ(w.end, pt(2024, 5, 19, 1));
}

TEST(Schedule, EndsAndRefusals) {
  schedule_record s = daily(pt(2024, 5, 1), 10 * 3600, 3600);
  schedule_window w;
  uint32_t previous = 0;
  s.until = pt(2024, 5, 11);  // "until 2024/5/10" moves to the next day's same time
  EXPECT_TRUE(schedule_next(w, s, pt(2024, 5, 10, 8), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 10, 10));
  EXPECT_FALSE(schedule_next(w, s, pt(2024, 5, 10, 12), previous));  // the next window is past the end
  EXPECT_FALSE(schedule_next(w, s, pt(2024, 5, 11, 0, 1), previous));
  s.flags |= kScheduleEndsAfterRuns;  // a run count is not a date
  s.until = 3;
  EXPECT_TRUE(schedule_next(w, s, pt(2024, 6, 10, 12), previous));
  s = daily(pt(2024, 5, 1), 10 * 3600, 3600, 0);
  EXPECT_FALSE(schedule_next(w, s, pt(2024, 5, 10), previous));
  s = daily(pt(2024, 5, 1), 10 * 3600, 3600, 0xFFFFFFFFu);
  EXPECT_FALSE(schedule_next(w, s, pt(2024, 5, 10), previous));
  s = daily(0, 10 * 3600, 3600);
  EXPECT_FALSE(schedule_next(w, s, pt(2024, 5, 10), previous));
  s = daily(pt(2024, 5, 1), 10 * 3600, 3600);
  s.zone = -1;
  EXPECT_FALSE(schedule_next(w, s, pt(2024, 5, 10), previous));
  // A zero duration lasts one second; nothing runs past the calendar's end.
  s = daily(pt(2024, 5, 1), 10 * 3600, 0);
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 10), previous));
  EXPECT_EQ(w.end - w.start, 1u);
  s = daily(pt(2099, 12, 1), 10 * 3600, 3600);
  EXPECT_TRUE(schedule_next(w, s, pt(2099, 12, 31, 9), previous));
  EXPECT_FALSE(schedule_next(w, s, pt(2099, 12, 31, 12), previous));
}

TEST(Schedule, OnceGivesOneWindowOnItsDay) {
  schedule_record s = daily(pt(2024, 5, 10, 8), 10 * 3600, 3600);
  s.flags = kScheduleOnce;
  s.recurrence = 0;  // a one-time window needs none
  const struct {
    uint32_t now;
    bool planned;
    uint32_t start;
  } cases[] = {
      {pt(2024, 5, 1), true, pt(2024, 5, 10, 10)},           // ahead: planned for its start
      {pt(2024, 5, 10, 9), true, pt(2024, 5, 10, 10)},       // the same day, before it
      {pt(2024, 5, 10, 10, 20), true, pt(2024, 5, 10, 10, 20)},  // running: starts now
      {pt(2024, 5, 10, 11), false, 0},                       // ended: it does not come again
      {pt(2024, 5, 11, 10, 30), false, 0},
  };
  for (const auto& c : cases) {
    schedule_window w;
    uint32_t previous = 1;
    EXPECT_EQ(schedule_next(w, s, c.now, previous), c.planned) << c.now;
    EXPECT_EQ(previous, 0u);
    if (!c.planned) continue;
    EXPECT_EQ(w.start, c.start);
    EXPECT_EQ(w.end, pt(2024, 5, 10, 11));
  }
  // A start time before active from on its day: the window runs from active from to its end.
  s.start = 7 * 3600 + 1800;
  schedule_window w;
  uint32_t previous = 0;
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 1), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 10, 8));
  EXPECT_EQ(w.end, pt(2024, 5, 10, 8, 30));
  s.start = 6 * 3600;  // ends before active from: never runs
  EXPECT_FALSE(schedule_next(w, s, pt(2024, 5, 1), previous));
}

// Trees as the records hold them.

// A schedule tree: the common values, then the caller adds its kind's element.
xml_ptr tree(const char* type, const char* tz = "3669691991") {
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "tz", tz);
  xml_add_value(t.get(), "type", type);
  xml_add_value(t.get(), "activefrom", "2024/5/1");
  xml_obj* until = xml_add_new_child(t.get(), "until");
  xml_add_value(until, "type", "date");
  xml_add_value(until, "date", "2024/5/10");
  xml_obj* start = xml_add_new_child(t.get(), "start");
  xml_add_value(start, "hours", "22");
  xml_add_value(start, "minutes", "30");
  xml_obj* duration = xml_add_new_child(t.get(), "duration");
  xml_add_value(duration, "days", "1");
  xml_add_value(duration, "hours", "2");
  return t;
}

TEST(ScheduleParse, DailyTree) {
  xml_ptr t = tree("Daily");
  xml_add_value(xml_add_new_child(t.get(), "daily"), "recurrence", "2");
  schedule_record s;
  ASSERT_TRUE(schedule_parse(s, t.get()));
  EXPECT_EQ(s.flags, kScheduleDaily);
  EXPECT_EQ(s.zone, kPacific);
  EXPECT_EQ(s.active_from, pt(2024, 5, 1));
  EXPECT_EQ(s.until, pt(2024, 5, 11));  // the end date is inclusive
  EXPECT_EQ(s.start, 22u * 3600 + 30 * 60);
  EXPECT_EQ(s.duration, 26u * 3600);
  EXPECT_EQ(s.recurrence, 2u);
  schedule_window w;
  uint32_t previous = 0;
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 2, 12), previous));  // the first window still runs
  EXPECT_EQ(w.start, pt(2024, 5, 2, 12));
  EXPECT_EQ(w.end, pt(2024, 5, 3, 0, 30));
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 3, 12), previous));
  EXPECT_EQ(w.start, pt(2024, 5, 3, 22, 30));
  // The same zone written as a signed number.
  t = tree("daily", "-625275305");
  xml_add_value(xml_add_new_child(t.get(), "daily"), "recurrence", "1");
  ASSERT_TRUE(schedule_parse(s, t.get()));
  EXPECT_EQ(s.zone, kPacific);
}

TEST(ScheduleParse, WeeklyMonthlyAndEnds) {
  xml_ptr t = tree("WEEKLY");
  xml_obj* weekly = xml_add_new_child(t.get(), "weekly");
  xml_add_value(weekly, "recurrence", "1");
  for (const char* d : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday"})
    xml_add_value(weekly, d, d[0] == 'm' || d[0] == 'f' ? "True" : "false");
  schedule_record s;
  EXPECT_FALSE(schedule_parse(s, t.get()));  // every day must be given
  xml_add_value(weekly, "saturday", "false");
  ASSERT_TRUE(schedule_parse(s, t.get()));
  EXPECT_EQ(s.flags, kScheduleWeekly);
  EXPECT_EQ(s.days, kScheduleMonday | kScheduleFriday);

  t = tree("monthly");
  xml_obj* monthly = xml_add_new_child(t.get(), "monthly");
  xml_add_value(monthly, "seltype", "WDay");
  xml_obj* wday = xml_add_new_child(monthly, "wday");
  xml_add_value(wday, "pos", "5");
  xml_add_value(wday, "name", "fri");
  ASSERT_TRUE(schedule_parse(s, t.get()));
  EXPECT_EQ(s.flags, kScheduleMonthly);
  EXPECT_EQ(s.recurrence, 1u);
  EXPECT_EQ(s.days, kScheduleFriday);
  EXPECT_EQ(s.ordinal, 5);

  t = tree("monthly");
  monthly = xml_add_new_child(t.get(), "monthly");
  xml_add_value(monthly, "seltype", "day");
  xml_add_value(monthly, "day", "31");
  xml_add_value(monthly, "recurrence", "3");
  xml_obj* until = xml_find_child(t.get(), "until");
  xml_set_value(until, "type", "loop");
  EXPECT_FALSE(schedule_parse(s, t.get()));  // "loop" needs its element
  xml_add_value(xml_add_new_child(until, "loop"), "count", "4");
  ASSERT_TRUE(schedule_parse(s, t.get()));
  EXPECT_EQ(s.flags, kScheduleMonthly | kScheduleByDayNumber | kScheduleEndsAfterRuns);
  EXPECT_EQ(s.day_of_month, 31);
  EXPECT_EQ(s.recurrence, 3u);
  EXPECT_EQ(s.until, 4u);
  xml_set_value(until, "type", "none");
  ASSERT_TRUE(schedule_parse(s, t.get()));
  EXPECT_EQ(s.flags & kScheduleEndsAfterRuns, 0);
  EXPECT_EQ(s.until, 0u);

  t = tree("once");
  ASSERT_TRUE(schedule_parse(s, t.get()));
  EXPECT_EQ(s.flags & kScheduleKindMask, kScheduleOnce);
  // Its one window: active from's day at 22:30 for a day and two hours; none once it has ended.
  schedule_window w, after;
  uint32_t previous = 0;
  ASSERT_TRUE(schedule_next(w, s, pt(2024, 5, 1), previous));
  EXPECT_EQ(w.end - w.start, 26u * 3600);
  EXPECT_FALSE(schedule_next(after, s, w.end, previous));
}

TEST(ScheduleParse, Refusals) {
  schedule_record s;
  EXPECT_FALSE(schedule_parse(s, nullptr));
  xml_ptr t = tree("daily", "12345");  // no such zone
  xml_add_value(xml_add_new_child(t.get(), "daily"), "recurrence", "1");
  EXPECT_FALSE(schedule_parse(s, t.get()));
  t = tree("daily");
  EXPECT_FALSE(schedule_parse(s, t.get()));  // no "daily" element
  for (const char* missing : {"tz", "type", "activefrom"}) {
    t = tree("once");
    xml_remove_value(t.get(), xml_find_value(t.get(), missing));
    EXPECT_FALSE(schedule_parse(s, t.get())) << missing;
  }
  t = tree("once");
  xml_set_value(t.get(), "activefrom", "1992/1/1");
  EXPECT_FALSE(schedule_parse(s, t.get()));
  t = tree("once");
  xml_set_value(xml_find_child(t.get(), "until"), "date", "not a date");
  EXPECT_FALSE(schedule_parse(s, t.get()));
  t = tree("once");
  xml_free(xml_find_child(t.get(), "until"));
  EXPECT_FALSE(schedule_parse(s, t.get()));
}

}  // namespace
