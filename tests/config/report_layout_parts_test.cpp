// The parts of a quick report on their own: cell writers, data tables and the monitor and group
// sections, over the edge cases where their rules meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/xml.h"
#include "config/report_cells.h"
#include "config/report_layout/data_tables.h"
#include "config/report_layout/sections.h"
#include "report_layout_fixture.h"

namespace {

using kx_test::report_layout_fixture;

// Runs the cell writers, the table builder and the monitor and group sections one at a time
// against empty xml trees, then reads back the cells they append and compares them with expected
// texts. The plain tests need no configuration, while the section tests take their monitors and
// groups from the fixture. A sub-id counter goes into the writers by reference and comes out as
// the next free number, which ties the cells of one run together. Expected values lean on the "-"
// that stands for a missing element, so that a missing text and an empty one compare differently.
std::string text(const xml_obj* n, const char* path) { return xml_get_text(n, path, "-"); }

// "name" (or "type" when a column has none) of every column of a table cell.
std::vector<std::string> columns(const xml_obj* cell) {
  std::vector<std::string> out;
  const xml_obj* cols = xml_find_child(cell, "cols");
  // The index counts "col" children, and the loop ends at the first index that finds none.
  for (unsigned i = 0; const xml_obj* c = xml_find_child(cols, "col", i); ++i) out.push_back(text(c, "name"));
  return out;
}

// The order of the names given here does not decide the order of the output: {"rtt", "uptime"}
// still yields the uptime table first.
report_kind_set kinds(std::initializer_list<const char*> names) {
  report_kind_set s;
  for (const char* n : names) s.add(n);
  return s;
}

// Title and subtitle come from different arguments. The title follows the label, which loses a
// leading "1 ", and the subtitle follows the granularity, compared without regard to case. So
// "3Month" with "month" gets an Adhoc title above a month subtitle, and the label "1 " leaves an
// empty word before " Report".
TEST(ReportCells, HeaderTitlesAndSubtitles) {
  struct header_case {
    const char* label;
    const char* granularity;
    const char* title;
    const char* subtitle;
  };
  const header_case cases[] = {
      {"1 Week", "week", "Week Report :: N", "%rangestart[dddd, dd MMMM yyyy]% - %rangestop[dddd, dd MMMM yyyy]%"},
      {"HOUR", "HOUR", "HOUR Report :: N", "%rangestart[dddd, dd MMMM yyyy h tt]%"},
      {"hour", "hour", "Hour Report :: N", "%rangestart[dddd, dd MMMM yyyy h tt]%"},
      {"DAY", "Day", "Day Report :: N", "%rangestart[dddd, dd MMMM yyyy]%"},
      {"3Month", "month", "Adhoc Report :: N", "%rangestart[MMMM yyyy]%"},
      {"Last Quarter", "Adhoc", "Last Quarter Report :: N", "%rangestart[F]% - %rangestop[F]%"},
      {nullptr, nullptr, "Adhoc Report :: N", "%rangestart[F]% - %rangestop[F]%"},
      {"1 ", "x", " Report :: N", "%rangestart[F]% - %rangestop[F]%"},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.label ? c.label : "(null)");
    xml_ptr cells(xml_new());
    uint32_t id = 7;
    report_cell_header(cells.get(), id, c.label, c.granularity, "N");
    // The cell took 7 and the counter moved on to 8, the number the next writer will use.
    EXPECT_EQ(id, 8u);
    const xml_obj* cell = xml_find_child(cells.get(), "cell");
    EXPECT_EQ(text(cell, "subid"), "7");
    EXPECT_EQ(text(cell, "title"), c.title);
    EXPECT_EQ(text(cell, "subtitle1"), c.subtitle);
  }
}

