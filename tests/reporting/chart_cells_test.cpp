// The chart cells' settings rules and page output: what makes a cell drop, the markup and script
// entries of each cell kind, and the many-monitor cell's row order and cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/timezone.h"
#include "chart_support.h"
#include "reporting/charts/graph_cells.h"

namespace {

using namespace kxchart;
using kxtest::flat_row;

// The span is one hour from 1781064000, which is 494740 x 3600 and so falls exactly on a GMT hour
// (04:00 to 05:00). The fixtures keep their own copy and hand out a pointer to it.
chart_timespan hour_span() {
  chart_timespan s;
  s.zone = kTzGmtZone;
  s.start = 1781064000u;
  s.end = s.start + 3600;
  s.subid = "hour";
  return s;
}

// The search resumes one character after each hit, so overlapping matches would count separately.
// The needle "<li " used below cannot overlap itself.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A whole number is clamped into lo..hi, while absent, empty or partly numeric text keeps the
// current value. "-7" therefore reads as a number and becomes 1, but "12px" and "-" leave 25. The
// twenty-digit case must end at the upper limit, not wrap around.
TEST(ChartCellSettings, AttributeReadings) {
  struct int_case {
    const char* text;
    int lo, hi, current, want;
  } ints[] = {
      {"10", 25, 75, 50, 25},   {"90", 25, 75, 50, 75},   {nullptr, 25, 75, 50, 50}, {"", 25, 75, 50, 50},
      {"5", 20, 800, 60, 20},   {"0", 1, 10000, 25, 1},   {"3", 1, 10000, 25, 3},    {"12px", 1, 10000, 25, 25},
      {"-", 1, 10000, 25, 25},  {"-7", 1, 10000, 25, 1},  {"99999999999999999999", 1, 10000, 25, 10000},
  };
  for (const auto& c : ints)
    EXPECT_EQ(chart_int_attribute(c.text, c.lo, c.hi, c.current), c.want) << (c.text ? c.text : "(absent)");
  // Modes are 0 for area, 1 for line and 2 for bar, matched in any case. For the three known words
  // the fallback differs from the expected result, so a pass cannot come from the fallback; "dots"
  // is unknown and keeps it.
  EXPECT_EQ(chart_line_mode("BAR", 1), 2);
  EXPECT_EQ(chart_line_mode("Area", 1), 0);
  EXPECT_EQ(chart_line_mode("line", 0), 1);
  EXPECT_EQ(chart_line_mode("dots", 0), 0);
  // A number other than zero counts as true. Unknown text such as "yes" reads as false even when
  // the current value is true, whereas empty or absent text keeps the current value.
  EXPECT_TRUE(chart_flag_attribute("TRUE", false));
  EXPECT_TRUE(chart_flag_attribute("10", false));
  EXPECT_FALSE(chart_flag_attribute("yes", true));
  EXPECT_TRUE(chart_flag_attribute("", true));
  EXPECT_FALSE(chart_flag_attribute(nullptr, false));
}

// The width functions report through their result whether the cell can be drawn and hand the sizes
// back through the reference argument. The default width of 800 loses 2 pixels to the edge, and
// then 80, 20 and 5 to the space around the plot, which leaves 693.
TEST(ChartCellSettings, SizesThatDropACell) {
  chart_cell_look look;
  int plot = 0;
  ASSERT_TRUE(graph_one_plot_width(look, plot));
  EXPECT_EQ(plot, 798 - 80 - 20 - 5);
  look.height = 60;  // below 16 + 40 + 5
  EXPECT_FALSE(graph_one_plot_width(look, plot));
  look.height = 61;
  EXPECT_TRUE(graph_one_plot_width(look, plot));
  look.edge = chart_transparent;  // no edge: the full width
  ASSERT_TRUE(graph_one_plot_width(look, plot));
  EXPECT_EQ(plot, 800 - 80 - 20 - 5);

  // Two charts: a plot total of 30 at 75 % gives 22 and 8; a total of 20 gives 15 and 5, dropped.
  chart_cell_look two;
  two.edge = chart_transparent;
  // With no edge to subtract, the width is 215: 80 twice, 20, 5 and 30 for the plots. 30 x 75 /
  // 100 is 22.5, cut to 22, and the right plot gets the remaining 8.
  two.width = 2 * 80 + 20 + 5 + 30;
  graph_two_widths w;
  ASSERT_TRUE(graph_two_plot_widths(two, 75, w));
  EXPECT_EQ(w.left_plot, 22);
  EXPECT_EQ(w.right_plot, 8);
  // Each picture has its own 80 pixels beside the plot; the left one adds 5 and the right one 20.
  // 107 + 108 gives back the full 215.
  EXPECT_EQ(w.left_picture, 22 + 80 + 5);
  EXPECT_EQ(w.right_picture, 80 + 8 + 20);
  two.width -= 10;
  EXPECT_FALSE(graph_two_plot_widths(two, 75, w));
  // The widths are filled in even when the cell is dropped, so a caller has to go by the result
  // and not by the values.
  EXPECT_EQ(w.left_plot, 15);
  EXPECT_EQ(w.right_plot, 5);

  // Many monitors: too narrow for 6 pixels drops the cell; a low height is raised.
  chart_cell_look many;
  graph_many_settings s;
  // The look is changed in place here: a height of 40 comes back as 61, where the single graph
  // above refuses 60.
  many.height = 40;
  ASSERT_TRUE(graph_many_plot_width(many, s, plot));
  EXPECT_EQ(plot, 798 - 80 - 60);
  EXPECT_EQ(many.height, 16 + 40 + 5);
  // 2 pixels go to the edge, 80 and 60 to the columns beside the plot, and 5 pixels are left, one
  // short of the minimum.
  many.width = 80 + 60 + 2 + 5;
  EXPECT_FALSE(graph_many_plot_width(many, s, plot));
}

// The input points into the fixture's own spec, span and row, so a copied fixture would still
// refer to the original's members. Tests build it in place and change the members directly.
struct one_fixture {
  kxtest::report_double report;
  kxtest::avail_spec spec;
  chart_timespan span = hour_span();
  std::vector<chart_grid_cell> row = flat_row(0.75, 200);
  graph_one_input in;
  one_fixture() {
    in.cell_number = 7;
    in.subid = "it's";
    in.spec = &spec;
    in.span = &span;
    // The id is larger than 32 bits can hold, so a narrowing anywhere on the way to the page would
    // show in the expected text.
    in.id = 1234567890123ull;
    in.row = row.data();
    in.value_count = static_cast<int>(row.size());
    in.titles.title = "Web <server>";
    in.titles.subtitle1 = "  \tlast hour";
  }
};

// The 200 buckets weigh 300 each, 60000 in all. The HTML comment prints that raw number, and the
// visible line and the script print it as a duration: 16 x 3600 + 40 x 60 = 60000. The title is
// escaped and the subtitle loses its leading blanks.
TEST(ChartCellGraphOne, PageAndScript) {
  one_fixture f;
  ASSERT_TRUE(render_graph_one(f.report, f.in));
  const std::string body = f.report.body_text();
  EXPECT_EQ(body,
            "<div class=break><hr /></div><div id=cell7 class=graph style=\"width: 798px; border: 1px solid "
            "#dddddd;\">\r\n<div class=title>\r\nWeb &lt;server&gt;<div class=subtitle>last hour</div>\r\n</div>"
            " <img src=\"part1.png\" alt=graph id=pa0>"
            "<!--  id: 1234567890123, Avg: 75.0000%, Wgt: 60000 --><div class=avgs>Avg: 75.0000%, Wgt: 16 h 40 min</div>"
            "<div style=\"clear:both;\"><!-- --></div></div>\r\n");
  EXPECT_EQ(f.report.script_text(),
            "_cells.push({type:'graphone',subid:'it\\u0027s',file:'part1.png',avg:'75.0000',unit:'%',weight:'16 h 40 min'});");
}

// A row without counts still renders, unlike in the many-monitor cell. Its average is an empty
// string, not zero, so the script can tell "no data" from a measured 0.
TEST(ChartCellGraphOne, NoStatisticInTheRangeGivesNoAverage) {
  one_fixture f;
  // The cells are cleared in place, summary included. The vector keeps its size and storage, so
  // the row pointer and count taken in the fixture stay valid.
  for (auto& cell : f.row) cell = {};
  ASSERT_TRUE(render_graph_one(f.report, f.in));
  EXPECT_EQ(f.report.script_text(),
            "_cells.push({type:'graphone',subid:'it\\u0027s',file:'part1.png',avg:'',unit:'%',weight:'0 s'});");
}

// Hiding the averages removes the visible block, but the HTML comment and the script entry still
// carry them.
TEST(ChartCellGraphOne, HiddenAveragesEdgeAndSubtitles) {
  one_fixture f;
  f.in.look.show_averages = false;
  f.in.look.edge = chart_transparent;
  f.in.titles.subtitle2 = "second";
  f.in.titles.subtitle1.reset();
  ASSERT_TRUE(render_graph_one(f.report, f.in));
  const std::string body = f.report.body_text();
  EXPECT_NE(body.find("style=\"width: 800px;\">"), std::string::npos) << body;
  EXPECT_EQ(body.find("border"), std::string::npos);
  EXPECT_NE(body.find("<div class=subtitle2>second</div>\r\n<div>&nbsp;</div></div>"), std::string::npos) << body;
  EXPECT_EQ(body.find("class=avgs"), std::string::npos);
  EXPECT_NE(body.find("<!--  id: 1234567890123, Avg: 75.0000%, Wgt: 60000 -->"), std::string::npos);
  EXPECT_NE(f.report.script_text().find("weight:'16 h 40 min'"), std::string::npos);
  EXPECT_EQ(f.report.parts.begin()->second.size() > 0, true);
}

// Each input is put right again before the next one is spoiled, so every refusal has a single
// cause: no row, no buckets after the summary, or a span starting at 0. A refused cell must leave
// body, script and parts empty.
TEST(ChartCellGraphOne, WritesNothingWithoutRowOrPicture) {
  one_fixture f;
  f.in.row = nullptr;
  EXPECT_FALSE(render_graph_one(f.report, f.in));
  f.in.row = f.row.data();
  f.in.value_count = 1;  // the summary alone: no picture
  EXPECT_FALSE(render_graph_one(f.report, f.in));
  chart_timespan no_start = f.span;
  no_start.start = 0;
  f.in.value_count = static_cast<int>(f.row.size());
  f.in.span = &no_start;
  EXPECT_FALSE(render_graph_one(f.report, f.in));
  EXPECT_TRUE(f.report.body.empty());
  EXPECT_TRUE(f.report.script.empty());
  EXPECT_TRUE(f.report.parts.empty());
}

TEST(ChartCellGraphTwo, BothAveragesAndSecondLookOnlyOnTheRight) {
  one_fixture f;
  kxtest::rtt_spec rtt;
  // 100 buckets of 600 weigh as much as the left row's 200 of 300, so both sides print 16 h 40 min
  // although their lengths differ. That is why the right side needs its own value count.
  auto row2 = flat_row(120, 100, 600);
  graph_two_input in;
  in.left = f.in;
  in.spec2 = &rtt;
  in.span2 = &f.span;
  in.row2 = row2.data();
  in.value_count2 = static_cast<int>(row2.size());
  in.line_mode2 = 0;
  in.series2 = 0x00ff0000;
  // The widths have to be worked out before rendering, because the input carries them to the
  // renderer.
  ASSERT_TRUE(graph_two_plot_widths(in.left.look, 50, in.widths));
  // Rendering twice from one input shows that the second look does not leak into the left one, and
  // that part and picture numbers run on across cells.
  for (int round = 0; round < 2; ++round) ASSERT_TRUE(render_graph_two(f.report, in));
  EXPECT_EQ(in.left.look.line_mode, 1);
  // The high byte is transparency: 0x60 is 96 of 255. Over white, the blue 0xaa gives 170 x 159 /
  // 255 + 96 = 202, or 0xca, and the empty channels give 0x60. This is the #6060ca swatch of the
  // bandwidth legend.
  EXPECT_EQ(in.left.look.series, 0x600000aa);
  const std::string body = f.report.body_text();
  EXPECT_NE(body.find(" <img src=\"part1.png\" alt=graph id=pa0><!--  id: 1234567890123, Avg: 75.0000%, Wgt: 60000 | "
                      ", Avg: 120.0000ms, Wgt: 60000 --><img src=\"part2.png\" alt=graph id=pa1><div class=avgs>Avg: "
                      "75.0000%, Wgt: 16 h 40 min |  Avg: 120.0000ms, Wgt: 16 h 40 min</div>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("id=pa2>"), std::string::npos);  // the second rendering's pictures
  EXPECT_TRUE(f.report.script.empty());
  ASSERT_EQ(f.report.plot_areas.size(), 4u);
  // The left picture is the left plot plus 85, so the area recorded here is 20 pixels narrower
  // than left_plot.
  EXPECT_EQ(f.report.plot_areas[0].width, in.widths.left_picture - 80 - 20 - 5);
  // The right picture is filled in its own colour (0x00ff0000 is opaque red), the left is not.
  const std::string dir = kxtest::chart_temp_dir();
  // Part 4 is the right picture of the second round, so it must be red as well. Counting exact red
  // pixels above 1000 asks for a filled area, not a few stray pixels.
  const std::string prog = "from PIL import Image\n"
                           "for n in ('" + f.report.save("part1.png", dir) + "', '" + f.report.save("part2.png", dir) +
                           "', '" + f.report.save("part4.png", dir) + "'):\n"
                           "    im = Image.open(n).convert('RGB')\n"
                           "    print(sum(1 for p in im.getdata() if p == (255, 0, 0)) > 1000)\n";
  EXPECT_EQ(kxtest::run_python(prog, dir), "False\nTrue\nTrue\n");
}

TEST(ChartCellGraphBw, LegendScriptAndOneScale) {
  one_fixture f;
  kxtest::rtt_spec in_spec, out_spec;
  in_spec.name = "Inbound";
  out_spec.name = "Outbound";
  // Both rows have 50 buckets because a single value count, taken from row1, is set for the cell.
  // 50 x 300 = 15000 seconds gives the 4 h 10 min in the script.
  auto row1 = flat_row(100, 50), row2 = flat_row(300, 50);
  row2[7] = {5000, 0, 0};  // no count: raises nothing
  graph_bw_input in;
  in.cell = f.in;
  in.cell.spec = &in_spec;
  in.cell.row = row1.data();
  in.cell.value_count = static_cast<int>(row1.size());
  in.series2.spec = &out_spec;
  in.series2.row = row2.data();
  ASSERT_TRUE(render_graph_bw(f.report, in));
  // Both series were scaled by the one largest raw bucket value with data.
  EXPECT_EQ(in_spec.givens.front(), 300);
  EXPECT_EQ(out_spec.givens.front(), 300);
  const std::string body = f.report.body_text();
  EXPECT_EQ(occurrences(body, "<li "), 2u);
  // Series 2 keeps its default green, opaque, so the swatch shows it unchanged.
  EXPECT_NE(body.find("border: 1px solid #006600; background-color: #00aa00;"), std::string::npos) << body;
  // Series 1 blends the default blue over the white background.
  EXPECT_NE(body.find("border: 1px solid #6060b0; background-color: #6060ca;"), std::string::npos) << body;
  EXPECT_NE(body.find("</ul></div><div style=\"clear:both;\"><!-- --></div><!-- Inbound: 100.0000ms, Wgt: 15000, "
                      "Outbound: 300.0000ms, Wgt: 15000,  --></div>\r\n"),
            std::string::npos)
      << body;
  const std::string script = f.report.script_text();
  // The searched text is 8 characters long, so this pins it to the very end. Each series entry
  // ends in a comma, and the null closes the list.
  EXPECT_EQ(script.rfind("null]});"), script.size() - 8);
  EXPECT_NE(script.find("{border:'6060b0',bg:'6060ca',desc:'Inbound',avg:'100.0000',unit:'ms',weight:'4 h 10 min'},"),
            std::string::npos)
      << script;
}

// With the second series left unset there is one legend entry. Unlike in the single graph, hiding
// the averages also empties the HTML comment, and the script entry ends after the description.
TEST(ChartCellGraphBw, OneSeriesWithoutAverages) {
  one_fixture f;
  f.in.look.show_averages = false;
  graph_bw_input in;
  in.cell = f.in;
  ASSERT_TRUE(render_graph_bw(f.report, in));
  const std::string body = f.report.body_text();
  EXPECT_EQ(occurrences(body, "<li "), 1u);
  EXPECT_NE(body.find("<!--  --></div>\r\n"), std::string::npos) << body;
  EXPECT_NE(f.report.script_text().find("desc:'Availability'},null]});"), std::string::npos) << f.report.script_text();
}

struct many_fixture {
  kxtest::report_double report;
  kxtest::rtt_spec spec;
  chart_timespan span = hour_span();
  std::vector<std::vector<chart_grid_cell>> rows;
  graph_many_input in;
  many_fixture() {
    in.cell_number = 2;
    in.spec = &spec;
    in.span = &span;
  }
  // The statistics and the input row are matched by index, so both vectors must grow together.
  // Each row has 30 buckets of the given count; a count of 0 makes a row without statistics.
  void add(uint64_t id, double value, uint32_t count, const char* label) {
    rows.push_back(flat_row(value, 30, count));
    graph_many_row r;
    r.id = id;
    r.label = label;
    in.rows.push_back(std::move(r));
  }
  // Row pointers are set once all rows exist (the vector may have moved them).
  bool render() {
    for (size_t i = 0; i < in.rows.size(); ++i) {
      in.rows[i].row = rows[i].data();
      in.rows[i].value_count = static_cast<int>(rows[i].size());
    }
    return render_graph_many(report, in);
  }
  // Reads the ids back from the HTML comments in page order. The marker is 5 characters long and
  // the number ends at the comma after it. A label containing the same marker would be taken for
  // an id.
  std::vector<uint64_t> ids_written() const {
    std::vector<uint64_t> out;
    const std::string body = report.body_text();
    for (size_t at = body.find(" id: "); at != std::string::npos; at = body.find(" id: ", at + 1))
      out.push_back(std::stoull(body.substr(at + 5)));
    return out;
  }
};

// When no row has statistics the whole cell is dropped. With the setting on, the empty row is
// listed, but after the one with data, although it was added first.
TEST(ChartCellGraphMany, WithoutStatisticsNothingOrRowsLast) {
  many_fixture f;
  f.add(1, 0, 0, "a");
  f.add(2, 0, 0, "b");
  EXPECT_FALSE(f.render());
  EXPECT_TRUE(f.report.body.empty());

  many_fixture g;
  g.in.settings.show_without_statistics = true;
  g.add(1, 0, 0, "a");
  g.add(2, 50, 10, "b");
  ASSERT_TRUE(g.render());
  EXPECT_EQ(g.ids_written(), (std::vector<uint64_t>{2, 1}));
}

// 12 and 11 tie at 80, and the count of 20 beats 10. 14 and 13 tie in both value and count, so the
// label decides: "Alpha" precedes "beta" even in descending order. The rows at 5 and 1 fall to the
// cut.
TEST(ChartCellGraphMany, OrderTopAndSameScale) {
  many_fixture f;
  f.in.settings.top = 3;
  f.in.settings.same_scale = true;
  f.in.settings.same_unit = false;  // same scale implies it
  f.in.settings.sort_ascending = false;
  f.add(10, 5, 10, "j");
  f.add(11, 80, 10, "k");
  f.add(12, 80, 20, "l");
  f.add(13, 30, 10, "beta");
  f.add(14, 30, 10, "Alpha");
  f.add(15, 1, 10, "m");
  ASSERT_TRUE(f.render());
  // Descending by value, then by count, then by label ignoring case; cut to three.
  EXPECT_EQ(f.ids_written(), (std::vector<uint64_t>{12, 11, 14}));
  // Pictures are made for the rows that survive the cut, not for all six.
  EXPECT_EQ(f.report.parts.size(), 3u);
  // Every row was scaled by the one common raw maximum.
  for (double g : f.spec.givens) EXPECT_EQ(g, 80);
  const std::string body = f.report.body_text();
  EXPECT_EQ(body.find("<div class=break><hr /></div><table cellspacing=0 cellpadding=0 id=cell2 class=graph "
                      "width=798 style=\"table-layout: fixed; border: 1px solid #dddddd;\">\r\n<tr><td></td><td "
                      "width=60></td></tr>"),
            0u)
      << body;
  EXPECT_NE(body.find("<tr><td><div class=lbl>l</div><img src=\"part1.png\" alt=graph id=pa0></td><td "
                      "class=avglbl><!--  id: 12, Avg: 80.0000ms, Wgt: 600 -->Avg: 80.0000ms, Wgt: 10 min</td></tr>\r\n"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.substr(body.size() - 10), "</table>\r\n");
  // Each picture is the cell width less the averages column.
  for (const auto& pa : f.report.plot_areas) EXPECT_EQ(pa.width, 798 - 60 - 80 - 20 - 5);
}

// Rows 2 and 4 tie at value 10 and count 5, ahead of the count of 9. "alpha" precedes "Zed", which
// a plain byte comparison would reverse. The row without statistics goes last although its value
// of 0 is the smallest.
TEST(ChartCellGraphMany, AscendingTiesByCountThenLabel) {
  std::vector<graph_many_row> rows(4);
  const auto a = flat_row(10, 1, 5), b = flat_row(10, 1, 9), none = flat_row(0, 1, 0);
  rows[0].id = 1;
  rows[0].row = b.data();
  // One bucket plus the summary in front of it makes two entries.
  rows[0].value_count = 2;
  rows[0].label = "x";
  rows[1].id = 2;
  rows[1].row = a.data();
  rows[1].value_count = 2;
  rows[1].label = "Zed";
  rows[2].id = 3;
  rows[2].row = none.data();
  rows[2].value_count = 2;
  rows[2].label = "a";
  rows[3].id = 4;
  rows[3].row = a.data();
  rows[3].value_count = 2;
  rows[3].label = "alpha";
  sort_graph_many_rows(rows, true);
  EXPECT_EQ(rows[0].id, 4u);
  EXPECT_EQ(rows[1].id, 2u);
  EXPECT_EQ(rows[2].id, 1u);
  EXPECT_EQ(rows[3].id, 3u);
}

}  // namespace
