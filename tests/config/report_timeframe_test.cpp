// Report time frames: expressions turned into time-frame trees in several zones of the built-in
// table, checked by what the tree resolves to (base/report_range.h) and, for local dates and the
// day the clocks go forward, against Python's zoneinfo.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/report_range.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/report_timeframe.h"
#include "harness/daemon_fixture.h"
#include "harness/temp_folder.h"

namespace {

int zone_named(const char* tz_name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::strcmp(tz_zone_tz_names[i], tz_name) == 0) return i;
  ADD_FAILURE() << tz_name;
  return -1;
}

const char* const kZones[] = {"America/New_York", "Europe/Berlin", "Australia/Sydney", "Asia/Kolkata"};

std::string zone_part(int zone) { return "tz:" + std::to_string(tz_zone_table[zone].id) + ";"; }

uint32_t local(int zone, int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  tz_calendar cal;
  EXPECT_TRUE(tz_select(cal, zone));
  uint32_t t = 0;
  EXPECT_TRUE(tz_make_time(cal, t, y, mo - 1, d - 1, h, mi, s));
  return t;
}

std::string text(const xml_obj* t, const char* path) { return xml_get_text(t, path, "(none)"); }

// What the written tree resolves to at the anchor.
void expect_resolves(const xml_obj* tree, uint32_t anchor, uint32_t start, uint32_t end) {
  int zone = -2;
  uint32_t s = 0, e = 0;
  int32_t hint = 0;
  ASSERT_TRUE(report_range_parse(anchor, tree, 0, zone, s, e, hint)) << xml_to_string(tree, "tf", true, 0);
  EXPECT_EQ(s, start) << xml_to_string(tree, "tf", true, 0);
  EXPECT_EQ(e, end) << xml_to_string(tree, "tf", true, 0);
}

struct frame_case {
  const char* what;
  const char* expression;    // behind the zone part
  const char* tree_anchor;   // the tree's "anchor" before (null: none)
  int start[6], end[6];      // local y, m, d, h, mi, s
  const char* name, *desc, *wiz;
};

// The cases of the frame edge list; each runs in every zone of kZones, anchored a week after.
const frame_case kCases[] = {
    {"one hour ending at the date, hint 3", "2026/03/10,14:00:00;-0.01:00:00;uihint:3", "hour",
     {2026, 3, 10, 13, 0, 0}, {2026, 3, 10, 14, 0, 0}, "Time Selection (1 Hour)", "1 Hour", "hour"},
    {"the same under a day anchor", "2026/03/10,14:00:00;-0.01:00:00;uihint:3", "day",
     {2026, 3, 10, 13, 0, 0}, {2026, 3, 10, 14, 0, 0}, "Time Selection (1 Hour)", "1 Hour", "hour"},
    {"seven days back under a week anchor", "2026/03/10;-7.00:00:00", "week",
     {2026, 3, 3, 0, 0, 0}, {2026, 3, 10, 0, 0, 0}, "Time Selection (7 Days)", "7 Days", "week"},
    {"dates written later-first are swapped", "2026/03/10;2026/03/01", "day",
     {2026, 3, 1, 0, 0, 0}, {2026, 3, 10, 0, 0, 0}, "Time Selection (9 Days)", "9 Days", "adhoc"},
    {"a month and five seconds is named by the month", "2026/01/10,00:00:00;2026/02/10,00:00:05", "year",
     {2026, 1, 10, 0, 0, 0}, {2026, 2, 10, 0, 0, 5}, "Time Selection (1 Month)", "1 Month", "adhoc"},
    {"two hours and thirty minutes", "2026/03/10,10:00:00;2026/03/10,12:30:00", "day",
     {2026, 3, 10, 10, 0, 0}, {2026, 3, 10, 12, 30, 0}, "Time Selection (2 Hours, 30 Minutes)", "Adhoc", "adhoc"},
    {"one day", "2026/04/02;+1.00:00:00", "month",
     {2026, 4, 2, 0, 0, 0}, {2026, 4, 3, 0, 0, 0}, "Time Selection (1 Day)", "1 Day", "day"},
    {"twelve months under a year anchor", "2025/01/01;2026/01/01", "year",
     {2025, 1, 1, 0, 0, 0}, {2026, 1, 1, 0, 0, 0}, "Time Selection (12 Months)", "12 Months", "year"},
    {"minutes and seconds", "2026/03/10,10:00:00;2026/03/10,10:01:30", "minute",
     {2026, 3, 10, 10, 0, 0}, {2026, 3, 10, 10, 1, 30}, "Time Selection (1 Minute, 30 Seconds)", "Adhoc", "adhoc"},
    {"seconds only", "2026/03/10,10:00:00;+0.00:00:45", "second",
     {2026, 3, 10, 10, 0, 0}, {2026, 3, 10, 10, 0, 45}, "Time Selection (45 Seconds)", "45 Seconds", "adhoc"},
};