// Nine calls starting at 100 must leave the counter at 109. A writer that took no number, or two,
// would shift the sub-ids of the cells after it.
TEST(ReportCells, EachWriterTakesOneSubid) {
  xml_ptr cells(xml_new());
  uint32_t id = 100;
  report_cell_footer(cells.get(), id);
  report_cell_header(cells.get(), id, "1 Day", "day", nullptr);
  report_cell_graph_one(cells.get(), id, "50", "area", "rtt", nullptr);
  report_cell_graph_vs(cells.get(), id, "50", "area", "rtt", "c", "2");
  report_cell_graph_pair(cells.get(), id, "50", "area", "uptime", "downtime", "c");
  report_cell_graph_bandwidth(cells.get(), id, "50", "area", false, false, true, "1", true);
  report_cell_bars(cells.get(), id, "5", true, "rtt", "c");
  report_cell_icons(cells.get(), id, nullptr);
  report_cell_graph_many(cells.get(), id, true, "area", "rtt", "c");
  EXPECT_EQ(id, 109u);
  // Cell i holds 100 + i, which also shows that the cells stand in the order of the calls: the
  // icons cell at index 7 has 107.
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(text(xml_find_child(cells.get(), "cell", i), "subid"), std::to_string(100 + i));
  // Null names and captions are empty texts.
  EXPECT_EQ(text(xml_find_child(cells.get(), "cell", 1), "title"), "Day Report :: ");
  EXPECT_EQ(text(xml_find_child(cells.get(), "cell", 7), "title"), "Resource Icons :: ");
}

// The kinds switched on fill the three dataspec elements from the front in the order in, out,
// total, without gaps. With in and total on, bw_ttl moves up into dataspec2. With none on, the
// total is drawn.
TEST(ReportCells, BandwidthKinds) {
  struct bw_case {
    bool in, out, total;
    const char* specs;
  };
  const bw_case cases[] = {
      {true, true, true, "bw_in,bw_out,bw_ttl"}, {true, true, false, "bw_in,bw_out,"},
      {true, false, true, "bw_in,bw_ttl,"},      {false, true, false, "bw_out,,"},
      {false, false, true, "bw_ttl,,"},          {false, false, false, "bw_ttl,,"},
  };
  for (const bw_case& c : cases) {
    xml_ptr cells(xml_new());
    uint32_t id = 1;
    report_cell_graph_bandwidth(cells.get(), id, "50", "area", c.in, c.out, c.total, "1", true);
    const xml_obj* cell = xml_find_child(cells.get(), "cell");
    // Unused elements have to be there and empty; a missing one would put "-" into the joined
    // text.
    EXPECT_EQ(text(cell, "dataspec") + "," + text(cell, "dataspec2") + "," + text(cell, "dataspec3"), c.specs);
  }
}

// Percent signs enclose fields such as %rangestart[F]% in cell texts, so a literal one is doubled:
// the three in "a%b%%" become six.
TEST(ReportCells, TitleTextDoublesPercent) {
  EXPECT_EQ(report_title_text("a%b%%"), "a%%b%%%%");
  EXPECT_EQ(report_title_text(nullptr), "");
}

// Holds the outcome of one run. The three vectors run parallel, entry i belonging to cell i, and a
// fresh object is used for each request so that the numbering starts again at 10.
struct table_run {
  xml_ptr cells{xml_new()};
  uint32_t id = 10;
  std::vector<std::vector<std::string>> tables;
  std::vector<std::string> sortasc, sortcol;

  void run(report_table_request r, report_kind_set set) {
    // The set is a copy owned by this call, and the builder takes kinds out of it until none is
    // left. Kinds that have no column must leave it too, or the check below fails.
    report_tables_until_done(cells.get(), id, r, set);
    EXPECT_TRUE(set.empty());
    for (unsigned i = 0; const xml_obj* c = xml_find_child(cells.get(), "cell", i); ++i) {
      tables.push_back(columns(c));
      sortasc.push_back(text(c, "sortasc"));
      sortcol.push_back(text(c, "sortcol"));
    }
  }
};

