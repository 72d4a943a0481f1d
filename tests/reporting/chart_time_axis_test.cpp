// The time axis against a chart double that records what is asked of it, in a zone with daylight
// saving; expected local times come from Python's zoneinfo, not from the calendar under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/timezone.h"
#include "platform/canvas.h"
#include "chart_support.h"
#include "reporting/charts/time_axis.h"

namespace {

using namespace kxchart;

struct recorded_mark : chart_mark {
  using chart_mark::chart_mark;
};

class recording_axis : public chart_axis {
 public:
  chart_mark* add_mark(double value, chart_colour line, std::string_view text, std::string_view font,
                       double size) override {
    chart_mark* m = chart_axis::add_mark(value, line, text, font, size);
    order.push_back(m);
    return m;
  }
  std::vector<chart_mark*> order;
};

struct line_call {
  int x1, y1, x2, y2;
  chart_colour colour;
  int width;
};

class recording_chart : public xy_chart {
 public:
  recording_chart() : xy_chart(800, 200, chart_transparent, chart_transparent, 0) {}
  void set_plot_area(int x, int y, int w, int h, chart_colour bg, chart_colour alt, chart_colour edge,
                     chart_colour hg, chart_colour vg) override {
    ++plot_area_calls;
    xy_chart::set_plot_area(x, y, w, h, bg, alt, edge, hg, vg);
  }
  chart_axis* x_axis() override { return &axis; }
  void add_line(int x1, int y1, int x2, int y2, chart_colour colour, int width) override {
    lines.push_back({x1, y1, x2, y2, colour, width});
  }
  // Tick lines by their length: 5 for labelled ticks and the start label, 3 for minor ticks.
  int lines_of_length(int length) const {
    int n = 0;
    for (const auto& l : lines) n += (l.y2 - l.y1 == length) ? 1 : 0;
    return n;
  }
  int plot_area_calls = 0;
  recording_axis axis;
  std::vector<line_call> lines;
};

constexpr int kPlotX = 85, kPlotY = 16, kPlotW = 400, kPlotH = 120;
constexpr chart_colour kLine = 0xdddddd, kLabel = 0x112233;

tz_calendar eastern() {
  tz_calendar cal;
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::strcmp(tz_zone_table[i].std_name, "Eastern Standard Time") == 0) tz_select(cal, i);
  return cal;
}

std::string python(const std::string& program) { return kxtest::run_python(program, kxtest::chart_temp_dir()); }

// UTC seconds of a New York wall-clock time, by zoneinfo.
uint32_t ny_time(int y, int mo, int d, int h, int mi, int s) {
  char prog[512];
  std::snprintf(prog, sizeof prog,
                "from datetime import datetime\nfrom zoneinfo import ZoneInfo\n"
                "print(int(datetime(%d,%d,%d,%d,%d,%d,tzinfo=ZoneInfo('America/New_York')).timestamp()))\n",
                y, mo, d, h, mi, s);
  return static_cast<uint32_t>(std::stoul(python(prog)));
}

// The marks as pixel -> label text ("" for an unlabelled mark).
std::map<int, std::string> marks_by_pixel(const recording_chart& chart) {
  std::map<int, std::string> out;
  for (const chart_mark* m : chart.axis.order) {
    // The start label and a level's tick may share pixel 0; the one with a text is kept.
    const int p = static_cast<int>(m->value() / 100.0 * kPlotW + 0.5);
    if (!out.count(p) || out[p].empty()) out[p] = m->text();
  }
  return out;
}

TEST(ChartTimeAxis, RefusesWhatItCannotDraw) {
  const tz_calendar cal = eastern();
  recording_chart chart;
  EXPECT_FALSE(draw_time_axis(&chart, cal, 1772341200u, 3600, kPlotX, kPlotY, 0, kPlotH, kLine, kLabel));
  EXPECT_FALSE(draw_time_axis(&chart, cal, 0xFFFFF000u, 0x2000, kPlotX, kPlotY, kPlotW, kPlotH, kLine, kLabel));
  EXPECT_FALSE(draw_time_axis(nullptr, cal, 1772341200u, 3600, kPlotX, kPlotY, kPlotW, kPlotH, kLine, kLabel));
  EXPECT_EQ(chart.plot_area_calls, 0);
  EXPECT_TRUE(chart.axis.order.empty());
  EXPECT_TRUE(chart.lines.empty());
}