TEST(ReportTimeframe, EdgeCasesInSeveralZones) {
  for (const char* tz_name : kZones) {
    const int zone = zone_named(tz_name);
    for (const frame_case& c : kCases) {
      SCOPED_TRACE(std::string(tz_name) + ": " + c.what);
      xml_ptr tree(xml_new());
      xml_set_value(tree.get(), "anchor", c.tree_anchor);
      xml_set_value(tree.get(), "ord", "2");
      const uint32_t start = local(zone, c.start[0], c.start[1], c.start[2], c.start[3], c.start[4], c.start[5]);
      const uint32_t end = local(zone, c.end[0], c.end[1], c.end[2], c.end[3], c.end[4], c.end[5]);
      uint32_t anchor = local(zone, 2026, 4, 20, 9, 17, 3);
      const uint32_t given = anchor;
      ASSERT_TRUE(rpt_timeframe_set_from_text(tree.get(), (zone_part(zone) + c.expression).c_str(), anchor));
      EXPECT_EQ(anchor, given);
      EXPECT_EQ(text(tree.get(), "name"), c.name);
      EXPECT_EQ(text(tree.get(), "desc"), c.desc);
      EXPECT_EQ(text(tree.get(), "wiztimeframe"), c.wiz);
      EXPECT_EQ(text(tree.get(), "anchor"), c.tree_anchor);
      EXPECT_EQ(text(tree.get(), "tz"), std::to_string(tz_zone_table[zone].id));
      EXPECT_EQ(text(tree.get(), "dirty"), "true");
      EXPECT_EQ(xml_find_value(tree.get(), "ord"), nullptr);
      expect_resolves(tree.get(), given, start, end);
    }
  }
}

