// Quick report layouts from a selection: whole golden layouts, then the edge cases of each part.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "base/report_range.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/report_cells.h"
#include "config/report_layout/data_tables.h"
#include "config/report_layout/layout_from_selection.h"
#include "config/report_layout/sections.h"
#include "config/report_layout/statistic_kinds.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "config/user_obj.h"
#include "report_layout_fixture.h"

namespace {

using kx_test::report_layout_fixture;

// Turns selection texts into whole report layouts and checks either the full tree against a golden
// text or single values picked from its cells, time spans, data sources and access list. Most
// tests go through LayoutTest::build, which wraps the body into a selection, fills in its
// statistic kinds and then runs the layout on a template. That order matters, because the layout
// takes the kinds to show from the lists in the selection. The helpers here flatten parts of the
// tree into string vectors, so that order and repetition are compared too. Monitors and groups
// come from the fixture's configuration, while the site settings are shared singletons that the
// business hours test resets itself.
std::vector<std::string> names_of(const xml_obj* list) {
  std::vector<std::string> out;
  for (const xml_item* it = list ? list->first : nullptr; it; it = it->next) out.push_back(it->name);
  return out;
}

// The values `name` of every cell, in order.
std::vector<std::string> cell_values(const xml_obj* report, const char* name) {
  // A cell without the value adds "-", so the vector has one entry per cell and index 0 is the
  // header cell.
  std::vector<std::string> out;
  const xml_obj* cells = xml_find_child(report, "cells");
  for (unsigned i = 0; const xml_obj* c = xml_find_child(cells, "cell", i); ++i)
    out.push_back(xml_get_text(c, name, "-"));
  return out;
}

size_t count_of(const std::vector<std::string>& v, const std::string& x) { return size_t(std::count(v.begin(), v.end(), x)); }

// The report is returned even when the layout fails, and success goes out through `result` when
// the caller passes one. That lets the failure tests look at what was still written.
struct LayoutTest : report_layout_fixture {
  // Fills the kind lists when `kinds`, builds the layout into a fresh template.
  xml_ptr build(const std::string& body, bool kinds = true, int64_t owner = 0, bool* result = nullptr,
                const char* tree = "<report/>") {
    xml_ptr sel = selection(body);
    // With `kinds` false the "data" list stays as the body wrote it. Calling this would replace
    // the list, and a case that picks its own kinds would lose them.
    if (kinds) report_selection_statistic_kinds(sel.get());
    xml_ptr report(xml_parse(tree));
    const bool ok = report_layout_from_selection(sel.get(), report.get(), owner);
    if (result) *result = ok;
    return report;
  }
};

// ---- Golden layouts -------------------------------------------------------------------------------

struct golden_case {
  // Names the golden text to load and labels the failures of that case.
  const char* file;
  const char* selection;
  bool kinds;  // data from report_selection_statistic_kinds, else as written
};

const golden_case k_goldens[] = {
    // The first of two ids; defaults for everything else.
    {"single_ping", "<monitors><item>1001</item><item>1002</item></monitors>", true},
    // Calendar hour against the calendar day; the monitor's unit goes into the template.
    {"single_bandwidth_vs",
     "<sel>single</sel><monitors><item>1003</item></monitors><tf>hour</tf><align>left</align><vs>day</vs>", true},
    // An unknown id and a repeated one: counted in the title, one section each known monitor.
    {"many_week_vs",
     "<sel>MANY</sel><monitors><item>1002</item><item>999</item><item>1006</item><item>1002</item></monitors>"
     "<tf>week</tf><vs>week</vs><maxpertbl>3</maxpertbl><data><avail>true</avail><rtt>TRUE</rtt>"
     "<memavail_p>true</memavail_p><memused_p>true</memused_p><thold_sql_logins>true</thold_sql_logins>"
     "<icon>true</icon><result>false</result></data>",
     false},
    // A negative budget: every column in one table; "%" of the group's name doubled in titles.
    {"grp_month_vs3",
     "<sel>grp</sel><grps><item>200</item></grps><tf>month</tf><align>Left</align><vs>3month</vs>"
     "<linemode>line</linemode><maxpertbl>-1</maxpertbl><data><avail>true</avail><downtime>true</downtime>"
     "<rtt>true</rtt><driveavail>true</driveavail><bw_in>true</bw_in><bw_out>true</bw_out><icon>true</icon>"
     "<result>true</result></data>",
     false},
};

// Both sides are compared as one text, so a change in sub-ids, element order or wording anywhere
// the normalised form keeps it fails the case. A deliberate change to the layout therefore needs
// its golden texts updated along with it.
TEST_F(LayoutTest, GoldenLayoutsComparedWhole) {
  for (const golden_case& c : k_goldens) {
    SCOPED_TRACE(c.file);
    bool ok = false;
    xml_ptr report = build(c.selection, c.kinds, 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(normalised(report.get()), golden(c.file));
  }
}

// ---- Driver edge cases ----------------------------------------------------------------------------

TEST_F(LayoutTest, AccessEntriesOnlyForAnOwner) {
  xml_ptr none = build("<monitors><item>1001</item></monitors>");
  // An owner of 0 stands for no owner: neither the list nor the mode is written.
  EXPECT_EQ(xml_find_child(none.get(), "acl"), nullptr);
  EXPECT_EQ(xml_find_value(none.get(), "acmode"), nullptr);

  // The owner joins the list once; texts that are no ids go; an existing mode stays.
  xml_ptr owned = build("<monitors><item>1001</item></monitors>", true, 7, nullptr,
                        "<report><acmode>private</acmode><acl><item>7</item><item>x</item><item>3</item></acl></report>");
  EXPECT_STREQ(xml_get_text(owned.get(), "acmode", ""), "private");
  EXPECT_EQ(xml_to_string(xml_find_child(owned.get(), "acl"), nullptr, true, -1), "<item>7</item><item>3</item>");
  // Negative ids are owners as well. With nothing in the template the list is created and the mode
  // becomes "everyone".
  xml_ptr fresh = build("<monitors><item>1001</item></monitors>", true, -42);
  EXPECT_STREQ(xml_get_text(fresh.get(), "acmode", ""), "everyone");
  EXPECT_EQ(xml_to_string(xml_find_child(fresh.get(), "acl"), nullptr, true, -1), "<item>-42</item>");
}

TEST_F(LayoutTest, UnresolvedSelectionsKeepSpansAndEmptyLists) {
  // A single report looks at the first id and does not move on, so 999 fails although 1001 behind
  // it is known. The other rows fail on a text that is no id, on missing or empty lists, and on an
  // id of the wrong sort.
  const char* const cases[] = {
      "<monitors><item>999</item><item>1001</item></monitors>",  // first id names no monitor
      "<monitors><item>x</item></monitors>",
      "",
      "<sel>many</sel>",
      "<sel>many</sel><monitors/>",
      "<sel>grp</sel><grps><item>1001</item></grps>",  // a monitor, not a container
      "<sel>grp</sel>",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    // Starts as true, so that the false checked below must have come from the layout.
    bool ok = true;
    // The template arrives with a data source and a cell already in it, which shows that a failed
    // layout empties both lists instead of leaving old entries behind.
    xml_ptr report = build(body, true, 5, &ok,
                           "<report><datasources><ds/></datasources><cells><cell/></cells></report>");
    EXPECT_FALSE(ok);
    EXPECT_EQ(xml_find_child(report.get(), "datasources")->count, 0u);
    EXPECT_EQ(xml_find_child(report.get(), "cells")->count, 0u);
    // The time spans and the access entries do not depend on the selected objects and are written
    // on failure too.
    EXPECT_EQ(xml_count_elements(xml_find_child(report.get(), "timespans"), "ts"), 1u);
    EXPECT_NE(xml_find_child(report.get(), "acl"), nullptr);
    EXPECT_EQ(xml_find_child(report.get(), "nv"), nullptr);
  }
}

TEST_F(LayoutTest, UnitsOfBandwidthAndTemperatureMonitors) {
  struct unit_case {
    int64_t monitor;
    const char* tree;
    const char* path;
    const char* metric;
  };
  // The monitor's unit fills the template when it has none or says AUTO, while a unit already
  // chosen stays: "C" is kept for the monitor that would give "F". A null metric means that the
  // path must not exist, as for the memory monitor, which has no unit to pass on.
  const unit_case cases[] = {
      {bandwidth, "<report/>", "units/bandwidth/metric", "Mbps"},
      {temperature, "<report/>", "units/temp/metric", "F"},
      {temperature, "<report><units><temp><metric>AUTO</metric></temp></units></report>", "units/temp/metric", "F"},
      {temperature, "<report><units><temp><metric>C</metric></temp></units></report>", "units/temp/metric", "C"},
      {memory, "<report/>", "units", nullptr},
  };
  for (const unit_case& c : cases) {
    SCOPED_TRACE(c.tree);
    xml_ptr report = build("<monitors><item>" + std::to_string(c.monitor) + "</item></monitors>", true, 0, nullptr, c.tree);
    if (c.metric)
      EXPECT_STREQ(xml_get_text(report.get(), c.path, "-"), c.metric);
    else
      EXPECT_EQ(xml_find_child(report.get(), c.path), nullptr);
  }
}

TEST_F(LayoutTest, IncludeSwitchesEachOffInTurn) {
  struct switch_case {
    const char* sel;
    const char* off;
    const char* gone;   // cell type that disappears
    const char* stays;  // one that does not
  };
  // Each row switches off one part and names a cell type that must go and another that must
  // remain, so a switch that removed too much would show as well.
  const switch_case cases[] = {
      {"<sel>grp</sel><grps><item>200</item></grps>", "graphs", "graphmany", "bars"},
      {"<sel>grp</sel><grps><item>200</item></grps>", "bars", "bars", "graphmany"},
      {"<sel>grp</sel><grps><item>200</item></grps>", "icons", "icons", "tblmany"},
      {"<sel>grp</sel><grps><item>200</item></grps>", "tables", "tblmany", "icons"},
      {"<monitors><item>1002</item></monitors>", "tables", "tblone", "tblevents"},
      {"<monitors><item>1002</item></monitors>", "events", "tblevents", "tblone"},
      {"<monitors><item>1002</item></monitors>", "graphs", "graphtwo", "tblone"},
      {"<sel>many</sel><monitors><item>1002</item></monitors>", "icons", "icons", "bars"},
      {"<sel>many</sel><monitors><item>1002</item></monitors>", "bars", "bars", "icons"},
      // The summary table of several monitors stays whatever "tables" says.
      {"<sel>many</sel><monitors><item>1002</item></monitors>", "tables", "-", "tblmany"},
  };
  for (const switch_case& c : cases) {
    SCOPED_TRACE(std::string(c.sel) + " " + c.off);
    // An empty element and "1x" count as on, so a part goes away only for a text that clearly says
    // no, such as those in the second loop.
    for (const char* text : {"", "true", "1x", "TRUE"}) {
      const std::string on = std::string(c.sel) + "<include><" + c.off + ">" + text + "</" + c.off + "></include>";
      // The report is a temporary that lives to the end of this statement. That is long enough,
      // because cell_values copies the texts out.
      std::vector<std::string> types = cell_values(build(on).get(), "type");
      // The row marked "-" has no cell type that disappears, so there is nothing to look for while
      // the switch is on.
      if (std::string(c.gone) != "-") {
        EXPECT_NE(count_of(types, c.gone), 0u) << text;
      }
    }
    for (const char* text : {"false", "0", "no"}) {
      const std::string off = std::string(c.sel) + "<include><" + c.off + ">" + text + "</" + c.off + "></include>";
      xml_ptr report = build(off);
      std::vector<std::string> types = cell_values(report.get(), "type");
      // For the row marked "-" this asks that no cell lacks a type, since cell_values uses that
      // mark for a missing value.
      EXPECT_EQ(count_of(types, c.gone), 0u) << text;
      EXPECT_NE(count_of(types, c.stays), 0u) << text;
    }
  }
  // Graphs off still gives the monitor's data source and spends its sub-id.
  xml_ptr report = build("<monitors><item>1002</item></monitors><include><graphs>false</graphs></include>");
  EXPECT_STREQ(xml_get_text(xml_find_child(xml_find_child(report.get(), "datasources"), "ds"), "subid", ""), "50");
  // The header cell has 49 and the data source 50, so the next cell gets 51. Were the number not
  // spent when graphs are off, the cells after the header would be numbered differently from a
  // report with charts.
  EXPECT_EQ(cell_values(report.get(), "subid")[1], "51");
}

TEST_F(LayoutTest, ColumnBudgets) {
  struct budget_case {
    const char* text;
    int64_t budget;
  };
  // Reads an optional sign and the digits after it, and stops at the first other character.
  // Without digits at the start the result is 0, and a leading blank is not skipped, so " 4" gives
  // 0. Values out of range are held at the 32-bit limits: "99999999999" becomes 2147483647.
  const budget_case cases[] = {{"7", 7},   {"12abc", 12}, {"-1", -1}, {"", 0}, {"abc", 0}, {"+3", 3},
                               {" 4", 0},  {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}};
  for (const budget_case& c : cases) EXPECT_EQ(report_column_budget(c.text), c.budget) << c.text;

  // "0" and "1" give the same tables (one value kind each, avail with its weight); "-1" one table.
  auto tables = [&](const char* m) {
    xml_ptr report = build(std::string("<sel>many</sel><monitors><item>1002</item></monitors><maxpertbl>") + m + "</maxpertbl>");
    return count_of(cell_values(report.get(), "type"), "tblmany");
  };
  // Kinds: result, avail, uptime, downtime, rtt, memavail, memavail_p (icon takes no budget).
  EXPECT_EQ(tables("1"), 7u);
  EXPECT_EQ(tables("0"), 7u);
  // A text without digits parses to 0 and so behaves like "0", which in turn still lets one kind
  // into each table.
  EXPECT_EQ(tables("x"), 7u);
  // A negative budget means no limit, so the seven kinds share one table.
  EXPECT_EQ(tables("-1"), 1u);
  EXPECT_EQ(tables("7"), 2u);  // avail and its weight take two: memavail goes to a second table
}

// The two monitor names differ in the case of one letter. If sources were matched without regard
// to case, one of them would be dropped and the count would fall from three to two.
TEST_F(LayoutTest, DisplayTextsDifferingInCaseBothAppear) {
  xml_ptr report = build("<sel>many</sel><monitors><item>1008</item><item>1001</item></monitors>");
  std::vector<std::string> names;
  const xml_obj* sources = xml_find_child(report.get(), "datasources");
  for (unsigned i = 0; const xml_obj* ds = xml_find_child(sources, "ds", i); ++i) names.push_back(xml_get_text(ds, "name", ""));
  // Stops the test here on a wrong count, because the partial sort below needs at least two
  // entries.
  ASSERT_EQ(names.size(), 3u);
  // The order of the two monitors is not under test, so they are sorted, capital before small
  // letter. The summary source is left out of the sort and must be last.
  std::sort(names.begin(), names.begin() + 2);
  EXPECT_EQ(names, (std::vector<std::string>{"Ping web on web01 :: ping", "ping web on web01 :: ping", "Selected Monitors (2)"}));
}

// Keeps two numbers apart: the table and event cells name 49 as their data source, while the
// monitor's own entry in the list has sub-id 50.
TEST_F(LayoutTest, SingleTablesNameDataSource49) {
  xml_ptr report = build("<monitors><item>1002</item></monitors><vs>week</vs>");
  const xml_obj* cells = xml_find_child(report.get(), "cells");
  unsigned tables = 0;
  for (unsigned i = 0; const xml_obj* c = xml_find_child(cells, "cell", i); ++i) {
    const std::string type = xml_get_text(c, "type", "");
    // The header and the charts are passed over, as the rule concerns tables and the event list.
    if (type != "tblone" && type != "tblevents") continue;
    ++tables;
    EXPECT_STREQ(xml_get_text(c, "datasource", ""), "49");
  }
  EXPECT_EQ(tables, 3u);  // the report's period, the comparison period, the events
  EXPECT_STREQ(xml_get_text(xml_find_child(xml_find_child(report.get(), "datasources"), "ds"), "subid", ""), "50");
}

// ---- Time spans ----------------------------------------------------------------------------------

const xml_obj* span(const xml_obj* report, unsigned n) {
  // Index 0 is the report's own period and index 1 the comparison period, which is missing when
  // the selection asks for none.
  return xml_find_child(xml_find_child(report, "timespans"), "ts", n);
}

// The header names what the report covers: a device's report as a device's, and a span that runs
// back from the current minute by both of its ends rather than by the calendar hour, day or month
// it starts in.
TEST_F(LayoutTest, HeaderNamesTheObjectAndTheRangeShown) {
  struct heading_case {
    const char* body;
    // Null where the row is about the subtitle and the title is not checked.
    const char* title;
    const char* subtitle;
  };
  const char* const both_ends = "%rangestart[F]% - %rangestop[F]%";
  // A row without "align" behaves like one aligned right, so a plain hour shows both ends. The
  // week keeps its dated subtitle when aligned right, because that form already names its start
  // and its end. The group's name ends in a percent sign, which comes out doubled in the title.
  const heading_case cases[] = {
      {"<sel>grp</sel><grps><item>100</item></grps><tf>day</tf><align>left</align>", "Day Report :: Device web01",
       "%rangestart[dddd, dd MMMM yyyy]%"},
      {"<sel>grp</sel><grps><item>200</item></grps><tf>day</tf><align>left</align>", "Day Report :: Group Ops 100%%",
       "%rangestart[dddd, dd MMMM yyyy]%"},
      {"<sel>grp</sel><grps><item>100</item></grps><tf>hour</tf>", "Hour Report :: Device web01", both_ends},
      {"<monitors><item>1001</item></monitors><tf>hour</tf><align>left</align>", nullptr,
       "%rangestart[dddd, dd MMMM yyyy h tt]%"},
      {"<monitors><item>1001</item></monitors><tf>hour</tf><align>right</align>", nullptr, both_ends},
      {"<monitors><item>1001</item></monitors><tf>month</tf>", nullptr, both_ends},
      {"<sel>many</sel><monitors><item>1001</item></monitors><tf>day</tf>", nullptr, both_ends},
      {"<sel>many</sel><monitors><item>1001</item></monitors><tf>week</tf>", nullptr,
       "%rangestart[dddd, dd MMMM yyyy]% - %rangestop[dddd, dd MMMM yyyy]%"},
  };
  for (const heading_case& c : cases) {
    SCOPED_TRACE(c.body);
    xml_ptr report = build(c.body);
    if (c.title) {
      EXPECT_EQ(cell_values(report.get(), "title")[0], c.title);
    }
    EXPECT_EQ(cell_values(report.get(), "subtitle1")[0], c.subtitle);
  }
}

TEST_F(LayoutTest, SpanRows) {
  struct span_case {
    const char* body;
    const char* header_title;     // of cell 49
    unsigned spans;
    const char* first_name;
    const char* second_name;
  };
  // An unknown "tf" falls back to a day, and "3month" is one of those, although it is valid as
  // "vs". A "vs" that is neither a known name nor an expression is dropped, "hour" and "x;y"
  // included, and the report then has one span. Case does not matter. An "align" that is present
  // but empty gives the calendar span, while a missing one gives the span back from the current
  // minute.
  const span_case cases[] = {
      {"<tf>3month</tf>", "Day Report :: ", 1, "One Day, From \"This\" Minute", nullptr},
      {"<tf>WEEK</tf><vs>3MONTH</vs>", "Week Report :: ", 2, "One Week, From \"This\" Minute", "3 Months, From \"This\" Minute"},
      {"<tf>hour</tf><vs>bogus</vs>", "Hour Report :: ", 1, "One Hour, From \"This\" Minute", nullptr},
      {"<tf>month</tf><align></align><vs>month</vs>", "Month Report :: ", 2, "\"This\" Month", "\"This\" Month"},
      {"<tf>day</tf><align>RIGHT</align><vs>hour</vs>", "Day Report :: ", 1, "One Day, From \"This\" Minute", nullptr},
      {"<vs>x;y</vs>", "Day Report :: ", 1, "One Day, From \"This\" Minute", nullptr},
  };
  for (const span_case& c : cases) {
    SCOPED_TRACE(c.body);
    xml_ptr report = build(std::string("<monitors><item>1001</item></monitors>") + c.body);
    EXPECT_EQ(xml_count_elements(xml_find_child(report.get(), "timespans"), "ts"), c.spans);
    EXPECT_STREQ(xml_get_text(span(report.get(), 0), "name", ""), c.first_name);
    if (c.second_name) {
      EXPECT_STREQ(xml_get_text(span(report.get(), 1), "name", ""), c.second_name);
    }
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the title and leaves out the monitor's name behind it.
    EXPECT_EQ(cell_values(report.get(), "title")[0].rfind(c.header_title, 0), 0u) << cell_values(report.get(), "title")[0];
    // Without a comparison no chart compares.
    if (c.spans == 1) {
      EXPECT_EQ(count_of(cell_values(report.get(), "timespan2"), "2"), 0u);
    }
  }
  // "3month" right-aligned replaces rangestart and rangelength instead of adding to them.
  xml_ptr report = build("<monitors><item>1001</item></monitors><vs>3month</vs>");
  const xml_obj* ts2 = span(report.get(), 1);
  // The full list of names shows that neither element occurs twice, which a lookup by name would
  // not reveal.
  EXPECT_EQ(names_of(ts2), (std::vector<std::string>{"subid", "tz", "forward", "rangestart", "rangelength", "ihours",
                                                     "granularity", "anchor", "name"}));
  EXPECT_STREQ(xml_get_text(ts2, "rangestart", ""), "3");
  EXPECT_STREQ(xml_get_text(ts2, "rangelength", ""), "3");
}

TEST_F(LayoutTest, SameWeekSpansDifferOnlyInSubid) {
  xml_ptr report = build("<monitors><item>1001</item></monitors><tf>week</tf><vs>week</vs>");
  xml_ptr a(xml_clone(span(report.get(), 0)));
  xml_ptr b(xml_clone(span(report.get(), 1)));
  // The comparison span has its own sub-id, so the copy is given that of the first before the two
  // are compared as text. Working on copies leaves the report as it was built.
  xml_set_value(b.get(), "subid", "1");
  EXPECT_EQ(xml_to_string(a.get(), "ts", true, -1), xml_to_string(b.get(), "ts", true, -1));
}

TEST_F(LayoutTest, BusinessHours) {
  struct hours_case {
    const char* ih;
    const char* site;  // site settings tree, null for no record
    const char* ihours;
  };
  // The built-in business hours are 9:00 AM to 6:00 PM, Monday to Friday, and the "preset" text is
  // kept in the case it was written. In the second row the site gives just a start hour and an end
  // part, so 7 and AM replace those two values and the rest stays as built in. With no preset the
  // result says "all" and still copies the start and days it was given.
  const hours_case cases[] = {
      {"<ih><preset>Business</preset></ih>", nullptr,
       "<preset>Business</preset><start><hour>9</hour><minute>0</minute><part>AM</part></start>"
       "<end><hour>6</hour><minute>0</minute><part>PM</part></end><days><sunday>false</sunday><monday>true</monday>"
       "<tuesday>true</tuesday><wednesday>true</wednesday><thursday>true</thursday><friday>true</friday>"
       "<saturday>false</saturday></days>"},
      // The site's own hours, each value on its own; the days are kept below "dyas".
      {"<ih><preset>business</preset><days><monday>false</monday></days></ih>",
       "<s><defaults><business_hours><start><hour>7</hour></start><end><part>AM</part></end>"
       "<dyas><saturday>true</saturday></dyas><days><monday>false</monday></days></business_hours></defaults></s>",
       "<preset>business</preset><start><hour>7</hour><minute>0</minute><part>AM</part></start>"
       "<end><hour>6</hour><minute>0</minute><part>AM</part></end><days><sunday>false</sunday><monday>true</monday>"
       "<tuesday>true</tuesday><wednesday>true</wednesday><thursday>true</thursday><friday>true</friday>"
       "<saturday>true</saturday></days>"},
      // Start and end without days: all three empty.
      {"<ih><preset>custom</preset><start><hour>1</hour></start><end><hour>2</hour></end></ih>", nullptr,
       "<preset>custom</preset><start/><end/><days/>"},
      {"<ih><start><hour>1</hour></start><days><monday>true</monday></days></ih>", nullptr,
       "<preset>all</preset><start><hour>1</hour></start><end/><days><monday>true</monday></days>"},
  };
  for (const hours_case& c : cases) {
    SCOPED_TRACE(c.ih);
    // A site record set by an earlier row would otherwise still be in place, and rows without one
    // depend on the built-in hours.
    cfg_singletons_clear();
    if (c.site) {
      config_ref site(config_create_object(KX6_SITESETTINGS_TYPEID, 77));
      ASSERT_TRUE(site);
      ASSERT_TRUE(site->attach_tree(xml_parse(c.site), true));
      cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
    }
    // The layout is called directly and not through build, because the selection is examined
    // afterwards. The comparison is there to produce a second span.
    xml_ptr sel = selection(std::string("<monitors><item>1001</item></monitors><vs>day</vs>") + c.ih);
    xml_ptr report(xml_new());
    ASSERT_TRUE(report_layout_from_selection(sel.get(), report.get(), 0));
    xml_ptr want(xml_parse((std::string("<ihours>") + c.ihours + "</ihours>").c_str()));
    // Both spans must carry the same hours, or the two periods of the report would not be
    // comparable.
    for (unsigned n = 0; n < 2; ++n)
      EXPECT_EQ(xml_to_string(xml_find_child(span(report.get(), n), "ihours"), "ihours", true, -1),
                xml_to_string(want.get(), "ihours", true, -1));
    const xml_obj* ih = xml_find_child(sel.get(), "ih");
    // Looked up after the layout has run, since the layout writes the resolved hours back. The
    // second row goes in with Monday set to false and must come out with true: the preset
    // overrules what the selection said, and the site's own "days" element is not read.
    if (strcasecmp(xml_get_text(ih, "preset", ""), "business") == 0 && xml_find_child(ih, "days")) {
      // The selection itself now holds the site's hours.
      EXPECT_EQ(xml_to_string(xml_find_child(xml_find_child(sel.get(), "ih"), "days"), "days", true, -1),
                xml_to_string(xml_find_child(want.get(), "days"), "days", true, -1));
    }
  }
}

TEST_F(LayoutTest, ExpressionSpans) {
  struct expression_case {
    const char* tf;
    const char* title;  // header title before the name
    const char* local_start;  // the range the expression names, in the machine's zone
    const char* local_end;
  };
  // An expression is either an end followed by a negative length or two dates. Taking 1 hour 30
  // minutes from 10:15 gives 08:45 to 10:15, which fits no named period and is titled Adhoc. From
  // 30 December to 2 January is three days across the turn of the year, hence "3 Days".
  const expression_case cases[] = {
      {"2026/03/08,14:00:00;-0.01:00:00;uihint:3", "Hour Report :: ", "2026/03/08,13:00:00", "2026/03/08,14:00:00"},
      {"2026/02/03,10:15:00;-0.01:30:00", "Adhoc Report :: ", "2026/02/03,08:45:00", "2026/02/03,10:15:00"},
      {"2025/12/30;2026/01/02", "3 Days Report :: ", "2025/12/30", "2026/01/02"},
  };
  int zone = -1;
  // The expected dates are local times, so they are converted with the calendar of the machine's
  // zone. A fixed zone would make the result depend on where the test runs.
  ASSERT_TRUE(tz_detect_local(zone));
  tz_calendar cal;
  ASSERT_TRUE(tz_select(cal, zone));
  for (const expression_case& c : cases) {
    SCOPED_TRACE(c.tf);
    xml_ptr report = build(std::string("<sel>many</sel><monitors><item>1001</item></monitors><tf>") + c.tf +
                           "</tf><vs>2026/03/07,14:00:00;-1.00:00:00</vs>");
    const xml_obj* ts1 = span(report.get(), 0);
    // The comparison is an expression too and must give a second span.
    ASSERT_NE(span(report.get(), 1), nullptr);
    EXPECT_EQ(cell_values(report.get(), "title")[0], std::string(c.title) + "Selected Monitors (1)");
    // The subtitle depends on the time frame word stored in the span, and spans without the word
    // count as Adhoc. It is checked for "hour" and "day" and left alone otherwise.
    const std::string word = xml_get_text(ts1, "wiztimeframe", "Adhoc");
    const char* subtitle = word == "hour"  ? "%rangestart[dddd, dd MMMM yyyy h tt]%"
                           : word == "day" ? "%rangestart[dddd, dd MMMM yyyy]%"
                                           : nullptr;
    if (subtitle) {
      EXPECT_EQ(cell_values(report.get(), "subtitle1")[0], subtitle);
    }
    // Read back now, the span covers the expression's range.
    uint32_t want_start = 0, want_end = 0;
    ASSERT_TRUE(tz_parse_date(cal, want_start, c.local_start));
    ASSERT_TRUE(tz_parse_date(cal, want_end, c.local_end));
    for (uint32_t now : {uint32_t(std::time(nullptr))}) {
      int z = -1;
      uint32_t start = 0, end = 0;
      int32_t hint = 0;
      // The reader needs a current time, yet the expression names fixed dates, so the result has
      // to be the same on whatever day the test runs.
      ASSERT_TRUE(report_range_parse(now, ts1, 0, z, start, end, hint));
      EXPECT_EQ(start, want_start) << xml_to_string(ts1, "ts", true, -1);
      EXPECT_EQ(end, want_end);
    }
  }
  // Several monitors name an expression comparison "Adhoc Range".
  xml_ptr report = build("<sel>many</sel><monitors><item>1001</item></monitors><vs>2026/03/07,14:00:00;-1.00:00:00</vs>");
  const xml_obj* cells = xml_find_child(report.get(), "cells");
  // It is enough that one column of one cell carries the caption. Cells without columns, such as
  // charts, are skipped.
  bool found = false;
  for (unsigned i = 0; const xml_obj* c = xml_find_child(cells, "cell", i); ++i)
    if (const xml_obj* cols = xml_find_child(c, "cols"))
      for (unsigned j = 0; const xml_obj* col = xml_find_child(cols, "col", j); ++j)
        found = found || std::string(xml_get_text(col, "name", "")) == "vs Adhoc Range";
  EXPECT_TRUE(found);
}

// ---- Statistic kinds ------------------------------------------------------------------------------

TEST_F(LayoutTest, SelectionKinds) {
  struct kinds_case {
    const char* body;
    // The kinds switched on to begin with. They are a part of the supported list, which also holds
    // kinds a user may add: used memory, for example, is supported but not preselected.
    const char* data;
    const char* supported;
  };
  const char* const common = "rtt avail uptime downtime";
  // A single report takes its kinds from the first id, so 1003 before 1002 gives bandwidth and no
  // memory. Several monitors give the union, and there memory comes before bandwidth although the
  // ids are the other way round, so the order belongs to the kinds and not to the selection.
  // Reports on several monitors or a group also gain icon and result, even when the group is
  // unknown.
  const kinds_case cases[] = {
      {"<monitors><item>1007</item></monitors>", "driveavail driveavail_p",
       "driveavail driveavail_p driveused driveused_p drivesize"},
      {"<monitors><item>1005</item></monitors>", "", ""},  // statistics off
      {"<monitors><item>1001</item></monitors>", "", ""},  // ping adds nothing
      {"<monitors><item>1006</item></monitors>", "thold_pagereads thold_sql_logins", "thold_pagereads thold_sql_logins"},
      {"<monitors><item>1003</item><item>1002</item></monitors>", "bw_in bw_out bw_ttl",
       "bw_in bw_out bw_ttl bw_in_agg bw_out_agg bw_ttl_agg"},
      {"<sel>many</sel><monitors><item>1003</item><item>1002</item></monitors>",
       "icon result memavail memavail_p bw_in bw_out bw_ttl",
       "icon result memavail memavail_p memused memused_p memsize bw_in bw_out bw_ttl bw_in_agg bw_out_agg bw_ttl_agg"},
      {"<sel>grp</sel><grps><item>999</item></grps>", "icon result", "icon result"},
      // The group's child device holds most monitors; its dependency is the drive of db01.
      {"<sel>Grp</sel><grps><item>200</item></grps>",
       "icon result memavail memavail_p bw_in bw_out bw_ttl temp driveavail driveavail_p thold_pagereads thold_sql_logins",
       "icon result memavail memavail_p memused memused_p memsize bw_in bw_out bw_ttl bw_in_agg bw_out_agg bw_ttl_agg "
       "temp driveavail driveavail_p driveused driveused_p drivesize thold_pagereads thold_sql_logins"},
  };
  // Joins the names in list order, so the comparison fixes their order too, and checks on the way
  // that every entry is switched on.
  auto joined = [](const xml_obj* list) {
    std::string s;
    for (const xml_item* it = list ? list->first : nullptr; it; it = it->next) {
      EXPECT_STREQ(it->text, "true");
      s += std::string(s.empty() ? "" : " ") + it->name;
    }
    return s;
  };
  for (const kinds_case& c : cases) {
    SCOPED_TRACE(c.body);
    // Earlier lists are replaced, not added to.
    xml_ptr sel = selection(std::string(c.body) + "<data><cpuload>true</cpuload></data><supported><x>true</x></supported>");
    report_selection_statistic_kinds(sel.get());
    // The four common kinds lead each expected list. The blank is added only when more follow, so
    // a monitor without kinds of its own compares with the common ones alone.
    auto with_common = [&](const char* k) { return std::string(common) + (*k ? " " : "") + k; };
    EXPECT_EQ(joined(xml_find_child(sel.get(), "data")), with_common(c.data));
    EXPECT_EQ(joined(xml_find_child(sel.get(), "supported")), with_common(c.supported));
  }
}

TEST_F(LayoutTest, KindsOfMonitorTypes) {
  // `both` lists what a type preselects and therefore also supports, and `supported_only` what it
  // offers on top. Types with two empty texts contribute nothing beyond the common kinds, which
  // this function leaves out.
  struct type_case {
    uint32_t type;
    const char* nv;
    const char* both;
    const char* supported_only;
  };
  // The two rows of type 24 differ in one setting: "TRUE" selects the delta kind, while "yes" does
  // not count as true and leaves the generic one.
  const type_case cases[] = {
      {6, "", "xfer_speed", "filesize"},
      {19, "", "xfer_speed", "filesize"},
      {27, "", "xfer_speed", ""},
      {24, "<usedelta>TRUE</usedelta>", "snmp_delta", ""},
      {24, "<usedelta>yes</usedelta>", "snmp_generic", ""},
      {36, "", "cpuload", "cpunoload"},
      {38, "", "bat_p", ""},
      {40, "", "humidity", ""},
      {42, "", "snmp_generic", ""},
      {208, "", "dbrows", ""},
      {210, "", "", ""},
      {16, "", "", ""},
  };
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.type);
    // The id is derived from the type, so the second row of type 24 adds 5024 again, and the
    // lookup below has to find the later record for the expected kind to match.
    add_monitor(5000 + c.type, c.type, "m", web01, true, c.nv);
    config_ref m = cfg_monitors().find(5000 + c.type);
    report_kind_set supported, defaults;
    report_statistic_kinds_of_monitor(m.get(), supported, defaults);
    auto join = [](const report_kind_set& s) {
      std::string out;
      for (const std::string& k : s.names()) out += (out.empty() ? "" : " ") + k;
      return out;
    };
    EXPECT_EQ(join(defaults), c.both);
    // A blank goes between the two parts only when neither is empty: "cpuload" and "cpunoload"
    // become "cpuload cpunoload", while type 27 has no trailing blank.
    EXPECT_EQ(join(supported), std::string(c.both) + (*c.supported_only && *c.both ? " " : "") + c.supported_only);
  }
  report_kind_set s, d;
  report_statistic_kinds_of_monitor(nullptr, s, d);
  // A null monitor is accepted and leaves both sets empty.
  EXPECT_TRUE(s.empty() && d.empty());
}

