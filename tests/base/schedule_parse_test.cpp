// Schedules read from record trees.
#include <gtest/gtest.h>

#include "base/schedule.h"
#include "base/timezone.h"
#include "base/xml.h"

namespace {

constexpr int kPacific = 51;

uint32_t pt(int y, int mo, int d, int h = 0, int mi = 0) {
  tz_calendar cal;
  EXPECT_TRUE(tz_select(cal, kPacific));
  uint32_t t = 0;
  EXPECT_TRUE(tz_make_time(cal, t, y, mo - 1, d - 1, h, mi, 0));
  return t;
}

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
  schedule_window w;
  uint32_t previous = 0;
  EXPECT_FALSE(schedule_next(w, s, pt(2024, 5, 2), previous));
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