TEST(ReportTimeframe, TreeParts) {
  const int ny = zone_named("America/New_York");
  xml_ptr tree(xml_new());
  uint32_t anchor = local(ny, 2026, 3, 10, 18, 0, 0);
  ASSERT_TRUE(rpt_timeframe_set_from_text(tree.get(), (zone_part(ny) + "2026/03/10,14:00:00;-0.01:00:00;uihint:3").c_str(),
                                          anchor));
  EXPECT_EQ(text(tree.get(), "uihint"), "3");
  // No anchor unit in the tree: one is chosen and written; the move leads back from it.
  EXPECT_EQ(text(tree.get(), "anchor"), "day");
  EXPECT_EQ(text(tree.get(), "include/hours"), "1");
  EXPECT_EQ(text(tree.get(), "include/days"), "0");
  EXPECT_EQ(text(tree.get(), "move/hours"), "13");
  EXPECT_EQ(text(tree.get(), "direction/hours"), "forward");
  EXPECT_EQ(text(tree.get(), "direction/days"), "forward");

  // Before the anchor's day: the move goes backward; the values are replaced, not added.
  uint32_t later = local(ny, 2026, 3, 12, 18, 0, 0);
  ASSERT_TRUE(rpt_timeframe_set_from_text(tree.get(), (zone_part(ny) + "2026/03/10,14:00:00;-0.01:00:00").c_str(),
                                          later));
  EXPECT_EQ(text(tree.get(), "direction/days"), "backward");
  EXPECT_EQ(text(tree.get(), "move/days"), "1");
  EXPECT_EQ(xml_count_elements(tree.get(), "move"), 1u);
  EXPECT_EQ(xml_count_elements(xml_find_child(tree.get(), "move"), nullptr), 0u);
  EXPECT_EQ(xml_find_child(tree.get(), "move")->count, 5u);
  expect_resolves(tree.get(), later, local(ny, 2026, 3, 10, 13), local(ny, 2026, 3, 10, 14));

  // A comparison part: the tree follows another element in its parent.
  xml_ptr report(xml_new());
  xml_obj* spans = xml_add_new_child(report.get(), "timespans");
  xml_obj* first = xml_add_new_child(spans, "span");
  xml_obj* second = xml_add_new_child(spans, "span");
  uint32_t a1 = 0, a2 = 0;
  ASSERT_TRUE(rpt_timeframe_set_from_text(first, "2026/03/10;-7.00:00:00", a1));
  ASSERT_TRUE(rpt_timeframe_set_from_text(second, "2026/03/10;-7.00:00:00", a2));
  EXPECT_EQ(text(first, "name").rfind("Time Selection (", 0), 0u);
  EXPECT_EQ(text(second, "name"), "Comparison Selection (7 Days)");
  // An anchor of 0 is the start of the current local day.
  tz_calendar cal;
  int here = 0;
  ASSERT_TRUE(tz_detect_local(here) && tz_select(cal, here));
  uint32_t today = 0;
  ASSERT_TRUE(tz_day_start(cal, today, uint32_t(std::time(nullptr))));
  EXPECT_EQ(a1, today);
  EXPECT_EQ(xml_find_value(first, "tz"), nullptr);
}

TEST(ReportTimeframe, RefusedExpressionsLeaveTheTree) {
  const char* const refused[] = {
      "-0.01:00:00",                      // relative without an absolute time
      "2026/03/10",                       // one time
      "1992/12/31;1993/01/05",            // first before the calendar: one time left
      "2026/03/10;+99999999999.00:00:00",  // past the calendar
      "2026/03/10;-20000.00:00:00",       // before it
      "",
      "nonsense;more nonsense",
  };
  for (const char* e : refused) {
    SCOPED_TRACE(e);
    xml_ptr tree(xml_parse("<tf><ord>1</ord><name>keep</name></tf>"));
    const std::string before = xml_to_string(tree.get(), "tf", true, 0);
    uint32_t anchor = 1'800'000'000;
    EXPECT_FALSE(rpt_timeframe_set_from_text(tree.get(), e, anchor));
    EXPECT_EQ(xml_to_string(tree.get(), "tf", true, 0), before);
    EXPECT_EQ(anchor, 1'800'000'000u);
  }
  uint32_t anchor = 0;
  EXPECT_FALSE(rpt_timeframe_set_from_text(nullptr, "2026/03/10;2026/03/11", anchor));
  timeframe_spec s;
  EXPECT_FALSE(timeframe_parse(nullptr, s));
  EXPECT_EQ(s.hint, -1);
}

TEST(ReportTimeframe, ParsingForms) {
  const int berlin = zone_named("Europe/Berlin");
  timeframe_spec s;
  // Blanks around every element, backslashes, limits of month, day, hour, minute and second.
  ASSERT_TRUE(timeframe_parse((" tz : " + std::to_string(tz_zone_table[berlin].id) +
                               " ; 2026 \\ 14 \\ 40 , 30 : 75 : 99 ; uihint : 7 ;junk")
                                  .c_str(),
                              s));
  EXPECT_TRUE(s.zone_given);
  EXPECT_EQ(s.zone, berlin);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.hint, 7);
  EXPECT_EQ(s.first, local(berlin, 2026, 12, 31, 23, 59, 59));
  // February's day is limited to its length; month 0 and day 0 stand for the first.
  ASSERT_TRUE(timeframe_parse((zone_part(berlin) + "2026/02/31;2026/0/0").c_str(), s));
  EXPECT_EQ(s.first, local(berlin, 2026, 1, 1));
  EXPECT_EQ(s.second, local(berlin, 2026, 2, 28));
  // A zone given as a signed 32-bit number, a third time replacing the second, the last hint.
  const uint32_t id = tz_zone_table[berlin].id;
  const std::string signed_id = std::to_string(int64_t(int32_t(id)));
  ASSERT_TRUE(timeframe_parse(("tz:" + signed_id + ";2026/01/05;2026/01/09;2026/01/07;uihint:1;uihint:2").c_str(), s));
  EXPECT_EQ(s.zone, berlin);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.first, local(berlin, 2026, 1, 5));
  EXPECT_EQ(s.second, local(berlin, 2026, 1, 7));
  EXPECT_EQ(s.hint, 2);
  // The last relative part wins; hours, minutes and seconds are not limited.
  ASSERT_TRUE(timeframe_parse((zone_part(berlin) + "2026/01/05;+1.00:00:00;+0.99:99:99").c_str(), s));
  EXPECT_EQ(s.second, local(berlin, 2026, 1, 5) + 99 * 3600 + 99 * 60 + 99);
  // A zone number the table lacks is ignored: the machine's zone is used.
  int here = 0;
  ASSERT_TRUE(tz_detect_local(here));
  ASSERT_TRUE(timeframe_parse("tz:12345;2026/01/05", s));
  EXPECT_FALSE(s.zone_given);
  EXPECT_EQ(s.zone, here);
}