// The names a layout writes are those its reader reads: an account that may not view monitors
// reads their ids and their device's, and a group's id for its name, wherever the layout names
// them (data sources, headers, titles); one that may view them, and the service, read the names.
TEST_F(LayoutTest, NamesAreWrittenAsTheReaderReadsThem) {
  // Apart from their ids the two accounts differ in one entry, "monitors" in the access map of the
  // viewer, so a difference in the names written must come from that right.
  kx6_user_obj limited(6101, KX6_USER_TYPEID), viewer(6102, KX6_USER_TYPEID);
  ASSERT_TRUE(limited.attach_tree(xml_parse("<user><id>6101</id><typeid>3899995</typeid><digest>0123456789abcdef"
                                            "0123456789abcdef</digest><accessmap><recent>15</recent></accessmap></user>"),
                                  true));
  ASSERT_TRUE(viewer.attach_tree(xml_parse("<user><id>6102</id><typeid>3899995</typeid><digest>0123456789abcdef"
                                           "0123456789abcdef</digest><accessmap><monitors>9</monitors><recent>15"
                                           "</recent></accessmap></user>"),
                                 true));
  const char* const selections[] = {
      "<sel>single</sel><monitors><item>1001</item></monitors>",
      "<sel>many</sel><monitors><item>1001</item><item>1007</item></monitors>",
      "<sel>grp</sel><grps><item>200</item></grps>",
  };
  // A null reader stands for the service itself, which sees the names.
  const struct {
    const kx6_user_obj* reader;
    bool names;
  } readers[] = {{nullptr, true}, {&limited, false}, {&viewer, true}};
  for (const char* body : selections) {
    for (const auto& r : readers) {
      SCOPED_TRACE(std::string(body) + (r.reader ? " as " + std::to_string(r.reader->id()) : " as the service"));
      xml_ptr sel = selection(body);
      report_selection_statistic_kinds(sel.get());
      xml_ptr report(xml_parse("<report/>"));
      // The reader goes in as the last argument, and the kinds are filled beforehand just as build
      // does it.
      ASSERT_TRUE(report_layout_from_selection(sel.get(), report.get(), 0, 0, r.reader));
      const std::string text = xml_to_string(report.get(), "report", false, -1);
      const bool grp = std::string(body).find("grp") != std::string::npos;
      // The group's name is searched without its percent sign, because that sign is doubled in
      // titles but need not be elsewhere. One occurrence is enough to show that names are written
      // for this reader.
      EXPECT_EQ(text.find(grp ? "Ops 100" : "Ping web") != std::string::npos, r.names) << text;
      if (r.names) continue;
      // For the limited account the whole tree is searched for the names of the monitors, devices,
      // drive and group, so a name left in a single title or source fails the test.
      for (const char* name : {"Ping web", "web01", "db01", "D:", "Ops 100"})
        EXPECT_EQ(text.find(name), std::string::npos) << name << " in " << text;
      // The id has to stand in for the name. Without this check a layout that simply left the name
      // out would pass.
      EXPECT_NE(text.find(grp ? "Group 200" : "1001"), std::string::npos) << text;
    }
  }
}

}  // namespace