TEST(ReportTables, BudgetsAndColumns) {
  using cols = std::vector<std::vector<std::string>>;
  {
    table_run t;
    // The sixth value is the column budget. Name, type and icon do not count against it, while the
    // coverage column does. Availability, Coverage, Response Time and CPU Usage make four of
    // seven, so one table is enough, and it gets a single weight column, after its first value.
    t.run({"T", "5", "1", nullptr, "", 7, true, false}, kinds({"cpuload", "rtt", "avail", "icon"}));
    EXPECT_EQ(t.tables, (cols{{"Status Icon", "Name", "Type", "Availability", "Coverage", "Response Time", "CPU Usage"}}));
    EXPECT_EQ(t.sortasc[0], "true");
    EXPECT_EQ(t.sortcol[0], "14");  // icon 11, name 12, type 13, Availability 14
  }
  {
    // The weight column is added although the budget is spent; the next table starts afresh.
    table_run t;
    t.run({"T", "5", "1", nullptr, "", 1, true, false}, kinds({"avail", "rtt"}));
    EXPECT_EQ(t.tables, (cols{{"Name", "Type", "Availability", "Coverage"}, {"Name", "Type", "Response Time", "Weight"}}));
    // Availability sorts ascending and response time descending, which puts the worst values at
    // the top in both tables.
    EXPECT_EQ(t.sortasc, (std::vector<std::string>{"true", "false"}));
  }
  {
    // Only kinds without a column: the head columns, sorted by name.
    table_run t;
    t.run({"T", "5", "1", nullptr, "", 3, true, false}, kinds({"icon", "thold_procq", "thold_sql_logins"}));
    EXPECT_EQ(t.tables, (cols{{"Status Icon", "Name", "Type"}}));
    EXPECT_EQ(t.sortasc[0], "true");
    // The table itself took 10 and the icon column 11, which leaves 12 for the name.
    EXPECT_EQ(t.sortcol[0], "12");
  }
  {
    // A comparison column after each value column, counted against the budget.
    table_run t;
    // Uptime, Coverage and "vs Day" use up the budget of three, so the response time opens a
    // second table with a weight and a comparison column of its own.
    t.run({"T", "5", "1", "2", "vs Day", 3, true, false}, kinds({"rtt", "uptime"}));
    EXPECT_EQ(t.tables, (cols{{"Name", "Type", "Uptime", "Coverage", "vs Day"}, {"Name", "Type", "Response Time", "Weight", "vs Day"}}));
  }
  {
    // Sizes never get a weight; the last bandwidth kind present does; "result" first, alone at budget 1.
    table_run t;
    t.run({"T", "5", "1", nullptr, "", 1, true, false}, kinds({"result", "memsize", "drivesize"}));
    EXPECT_EQ(t.tables, (cols{{"Name", "Type", "Last Result"}, {"Name", "Type", "Memory Size"}, {"Name", "Type", "Drive Size"}}));
    // Without an icon column the name has 11. The Last Result table is sorted by it and not by the
    // result, which comes third.
    EXPECT_EQ(t.sortcol[0], "11");
  }
  {
    table_run t;
    // A budget of -1 sets no limit, so the three kinds share one table. This form describes a
    // single monitor and therefore has no Name or Type column.
    t.run({"T", "49", "1", nullptr, "", -1, false, true}, kinds({"bw_in", "bw_out_agg", "filesize"}));
    EXPECT_EQ(t.tables, (cols{{"Traffic In", "Traffic Out (Volume)", "Weight", "File Size"}}));
    EXPECT_EQ(t.sortasc[0], "-");  // the one-monitor form has no sort values
    const xml_obj* cell = xml_find_child(t.cells.get(), "cell");
    EXPECT_EQ(text(cell, "type"), "tblone");
    EXPECT_EQ(text(cell, "timespan"), "1");
    EXPECT_EQ(text(cell, "hidesubtitle1"), "false");
  }
  {
    // The one-monitor form without a time span writes none.
    table_run t;
    t.run({"T", "49", nullptr, nullptr, "", 0, false, false}, kinds({"avail"}));
    EXPECT_EQ(text(xml_find_child(t.cells.get(), "cell"), "timespan"), "-");
  }
}