TEST(ReportTimeframe, Durations) {
  const int ny = zone_named("America/New_York");
  tz_calendar cal;
  ASSERT_TRUE(tz_select(cal, ny));
  struct {
    int a[6], b[6];
    timeframe_span want;
  } cases[] = {
      {{2026, 2, 15, 12, 0, 0}, {2026, 1, 15, 6, 0, 0}, {1, 0, 6, 0, 0}},
      {{2026, 2, 15, 6, 0, 0}, {2026, 1, 15, 12, 0, 0}, {0, 30, 18, 0, 0}},   // a month less a few hours
      {{2026, 3, 8, 12, 0, 0}, {2026, 3, 7, 12, 0, 0}, {0, 1, 0, 0, 0}},      // 23 hours, but one local day
      {{2026, 11, 2, 0, 0, 0}, {2026, 10, 31, 0, 0, 0}, {0, 2, 0, 0, 0}},     // across the 25-hour day
      {{2026, 3, 1, 0, 0, 0}, {2026, 1, 31, 0, 0, 0}, {1, 1, 0, 0, 0}},       // January 31 + 1 month: Feb 28
      {{2026, 1, 1, 0, 0, 0}, {2026, 3, 1, 1, 2, 3}, {-2, 0, -1, -2, -3}},    // negative: a before b
  };
  for (const auto& c : cases) {
    timeframe_span d;
    ASSERT_TRUE(timeframe_duration(cal, local(ny, c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.a[5]),
                                   local(ny, c.b[0], c.b[1], c.b[2], c.b[3], c.b[4], c.b[5]), d));
    EXPECT_EQ((std::vector<int64_t>{d.months, d.days, d.hours, d.minutes, d.seconds}),
              (std::vector<int64_t>{c.want.months, c.want.days, c.want.hours, c.want.minutes, c.want.seconds}))
        << c.a[1] << "/" << c.a[2] << " - " << c.b[1] << "/" << c.b[2];
  }
  timeframe_span d;
  EXPECT_FALSE(timeframe_duration(cal, 0, cal.range_start, d));
}