// One local day that is 23 hours long (the spring change): the hours of the day's ticks are plain
// 2-hour steps from midnight, labelled with the local hour zoneinfo gives; the first tick after
// the start uses its level's long pattern and every later one the short one; no minor ticks.
TEST(ChartTimeAxis, DaylightSavingDayKeepsPlainHourStepsAndLocalLabels) {
  const tz_calendar cal = eastern();
  const uint32_t start = ny_time(2026, 3, 8, 0, 0, 0), end = ny_time(2026, 3, 9, 0, 0, 0);
  ASSERT_EQ(end - start, 23u * 3600);
  recording_chart chart;
  ASSERT_TRUE(draw_time_axis(&chart, cal, start, end - start, kPlotX, kPlotY, kPlotW, kPlotH, kLine, kLabel));
  EXPECT_EQ(chart.plot_area_calls, 1);
  EXPECT_EQ(chart.plot_area().background, chart_transparent);
  EXPECT_EQ(chart.lines_of_length(3), 0);
  const auto marks = marks_by_pixel(chart);
  // Expected labels from zoneinfo: hour HH of the 24-hour clock at start + k * 2 h.
  std::string prog =
      "from datetime import datetime, timezone\nfrom zoneinfo import ZoneInfo\n"
      "z = ZoneInfo('America/New_York')\n";
  prog += "s = " + std::to_string(start) + "\nfor k in range(1, 12):\n";
  prog += "    t = datetime.fromtimestamp(s + k * 7200, timezone.utc).astimezone(z)\n";
  prog += "    print(int(k * 7200 / (" + std::to_string(end - start) + " / 400)), t.strftime('%H'))\n";
  std::istringstream expected(python(prog));
  int pixel;
  std::string hour;
  int checked = 0;
  while (expected >> pixel >> hour) {
    ASSERT_TRUE(marks.count(pixel)) << "no mark at " << pixel;
    // The 12-hour level (list E) owns the tick 12 hours in and labels it with the whole hour.
    const std::string want = (pixel == static_cast<int>(43200 / ((end - start) / 400.0))) ? hour + ":00" : hour;
    EXPECT_EQ(marks.at(pixel), want) << "pixel " << pixel;
    ++checked;
  }
  EXPECT_EQ(checked, 11);
  // The start carries the long date label and the start tick; the 12-hour level's tick at the start
  // has no text of its own (the start label holds that place).
  ASSERT_TRUE(marks.count(0));
  int start_labels = 0;
  for (const chart_mark* m : chart.axis.order)
    if (m->value() == 0 && m->text() == "Mar 8\n2026") {
      ++start_labels;
      EXPECT_EQ(m->font().colour, kLabel);
      EXPECT_EQ(m->line_colour(), kLine);
    }
  EXPECT_EQ(start_labels, 1);
}

// One local week starting at midnight, across the spring change: the monthly level has no tick in
// range, the daily level labels the first midnight "MMM\nd" and later ones "ddd\nd"; no minor ticks.
TEST(ChartTimeAxis, ExactWeekHasDailyLabelsAndNoMinorTicks) {
  const tz_calendar cal = eastern();
  const uint32_t start = ny_time(2026, 3, 4, 0, 0, 0), end = ny_time(2026, 3, 11, 0, 0, 0);
  recording_chart chart;
  ASSERT_TRUE(draw_time_axis(&chart, cal, start, end - start, kPlotX, kPlotY, kPlotW, kPlotH, kLine, kLabel));
  EXPECT_EQ(chart.lines_of_length(3), 0);
  const double spp = (end - start) / 400.0;
  const char* days[] = {"Mar\n5", "Fri\n6", "Sat\n7", "Sun\n8", "Mon\n9", "Tue\n10"};
  std::map<int, std::string> want = {{0, "Mar 4\n2026"}};
  for (int d = 5; d <= 10; ++d) want[static_cast<int>((ny_time(2026, 3, d, 0, 0, 0) - start) / spp)] = days[d - 5];
  EXPECT_EQ(marks_by_pixel(chart), want);
  EXPECT_EQ(chart.lines_of_length(5), 7);  // the start and six midnights
}