struct SectionTest : report_layout_fixture {
  // Types of the charts of one monitor section, each "type:dataspec[+dataspec2]:caption".
  std::vector<std::string> charts(int64_t monitor, report_kind_set chosen, const char* comparison,
                                  const char* include = "<i/>") {
    xml_ptr cells(xml_new()), sources(xml_new()), inc(xml_parse(include));
    uint32_t id = 50;
    // The reference is held in a local because the section gets just the raw pointer.
    config_ref m = cfg_monitors().find(monitor);
    report_section_monitor(inc.get(), cells.get(), sources.get(), m.get(), chosen, id, nullptr, comparison, false);
    // The monitor's data source is written even when no chart follows, as with drive_off or with
    // graphs switched off.
    EXPECT_EQ(xml_count_elements(sources.get(), "ds"), 1u);
    std::vector<std::string> out;
    for (unsigned i = 0; const xml_obj* c = xml_find_child(cells.get(), "cell", i); ++i) {
      std::string title = text(c, "title");
      // The caption is what follows the first ":: " and the cut skips those three characters. A
      // title without the separator is kept whole.
      const size_t cut = title.find(":: ");
      // With a comparison a graphtwo cell shows one kind over two periods, so its second dataspec
      // is left out of the text.
      out.push_back(text(c, "type") + ":" + text(c, "dataspec") +
                    (text(c, "type") == "graphtwo" && !comparison ? "+" + text(c, "dataspec2") : "") + ":" +
                    (cut == std::string::npos ? title : title.substr(cut + 3)));
      EXPECT_EQ(text(c, "linemode"), "area");
    }
    return out;
  }
};

TEST_F(SectionTest, ChartsOfOneMonitor) {
  using v = std::vector<std::string>;
  // Uptime and downtime share a chart when there is no comparison, and "avail" beside "downtime"
  // is enough to bring up the pair. Beside "uptime" alone, "avail" adds no chart. With a
  // comparison the pair gives way to one availability chart, since the second line is needed for
  // the other period.
  EXPECT_EQ(charts(ping, kinds({"avail", "downtime"}), nullptr), (v{"graphtwo:uptime+downtime:Uptime and Downtime"}));
  EXPECT_EQ(charts(ping, kinds({"avail", "uptime"}), nullptr), (v{"graphone:uptime:Uptime"}));
  EXPECT_EQ(charts(ping, kinds({"avail"}), nullptr), (v{"graphone:avail:Availability"}));
  EXPECT_EQ(charts(ping, kinds({"downtime", "rtt"}), nullptr), (v{"graphone:downtime:Downtime", "graphone:rtt:Response Time"}));
  EXPECT_EQ(charts(ping, kinds({"uptime", "downtime"}), "2"), (v{"graphtwo:avail:Availability"}));
  EXPECT_EQ(charts(ping, kinds({"uptime"}), "2"), (v{"graphtwo:uptime:Uptime"}));
  // Memory: the pair without a comparison, the first kind with one; kinds it does not record, none.
  const report_kind_set mem = kinds({"memavail_p", "memused_p", "memavail", "memused", "cpuload"});
  EXPECT_EQ(charts(memory, mem, nullptr), (v{"graphtwo:memavail_p+memused_p:Free and Used Memory (%)"}));
  EXPECT_EQ(charts(memory, mem, "2"), (v{"graphtwo:memavail_p:Free Memory (%)"}));
  EXPECT_EQ(charts(memory, kinds({"memavail", "memused"}), nullptr), (v{"graphtwo:memavail+memused:Free and Used Memory"}));
  // With no free-memory kind chosen, the percentage and the absolute figure of used memory are
  // paired, and the caption drops its "(%)".
  EXPECT_EQ(charts(memory, kinds({"memused_p", "memused"}), nullptr), (v{"graphtwo:memused_p+memused:Used Memory"}));
  EXPECT_EQ(charts(memory, kinds({"memused"}), nullptr), (v{"graphone:memused:Used Memory"}));
  EXPECT_EQ(charts(drive_db, kinds({"driveavail_p", "driveavail"}), nullptr),
            (v{"graphtwo:driveavail_p+driveavail:Free Drive Space"}));
  EXPECT_EQ(charts(drive_off, kinds({"driveavail"}), nullptr), v{});  // statistics off: no kinds supported
  // The monitor does not record the second kind named here, nor does the temperature monitor
  // record humidity below, so choosing them adds no chart.
  EXPECT_EQ(charts(sql, kinds({"thold_pagereads", "thold_diskreads"}), nullptr), (v{"graphone:thold_pagereads:Pages per Second"}));
  EXPECT_EQ(charts(temperature, kinds({"temp", "humidity"}), nullptr), (v{"graphone:temp:Temperature"}));
  // Bandwidth: one chart, two with a comparison; the second untitled with its title bar shown.
  EXPECT_EQ(charts(bandwidth, kinds({"bw_ttl"}), nullptr), (v{"graphbw:bw_ttl:Bandwidth"}));
  EXPECT_EQ(charts(bandwidth, kinds({"bw_in", "bw_out", "bw_ttl"}), "2"), (v{"graphbw:bw_in:Bandwidth", "graphbw:bw_in:"}));
  EXPECT_EQ(charts(bandwidth, kinds({"avail"}), nullptr, "<i><graphs>false</graphs></i>"), v{});
}