// The first time of "y/m/d,h:m:s" against zoneinfo: the earliest reading of the local time that
// stays on the requested day (the skipped hour of a spring-forward day comes out an hour earlier,
// read with the offset after the change; a skipped midnight is the day's first instant).
TEST(ReportTimeframe, LocalTimesAgreeWithZoneinfo) {
  struct probe {
    const char* tz;
    int y, m, d, h, mi;
  };
  std::vector<probe> probes;
  for (const char* tz : {"America/New_York", "Europe/Berlin", "Australia/Sydney", "Asia/Kolkata", "America/Sao_Paulo",
                         "America/Chicago", "Europe/London"})
    for (int y : {2004, 2018, 2026})
      for (int m : {2, 3, 4, 7, 10, 11})
        for (int d : {1, 2, 4, 7, 8, 14, 25, 26, 27, 28, 29, 30, 31})
          for (int h : {0, 1, 2, 3, 12, 23}) probes.push_back({tz, y, m, d, h, 30 * (h % 2)});
  std::ostringstream in;
  for (const probe& p : probes) in << p.tz << ' ' << p.y << ' ' << p.m << ' ' << p.d << ' ' << p.h << ' ' << p.mi << '\n';
  const std::string script =
      "import sys, datetime, zoneinfo\n"
      "for line in open(sys.argv[1]):\n"
      "  tz, y, m, d, h, mi = line.split(); y, m, d, h, mi = map(int, (y, m, d, h, mi))\n"
      "  z = zoneinfo.ZoneInfo(tz)\n"
      "  try: day = datetime.date(y, m, d)\n"
      "  except ValueError: print('-'); continue\n"
      "  ts = []\n"
      "  for fold in (0, 1):\n"
      "    t = int(datetime.datetime(y, m, d, h, mi, tzinfo=z, fold=fold).timestamp())\n"
      "    if datetime.datetime.fromtimestamp(t, z).date() == day: ts.append(t)\n"
      "  print(min(ts))\n";
  kx_test::temp_folder dir;
  const std::string input = dir.path + "/probes.txt";
  {
    std::ofstream(input) << in.str();
  }
  int status = 0;
  const std::string out = kx_test::run_capture({"/usr/bin/python3", "-c", script, input}, &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream answers(out);
  size_t checked = 0, shifted = 0;
  for (const probe& p : probes) {
    std::string want;
    ASSERT_TRUE(std::getline(answers, want));
    if (want == "-") continue;
    const int zone = zone_named(p.tz);
    char expr[96];
    std::snprintf(expr, sizeof expr, "tz:%u;%04d/%02d/%02d,%02d:%02d:00", tz_zone_table[zone].id, p.y, p.m, p.d, p.h,
                  p.mi);
    timeframe_spec s;
    ASSERT_TRUE(timeframe_parse(expr, s)) << expr;
    EXPECT_EQ(int64_t(s.first), std::stoll(want)) << expr;
    tz_calendar cal;
    tz_date r;
    if (tz_select(cal, zone) && tz_break_down(cal, s.first, r) && r.hour != p.h) ++shifted;
    ++checked;
  }
  EXPECT_GT(checked, 1000u);
  EXPECT_GT(shifted, 0u);  // some probes fell into a skipped hour
}

// The automatic report mail's frame: the local time of a moment, one hour back, hint 3.
TEST(ReportTimeframe, AutomaticReportTextIsTheHourBefore) {
  for (const char* tz_name : kZones) {
    SCOPED_TRACE(tz_name);
    const int zone = zone_named(tz_name);
    tz_calendar cal;
    ASSERT_TRUE(tz_select(cal, zone));
    const uint32_t moment = local(zone, 2026, 7, 14, 16, 42, 9);
    const std::string tf = tz_format_string(cal, moment, "yyyy/MM/dd,HH:mm:ss;-0.01:00:00;\\u\\i\\h\\i\\n\\t:3");
    ASSERT_FALSE(tf.empty());
    xml_ptr tree(xml_new());
    uint32_t anchor = moment;
    ASSERT_TRUE(rpt_timeframe_set_from_text(tree.get(), (zone_part(zone) + tf).c_str(), anchor));
    EXPECT_EQ(text(tree.get(), "name"), "Time Selection (1 Hour)");
    EXPECT_EQ(text(tree.get(), "uihint"), "3");
    expect_resolves(tree.get(), moment, moment - 3600, moment);
  }
}

}  // namespace
