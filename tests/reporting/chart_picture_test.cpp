// Chart pictures read back by Pillow: size, the cell background outside the plot rectangle, and
// the series colour blended over the background up to the value's height.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/timezone.h"
#include "platform/canvas.h"
#include "chart_support.h"
#include "reporting/charts/graph_cells.h"

namespace {

using namespace kxchart;
using kxtest::flat_row;
using kxtest::plot_area_record;

class canvas_caches : public ::testing::Environment {
 public:
  void TearDown() override { platform::canvas_library_shutdown(); }
};
[[maybe_unused]] ::testing::Environment* const canvas_caches_env = ::testing::AddGlobalTestEnvironment(new canvas_caches);

constexpr uint32_t kStart = 1781064000u;  // 2026-06-10 00:00 in New York
constexpr chart_colour kAvailColour = 0x6000aa00;

chart_timespan day_span() {
  chart_timespan s;
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::string(tz_zone_table[i].std_name) == "Eastern Standard Time") s.zone = i;
  s.start = kStart;
  s.end = kStart + 86400;
  s.subid = "day";
  return s;
}

// Pillow's view of a picture and its plot rectangle: size and format, whether the top padding
// and the right padding are background, and per checked height (fraction of the plot from the
// bottom) how many plot columns show the fill colour, the background, or something else.
std::string pillow_report(const std::string& path, const plot_area_record& pa, const std::string& fill) {
  std::ostringstream prog;
  prog << "from PIL import Image\n"
       << "im = Image.open('" << path << "')\nfmt = im.format\nim = im.convert('RGB')\n"
       << "x, y, w, h = " << pa.x << ", " << pa.y << ", " << pa.width << ", " << pa.height << "\n"
       << "fill = tuple(int('" << fill << "'[i:i+2], 16) for i in (0, 2, 4))\n"
       << "bg = (255, 255, 255)\n"
       << "near = lambda p, q: all(abs(a - b) <= 2 for a, b in zip(p, q))\n"
       << "print(fmt, im.size[0], im.size[1])\n"
       << "top = all(near(im.getpixel((i, j)), bg) for i in range(x, im.size[0]) for j in range(0, y - 1))\n"
       << "right = all(near(im.getpixel((i, j)), bg) for i in range(x + w + 12, im.size[0] - 1) for j in range(1, y + h))\n"
       << "print('outside', int(top), int(right))\n"
       << "for f in (0.1, 0.25, 0.5, 0.75, 0.9):\n"
       << "    j = int(y + h - 1 - f * h) - 1\n"  // the front chart sits one pixel higher
       << "    px = [im.getpixel((i, j)) for i in range(x + 2, x + w - 2)]\n"
       << "    print(f, sum(near(p, fill) for p in px), sum(near(p, bg) for p in px), len(px))\n";
  return kxtest::run_python(prog.str(), kxtest::chart_temp_dir());
}

struct level_counts {
  int filled = 0, background = 0, total = 0;
};

struct picture_facts {
  std::string format;
  int width = 0, height = 0;
  bool top_clear = false, right_clear = false;
  std::map<double, level_counts> levels;
};

picture_facts parse_report(const std::string& text) {
  picture_facts f;
  std::istringstream in(text);
  std::string word;
  in >> f.format >> f.width >> f.height >> word;
  int top = 0, right = 0;
  in >> top >> right;
  f.top_clear = top == 1;
  f.right_clear = right == 1;
  double level;
  level_counts c;
  while (in >> level >> c.filled >> c.background >> c.total) f.levels[level] = c;
  return f;
}

struct picture_case {
  const char* name;
  double availability;  // 0..1
  int line_mode;
  bool gif;
  bool edge;
};

class ChartPicture : public testing::TestWithParam<picture_case> {};

