// Report time spans read from settings trees.
#include <gtest/gtest.h>

#include "base/report_range.h"
#include "base/timezone.h"
#include "base/xml.h"

namespace {

constexpr int kPacific = 51;

// Takes month and day counted from 1, whereas tz_make_time counts both from 0. Going through the
// zone's calendar gives the right offset for the date, daylight saving included.
uint32_t pt(int y, int mo, int d, int h = 0) {
  tz_calendar cal;
  EXPECT_TRUE(tz_select(cal, kPacific));
  uint32_t t = 0;
  EXPECT_TRUE(tz_make_time(cal, t, y, mo - 1, d - 1, h, 0, 0));
  return t;
}

// pt() stops at hours, so 1820 seconds add the 30 minutes and 20 seconds.
const uint32_t kNow = pt(2024, 5, 15, 14) + 1820;  // Wednesday 14:30:20

// Builds an owned tree that begins with the stored zone value, which the reader must turn into
// kPacific. The other pairs are added as given.
xml_ptr span(std::initializer_list<std::pair<const char*, const char*>> values) {
  xml_ptr t(xml_new());
  xml_add_value(t.get(), "tz", "3669691991");
  for (const auto& [name, value] : values) xml_add_value(t.get(), name, value);
  return t;
}

TEST(ReportRangeRead, RangeTrees) {
  int zone = -1;
  uint32_t start = 0, end = 0;
  int32_t hint = 0;
  // With just a zone in the tree the defaults apply: one day, beginning at today's midnight.
  xml_ptr t = span({});
  ASSERT_TRUE(report_range_parse(kNow, t.get(), 0, zone, start, end, hint));
  EXPECT_EQ(zone, kPacific);
  EXPECT_EQ(start, pt(2024, 5, 15));
  EXPECT_EQ(end, pt(2024, 5, 16));
  EXPECT_EQ(hint, -1);

  // The week of Wednesday May 15 begins on Sunday May 12. One week back gives May 5 to May 12. The
  // capital in "Week" shows that case is ignored.
  t = span({{"anchor", "Week"}, {"granularity", "week"}, {"rangestart", "1"}, {"forward", "false"}});
  ASSERT_TRUE(report_range_parse(kNow, t.get(), 0, zone, start, end, hint));
  EXPECT_EQ(start, pt(2024, 5, 5));
  EXPECT_EQ(end, pt(2024, 5, 12));

  t = span({{"anchor", "month"}, {"granularity", "month"}, {"rangelength", "3"}});
  // A shift of -1 moves by the whole range, not by one month: May 1 less three months is February
  // 1.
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
  // The range starts 90 seconds back and runs forward for 30, so it ends 60 seconds before now.
  EXPECT_EQ(start, kNow - 90);
  EXPECT_EQ(end, kNow - 60);

  // Without a known zone the machine's zone is used.
  t = span({});
  xml_set_value(t.get(), "tz", "12345");
  ASSERT_TRUE(report_range_parse(kNow, t.get(), 0, zone, start, end, hint));
  // The result depends on the machine, so only a valid index can be expected.
  EXPECT_GE(zone, 0);
}

TEST(ReportRangeRead, TimeFrameTrees) {
  // Children named direction, move and include make this a time frame. One day back from May 15 is
  // May 14, eight hours forward from midnight is 08:00, and ten included hours end it at 18:00.
  xml_ptr t = span({{"uihint", "3"}});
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
  // The uihint value is still in the tree, but a range does not report it.
  EXPECT_EQ(hint, -1);
  // The end on its own, from a start.
  tz_calendar cal;
  ASSERT_TRUE(tz_select(cal, kPacific));
  start = pt(2024, 5, 1);
  xml_ptr r = span({{"granularity", "day"}, {"rangelength", "7"}});
  // `start` is both input and output: the shift of 1 moves it by the seven-day length from May 1
  // to May 8, and the end follows a week later.
  ASSERT_TRUE(report_range_end(r.get(), 1, false, cal, start, end));
  EXPECT_EQ(start, pt(2024, 5, 8));
  EXPECT_EQ(end, pt(2024, 5, 15));
}

}  // namespace