// 600 seconds on 400 pixels: labelled ticks every minute (the minute level), none finer, no
// minor ticks; the first minute lies under the start label, so it keeps its tick but no text.
TEST(ChartTimeAxis, TenMinutesTickEveryMinuteAndSpareTheStartLabel) {
  const tz_calendar cal = eastern();
  const uint32_t start = ny_time(2026, 3, 8, 10, 0, 30);
  recording_chart chart;
  ASSERT_TRUE(draw_time_axis(&chart, cal, start, 600, kPlotX, kPlotY, kPlotW, kPlotH, kLine, kLabel));
  EXPECT_EQ(chart.lines_of_length(3), 0);
  std::map<int, std::string> want = {{0, "Mar 8 2026\n10:00:30"}, {20, ""}};
  for (int m = 2; m <= 10; ++m) want[20 + 40 * (m - 1)] = "10:" + std::string(m < 10 ? "0" : "") + std::to_string(m);
  EXPECT_EQ(marks_by_pixel(chart), want);
  // Every labelled tick line starts at the plot bottom and is 5 pixels long, in the line colour.
  for (const auto& l : chart.lines) {
    EXPECT_EQ(l.y1, kPlotY + kPlotH);
    EXPECT_EQ(l.colour, kLine);
    EXPECT_EQ(l.width, 1);
  }
}

// Two days on 400 pixels: the daily level's midnight tick and label stay; the 12-hour level,
// which runs later and wants the same pixel, draws nothing there; a 3-hour tick whose label would
// touch the noon label keeps its mark and tick line without text.
TEST(ChartTimeAxis, CoarserLevelKeepsSharedPlaceAndCrowdedLabelsDrop) {
  const tz_calendar cal = eastern();
  const uint32_t start = ny_time(2026, 6, 10, 0, 0, 0), end = ny_time(2026, 6, 12, 0, 0, 0);
  recording_chart chart;
  ASSERT_TRUE(draw_time_axis(&chart, cal, start, end - start - 60, kPlotX, kPlotY, kPlotW, kPlotH, kLine, kLabel));
  const double spp = (end - start - 60) / 400.0;
  const auto marks = marks_by_pixel(chart);
  const int midnight = static_cast<int>(86400 / spp), noon = static_cast<int>(43200 / spp);
  ASSERT_TRUE(marks.count(midnight));
  EXPECT_EQ(marks.at(midnight), "Thu\n11");
  ASSERT_TRUE(marks.count(noon));
  EXPECT_EQ(marks.at(noon), "12:00");
  const int three_pm = static_cast<int>((43200 + 10800) / spp);
  ASSERT_TRUE(marks.count(three_pm));
  EXPECT_EQ(marks.at(three_pm), "");
}

// At every width from a phone's to a wide screen's, and over spans from minutes to weeks, the
// labels' texts, measured as the axis paints them, stand apart: a narrow picture has fewer labels.
TEST(ChartTimeAxis, LabelsNeverRunTogetherAtAnyWidth) {
  const tz_calendar cal = eastern();
  const uint32_t start = ny_time(2026, 6, 10, 5, 40, 0);
  platform::canvas canvas;
  ASSERT_TRUE(canvas.create(1, 1, 0xFFFFFFFF));
  int drawn = 0;
  for (const uint32_t span : {600u, 3600u, 5400u, 21600u, 86400u, 172800u, 604800u}) {
    for (int width = 120; width <= 1400; width += 7) {
      recording_chart chart;
      ASSERT_TRUE(draw_time_axis(&chart, cal, start, span, kPlotX, kPlotY, width, kPlotH, kLine, kLabel));
      std::vector<std::pair<double, double>> inks;  // left and right of each text
      for (const chart_mark* m : chart.axis.order) {
        if (m->text().empty()) continue;
        const double x = std::floor(width * m->value() / 100.0) + 0.5;
        const double half = chart_mark_text_width(canvas, m->text(), m->font().font, m->font().size) / 2;
        inks.emplace_back(x - half, x + half);
      }
      std::sort(inks.begin(), inks.end());
      drawn += static_cast<int>(inks.size());
      for (size_t i = 1; i < inks.size(); ++i)
        EXPECT_GE(inks[i].first - inks[i - 1].second, 1.0)
            << "span " << span << " s, plot " << width << " px: labels at " << inks[i - 1].first << " and "
            << inks[i].first;
    }
  }
  EXPECT_GT(drawn, 7 * 150) << "the axis still labels";
}

}  // namespace