// Away from grid lines (a few columns), a level below the value is filled and one above is empty.
TEST_P(ChartPicture, PillowSeesSizeBackgroundAndFill) {
  const picture_case& c = GetParam();
  kxtest::report_double report;
  report.gif = c.gif;
  kxtest::avail_spec spec;
  const chart_timespan span = day_span();
  graph_one_input in;
  in.cell_number = 3;
  in.look.series = kAvailColour;
  in.look.line_mode = c.line_mode;
  if (!c.edge) in.look.edge = chart_transparent;
  int plot_width = 0;
  ASSERT_TRUE(graph_one_plot_width(in.look, plot_width));
  const auto row = flat_row(c.availability, plot_width / 3);
  in.spec = &spec;
  in.span = &span;
  in.id = 42;
  in.row = row.data();
  in.value_count = static_cast<int>(row.size());
  ASSERT_TRUE(render_graph_one(report, in));
  ASSERT_EQ(report.parts.size(), 1u);
  const std::string name = report.parts.begin()->first;
  EXPECT_EQ(name.substr(name.size() - 3), c.gif ? "gif" : "png");
  ASSERT_EQ(report.plot_areas.size(), 1u);
  const plot_area_record& pa = report.plot_areas[0];
  EXPECT_EQ(pa.id, 42u);
  const std::string fill = "60ca60";  // 0x6000aa00 over white
  ASSERT_EQ(blend_colour(0xffffff, kAvailColour), 0x60ca60);
  const std::string text = pillow_report(report.save(name, kxtest::chart_temp_dir()), pa, fill);
  const picture_facts f = parse_report(text);
  ASSERT_EQ(f.format, c.gif ? "GIF" : "PNG") << text;
  EXPECT_EQ(f.width, c.edge ? 798 : 800);
  EXPECT_EQ(f.height, 200);
  EXPECT_TRUE(f.top_clear) << text;
  EXPECT_TRUE(f.right_clear) << text;
  const bool filled_kind = c.line_mode != 1;
  for (const auto& [level, n] : f.levels) {
    const int grid_allowance = 24;  // vertical time marks crossing the plot
    const bool below = level < c.availability - 0.05;
    if (below && filled_kind) {
      EXPECT_GE(n.filled, n.total - grid_allowance) << "level " << level << "\n" << text;
    } else if (!below && level > c.availability + 0.05) {
      EXPECT_GE(n.background, n.total - grid_allowance) << "level " << level << "\n" << text;
    } else if (!filled_kind) {
      EXPECT_EQ(n.filled, 0) << "a line chart fills nothing, level " << level;
    }
  }
  if (!filled_kind) {
    // The line lies in the border colour, never the fill.
    for (const auto& [level, n] : f.levels) EXPECT_EQ(n.filled, 0) << level;
  }
}

// A monitor added halfway through the range: the buckets before it have no data and stay empty in
// every line mode, where 0 % would be a line or a bar along the bottom; the buckets after it show.
TEST(ChartPictureNoData, BucketsWithoutDataStayEmpty) {
  for (int line_mode : {0, 1, 2}) {
    SCOPED_TRACE(line_mode);
    kxtest::report_double report;
    kxtest::avail_spec spec;
    const chart_timespan span = day_span();
    graph_one_input in;
    in.cell_number = 4;
    in.look.series = kAvailColour;
    in.look.line_mode = line_mode;
    int plot_width = 0;
    ASSERT_TRUE(graph_one_plot_width(in.look, plot_width));
    auto row = flat_row(1.0, plot_width / 3);
    const size_t half = row.size() / 2;
    for (size_t i = 1; i < half; ++i) row[i] = {0, 0, 0};
    row[0].count = 300 * static_cast<uint32_t>(row.size() - half);
    in.spec = &spec;
    in.span = &span;
    in.id = 7;
    in.row = row.data();
    in.value_count = static_cast<int>(row.size());
    ASSERT_TRUE(render_graph_one(report, in));
    ASSERT_EQ(report.plot_areas.size(), 1u);
    const plot_area_record& pa = report.plot_areas[0];
    const std::string path = report.save(report.parts.begin()->first, kxtest::chart_temp_dir());
    // Coloured pixels (the series; grid and axis lines are grey) in the plot's first and last 40 %.
    std::ostringstream prog;
    prog << "from PIL import Image\n"
         << "im = Image.open('" << path << "').convert('RGB')\n"
         << "x, y, w, h = " << pa.x << ", " << pa.y << ", " << pa.width << ", " << pa.height << "\n"
         << "col = lambda p: max(p) - min(p) > 30\n"
         << "count = lambda a, b: sum(col(im.getpixel((i, j))) for i in range(a, b) for j in range(y - 1, y + h + 1))\n"
         << "print(count(x + 2, x + int(w * 0.4)), count(x + int(w * 0.6), x + w - 2))\n";
    std::istringstream out(kxtest::run_python(prog.str(), kxtest::chart_temp_dir()));
    int before = -1, after = -1;
    out >> before >> after;
    EXPECT_EQ(before, 0);
    EXPECT_GT(after, pa.width / 4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChartPicture,
    testing::Values(picture_case{"AreaFull", 1.0, 0, false, true}, picture_case{"AreaHalf", 0.5, 0, false, true},
                    picture_case{"BarHalf", 0.5, 2, false, true}, picture_case{"LineHalf", 0.5, 1, false, true},
                    picture_case{"GifAreaHalf", 0.5, 0, true, true},
                    picture_case{"NoEdgeAreaHalf", 0.5, 0, false, false}),
    [](const testing::TestParamInfo<picture_case>& i) { return std::string(i.param.name); });

}  // namespace