TEST_F(SectionTest, GroupChartsAndBars) {
  // Runs the group section for the fixture's group and writes each cell as
  // "type:dataspec:sortasc". The cases switch tables off so that charts and bars stand alone in
  // the result.
  auto types = [&](report_kind_set chosen, const char* include) {
    xml_ptr cells(xml_new()), inc(xml_parse(include));
    uint32_t id = 50;
    config_ref g = cfg_containers().find(ops);
    report_section_group(inc.get(), cells.get(), g.get(), chosen, id, nullptr, nullptr, 7, "");
    std::vector<std::string> out;
    for (unsigned i = 0; const xml_obj* c = xml_find_child(cells.get(), "cell", i); ++i)
      out.push_back(text(c, "type") + ":" + text(c, "dataspec") + ":" + text(c, "sortasc"));
    return out;
  };
  using v = std::vector<std::string>;
  // One chart stands for related kinds: memavail is taken over memused and bw_ttl over bw_in. Free
  // memory sorts ascending because little of it is the bad end, CPU load and traffic descending.
  EXPECT_EQ(types(kinds({"cpuload", "memused", "memavail", "bw_ttl", "bw_in"}), "<i><tables>0</tables></i>"),
            (v{"graphmany:cpuload:false", "graphmany:memavail:true", "graphmany:bw_ttl:false"}));
  EXPECT_EQ(types(kinds({"downtime", "uptime", "cpuload"}), "<i><graphs>0</graphs><tables>0</tables></i>"), v{});
  EXPECT_EQ(types(kinds({"downtime", "driveused_p"}), "<i><tables>0</tables></i>"),
            (v{"graphmany:downtime:false", "graphmany:driveused_p:false"}));
  // Bars are drawn for availability and response time and do not depend on the graphs switch. The
  // uptime, downtime and CPU kinds in the case with graphs off above have none.
  EXPECT_EQ(types(kinds({"avail", "rtt"}), "<i><graphs>0</graphs><tables>0</tables></i>"),
            (v{"bars:avail:true", "bars:rtt:false"}));
}

}  // namespace
