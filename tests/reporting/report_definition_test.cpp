// The report template, time spans, derived cells, value scaling and title templates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/timezone.h"
#include "base/xml.h"
#include "reporting/data/statistic_kinds.h"
#include "reporting/data/metric_grid.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_properties.h"
#include "reporting/data/report_definition.h"
#include "reporting/data/title_template.h"
#include "reporting/data/value_scaling.h"

namespace {

// A failed parse is reported with the text but does not stop the test: EXPECT_TRUE lets the null
// pointer go back to the caller. The returned xml_ptr owns the tree.
xml_ptr tree(const std::string& text) {
  xml_ptr t(xml_parse(text.c_str()));
  EXPECT_TRUE(t) << text;
  return t;
}

// Runs one template through parse_report_spec and keeps the context, the job and the parsed tree
// together, so that all three stay alive while a test looks at the job. The default reference time
// 1710508800 is 2024-03-15 13:20:00 UTC; the day arithmetic in the tests below rests on it.
struct parsed {
  report_data_context ctx;
  report_job job;
  xml_ptr definition;
  parsed(const std::string& text, uint32_t ref = 1710508800, int kind = 0) : definition(tree(text)) {
    parse_report_spec(job, kind, definition.get(), &ctx, nullptr, ref);
  }
};

// A zone without daylight saving (UTC-3 all year) and its identifier.
int fixed_zone() {
  // The zone is looked up by name, so the tests do not depend on its position in the table. The
  // result is an index, not the zone's identifier, and callers must rule out -1 before they index
  // with it.
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::strcmp(tz_zone_table[i].std_name, "SA Eastern Standard Time") == 0) return i;
  return -1;
}

}  // namespace

// Of the four sources two survive: the second x is a duplicate and c has no subid. The default is
// the first one kept, and its ids stay {1}, so the duplicate neither replaces nor extends it.
TEST(ReportDefinition, DataSourcesWithTheSameSubidKeepTheFirst) {
  parsed p("<template><datasources><a><subid>x</subid><monitors><m>1</m></monitors></a>"
           "<b><subid>x</subid><monitors><m>2</m></monitors></b><c/><d><subid>y</subid><grps><g>3</g></grps></d>"
           "</datasources></template>");
  ASSERT_EQ(p.job.sources.size(), 2u);
  ASSERT_TRUE(p.job.default_source);
  EXPECT_EQ(p.job.default_source->subid, "x");
  EXPECT_EQ(p.job.default_source->ids, std::vector<int64_t>{1});
}

// The text must match as a whole: 12x is refused instead of being read as 12. A lone minus counts
// as zero, while 9999999999 is refused because it does not fit the 32-bit value.
TEST(ReportDefinition, FilterIdsMustBeAnOptionalMinusAndDigits) {
  struct c {
    const char* filterid;
    bool kept;
    int32_t value;
  };
  const c table[] = {{"12x", false, 0}, {"", false, 0}, {"-5", true, -5}, {"-", true, 0},
                     {"42", true, 42},  {"9999999999", false, 0}};
  for (const c& t : table) {
    // The kind is written in capitals here and in small letters in other tests; both spellings
    // find it.
    parsed p(std::string("<template><dataspecs><s><subid>a</subid><kind>RTT</kind><filterid>") + t.filterid +
             "</filterid></s></dataspecs></template>");
    // This has to be fatal for a kept row, since the next check dereferences default_dataspec.
    ASSERT_EQ(p.job.dataspecs.size(), t.kept ? 1u : 0u) << t.filterid;
    if (t.kept) {
      EXPECT_EQ(p.job.default_dataspec->filter_id, t.value) << t.filterid;
    }
  }
  // Each of the two specs fails for one reason: the first has a valid kind but no filterid
  // element, the second a valid filterid but an unknown kind.
  parsed missing("<template><dataspecs><s><kind>rtt</kind></s><t><kind>nosuch</kind><filterid>1</filterid></t>"
                 "</dataspecs></template>");
  EXPECT_TRUE(missing.job.dataspecs.empty());
}

TEST(ReportDefinition, PageWidthAndPictureType) {
  struct c {
    const char* items;
    uint32_t width;
    bool gif;
  };
  // A width of 100 is raised to the minimum of 160. An empty element also ends at 160, whereas a
  // missing element or one with trailing text, such as 1024px, gives the default of 800.
  const c table[] = {{"<width>100</width>", 160, false},      {"<width>1024</width>", 1024, false},
                     {"<width>1024px</width>", 800, false},   {"<width></width>", 160, false},
                     {"<imgtype>GIF</imgtype>", 800, true},   {"<imgtype>jpeg</imgtype>", 800, false},
                     {"", 800, false}};
  for (const c& t : table) {
    parsed p(std::string("<template>") + t.items + "</template>");
    EXPECT_EQ(p.job.width, t.width) << t.items;
    EXPECT_EQ(p.job.gif, t.gif) << t.items;
  }
  struct s {
    const char* value;
    bool showtests;
  };
  // An element that is present but empty switches the option on, and so does 1x: this value is not
  // held to the strict whole-text rule of the filter ids.
  for (const s& t : {s{"", true}, s{"TRUE", true}, s{"1x", true}, s{"no", false}, s{"0", false}}) {
    parsed p(std::string("<template><showtests>") + t.value + "</showtests></template>");
    EXPECT_EQ(p.job.showtests, t.showtests) << t.value;
  }
}

// Bandwidth and temperature are set independently, and the flag lands on a dataspec according to
// the unit group of its kind. The rtt spec belongs to neither group, so its flag stays clear
// whatever the template says.
TEST(ReportDefinition, UnitSettingsSetTheFlagsOfTheirUnitGroups) {
  struct c {
    const char* bandwidth;
    const char* temp;
    bool bits, fahrenheit;
  };
  // The third row has the two flags differ, which would fail if one setting leaked into the other
  // group. Setting names match in either letter case, and auto leaves the bit flag clear.
  const c table[] = {{"Kilobits", "f", true, true}, {"kilobytes", "C", false, false}, {"auto", "F", false, true}};
  for (const c& t : table) {
    parsed p(std::string("<template><units><bandwidth><metric>") + t.bandwidth + "</metric></bandwidth><temp><metric>" +
             t.temp + "</metric></temp></units><dataspecs><a><subid>a</subid><kind>bw_in</kind><filterid>0</filterid>"
             "</a><b><subid>b</subid><kind>temp</kind><filterid>0</filterid></b><c><subid>c</subid><kind>rtt</kind>"
             "<filterid>0</filterid></c></dataspecs></template>");
    ASSERT_EQ(p.job.dataspecs.size(), 3u);
    EXPECT_EQ(p.job.dataspecs["a"]->unit_flag, t.bits) << t.bandwidth;
    EXPECT_EQ(p.job.dataspecs["b"]->unit_flag, t.fahrenheit) << t.temp;
    EXPECT_FALSE(p.job.dataspecs["c"]->unit_flag);
  }
}

// Group 5 is named three times and monitor 12 twice, once directly and once through the group's
// layout, yet each id comes out once. Ids listed in the source come before those the layout adds,
// and 13, listed under e, does not come out at all.
TEST(ReportDefinition, AGroupUnderGrpsAndMembersResolvesToItselfAndItsMembersOnce) {
  parsed p("<template><datasources><a><subid>a</subid><grps kind=\"7\"><x>5</x><y>5</y></grps><members><x>5</x></members>"
           "<monitors><m>12</m></monitors></a></datasources></template>");
  const report_selection& s = *p.job.default_source;
  // The order matters: the source's objects are registered, the layouts are read into the context,
  // and only then can resolve_monitors find 14 and 11, which the template itself does not mention.
  register_data_source_objects(p.ctx, s);
  ASSERT_TRUE(read_group_layouts(p.ctx, "<grps><grp id=\"5\"><m>11,12</m><e>13</e><d>14</d></grp></grps>"));
  std::vector<int64_t> ids;
  s.resolve_monitors(p.ctx, ids, true);
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 12, 14, 11}));
  ids.clear();
  s.resolve_monitors(p.ctx, ids, false);
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 12, 14, 11}));  // 5 is listed under grps itself
}

// Id 6 stands only under members, so the layouts decide what it is. If they know it, the flag adds
// the group itself to its members; if they do not, nothing is resolved, not even 6 as a plain
// monitor.
TEST(ReportDefinition, AGroupTheLayoutsKnowIsItselfEvenWithoutMembers) {
  struct c {
    const char* what;
    const char* layouts;
    std::vector<int64_t> with_groups, without;
  };
  const c table[] = {
      {"members", "<grps><grp id=\"6\"><m>11</m><e></e><d></d></grp></grps>", {6, 11}, {11}},
      {"no members", "<grps><grp id=\"6\"><m></m><e></e><d></d></grp></grps>", {6}, {}},
      {"not a group", "<grps />", {}, {}},
  };
  for (const c& t : table) {
    SCOPED_TRACE(t.what);
    parsed p("<template><datasources><a><subid>a</subid><members><x>6</x></members></a></datasources></template>");
    const report_selection& s = *p.job.default_source;
    const int name = register_property(p.ctx, "name", "p");
    // The property is requested for the selection before the layouts are known; the request text
    // built at the end of the loop still has to reflect what they say about id 6.
    request_property(p.ctx, name, &s);
    ASSERT_TRUE(read_group_layouts(p.ctx, t.layouts));
    std::vector<int64_t> ids;
    s.resolve_monitors(p.ctx, ids, true);
    EXPECT_EQ(ids, t.with_groups);
    ids.clear();
    s.resolve_monitors(p.ctx, ids, false);
    EXPECT_EQ(ids, t.without);
    // The group's own name is asked for whenever it is a group: a heading names it.
    const std::string request = property_request(p.ctx);
    // An empty with_groups marks the row where 6 is not a group. The row of the group without
    // members expects the same 6:80 as the one with members.
    EXPECT_NE(request.find(t.with_groups.empty() ? "6:00" : "6:80"), std::string::npos) << request;
  }
}

TEST(ReportDefinition, AMeasuredDataspecWithoutMonitorsGivesAnEmptyStraightProxy) {
  parsed p("<template><datasources><a><subid>a</subid><members><g>77</g></members></a></datasources>"
           "<dataspecs><s><subid>s</subid><kind>avail</kind><filterid>0</filterid></s></dataspecs></template>");
  report_timespan ts{"t", 1000, 4600, -1, -1};
  const int at = add_data_request(p.job, p.job.default_source, p.job.default_dataspec, &ts, 4);
  ASSERT_GE(at, 0);
  kx8_rpt_data_proxy* proxy = p.job.default_dataspec->get_proxy(p.job.requests[at]);
  ASSERT_TRUE(proxy);
  EXPECT_FALSE(proxy->is_derived());
  // No layout was read for 77, so the selection has no monitors and there is nothing to request a
  // grid for. The caller still gets a proxy, not null.
  EXPECT_TRUE(proxy->grids().empty());
  EXPECT_EQ(p.job.default_dataspec->get_proxy(p.job.requests[at]), proxy);  // the same request, the same proxy
}

TEST(ReportDefinition, AutomaticRequestsChooseTheirBuckets) {
  parsed p("<template><datasources><a><subid>a</subid><monitors><m>1</m></monitors></a></datasources>"
           "<dataspecs><s><subid>s</subid><kind>avail</kind><filterid>0</filterid></s></dataspecs></template>");
  const int zone = fixed_zone();
  ASSERT_GE(zone, 0);
  struct c {
    uint32_t range, length, start, count;
  };
  // The 30 seconds past the minute put the start off every bucket boundary, so each request has to
  // round its start down.
  const uint32_t s = 1710508830;  // 2024-03-15 13:20:30 UTC, 10:20:30 local
  // The bucket length grows with the range: minutes for an hour, 900 seconds for 9000, hours for
  // 30000, and local days from 172800 on.
  const c table[] = {{3600, 60, s - 30, 61},          {1799, 60, s - 30, 31},
                     {9000, 900, s - 30 - 1200, 12},  {30000, 3600, s - 30 - 1200, 9},
                     {172800, 86400, 1710471600, 3},  {400000, 86400, 1710471600, 6}};
  for (const c& t : table) {
    const int at = add_data_request_auto(p.job, p.job.default_source, p.job.default_dataspec, s, s + t.range, zone);
    ASSERT_GE(at, 0);
    const data_request& r = p.job.requests[at];
    // Below two days buckets align to multiples of their length in UTC, and the count is rounded
    // up to cover the end. With a start of s - 30, a range of 3600 gives (3600 + 30 + 59) / 60 =
    // 61 buckets.
    if (t.range < 172800) {
      EXPECT_EQ(r.bucket_length, t.length) << t.range;
      EXPECT_EQ(r.start % t.length, 0u) << t.range;
      EXPECT_EQ(r.bucket_count, (s + t.range - r.start + t.length - 1) / t.length) << t.range;
    } else {
      EXPECT_EQ(r.bucket_length, 86400u);
      EXPECT_EQ(r.start, t.start);  // local midnight of March 15 at UTC-3
      // Days are counted from local midnight, 37230 seconds before s. For 400000 seconds that
      // makes 437230 / 86400, a little over five, hence six buckets.
      EXPECT_EQ(r.bucket_count, t.count);
    }
    EXPECT_EQ(r.requested_start, s);
    EXPECT_EQ(r.zone, zone);
  }
  // Ending on a local midnight adds no day.
  const int at = add_data_request_auto(p.job, p.job.default_source, p.job.default_dataspec, 1710471600,
                                       1710471600 + 3 * 86400, zone);
  EXPECT_EQ(p.job.requests[at].bucket_count, 3u);
  // An empty range yields -1 and no request, so the result must be checked before it is used as an
  // index.
  EXPECT_EQ(add_data_request_auto(p.job, p.job.default_source, p.job.default_dataspec, s, s, zone), -1);
}

TEST(ReportDefinition, TimeSpansAndTheirScriptTable) {
  const int zone = fixed_zone();
  ASSERT_GE(zone, 0);
  // The script writes the identifier as a signed 32-bit number, so the expected text needs the
  // cast; the tz element in the template takes the value as the table holds it.
  const std::string id = std::to_string(static_cast<int32_t>(tz_zone_table[zone].id));
  const std::string tz = "<tz>" + std::to_string(tz_zone_table[zone].id) + "</tz>";
  // 2024-03-15 10:20:00 local (UTC-3).
  parsed p("<template><timespans>"
           "<a><subid>y'day</subid>" + tz + "<anchor>day</anchor><rangestart>1</rangestart><forward>false</forward>"
           "<rangelength>1</rangelength></a>"
           "<b><subid>before</subid>" + tz + "<rangestart>1</rangestart><forward>false</forward><ord>-1</ord></b>"
           "<c><subid>y'day</subid>" + tz + "<rangestart>5</rangestart></c>"
           "<d><subid>weeks</subid>" + tz + "<granularity>week</granularity><rangelength>2</rangelength></d>"
           "<e><subid>hint</subid>" + tz + "<move><days>1</days></move><direction><days>back</days></direction>"
           "<include><days>1</days></include><uihint>3</uihint></e>"
           "</timespans></template>",
           1710508800, report_output_web);
  // Five spans go in and four remain, because the second y'day is dropped. Its rangestart of 5
  // must not affect the first, which is also the default.
  ASSERT_EQ(p.job.timespans.size(), 4u);
  const report_timespan& y = *p.job.timespans["y'day"];
  EXPECT_EQ(p.job.default_timespan, &y);
  EXPECT_EQ(y.start, 1710385200u);  // 2024-03-14 00:00 local
  EXPECT_EQ(y.end - y.start, 86400u);
  // An ord of -1 moves the span one more day back than y'day, to March 13.
  EXPECT_EQ(p.job.timespans["before"]->start, 1710385200u - 86400);
  EXPECT_EQ(p.job.timespans["weeks"]->end - p.job.timespans["weeks"]->start, 14u * 86400);
  const std::string script = p.job.script.to_string();
  // The script creates KX and KX.nv only where they do not exist, so it keeps what other scripts
  // on the page have already put there.
  EXPECT_EQ(script.substr(0, script.find("KX.nv.ts")), "if( !KX ) KX = {}; if( !KX.nv ) KX.nv = {};\r\n");
  // The apostrophe in the name is escaped because the script puts it in a single-quoted string.
  // The range text is in local time with the zone identifier behind it, while utc holds the start
  // as a plain timestamp and dist the length in seconds.
  EXPECT_NE(script.find("KX.nv.ts = [ { n: 'y\\'day', range: '2024/03/14,00:00:00;2024/03/15,00:00:00;tz:" + id +
                        "', dist: 86400, utc: 1710385200 },"),
            std::string::npos)
      << script;
  // One day back through move and direction gives the same range as y'day; the hint is appended
  // after the zone.
  EXPECT_NE(script.find("2024/03/14,00:00:00;2024/03/15,00:00:00;tz:" + id + ";uihint:3', dist: 86400"),
            std::string::npos)
      << script;
  EXPECT_EQ(script.find("y\\'day", script.find("y\\'day") + 1), std::string::npos);  // only the first
  EXPECT_EQ(script.substr(script.size() - 5), " ];\r\n");
  // From 'weeks' to the end of the script uihint occurs exactly once, so a span without a hint
  // there gets no empty entry.
  EXPECT_EQ(script.find("uihint", script.find("'weeks'")), script.rfind("uihint"));

  // An unknown zone gives the machine's zone, whose identifier the range text carries.
  parsed u("<template><timespans><a><subid>u</subid><tz>12345</tz></a></timespans></template>", 1710508800,
           report_output_web);
  int local = -1;
  tz_detect_local(local);
  ASSERT_EQ(u.job.timespans.size(), 1u);
  EXPECT_EQ(u.job.default_timespan->zone, local);
  EXPECT_NE(u.job.script.to_string().find(";tz:" + std::to_string(static_cast<int32_t>(tz_zone_table[local].id)) + "'"),
            std::string::npos);
}

TEST(ReportData, SummariesAndDerivedCells) {
  metric_grid g(1000, 1, 2);
  g.row(0)[1] = {0.75, 600, 0x10001};
  g.row(0)[2] = {1.0, 1800, 0x10001};
  kx8_rpt_data_proxy_straight avail(data_request_key{});
  avail.add_grid(9, &g);
  // Cell 0 of a row is the summary and the buckets start at cell 1. compute() weights each bucket
  // by its count: (0.75 * 600 + 1.0 * 1800) / 2400 = 0.9375.
  avail.compute();
  EXPECT_DOUBLE_EQ(g.row(0)[0].value, 0.9375);
  EXPECT_EQ(g.row(0)[0].count, 2400u);
  // The summary carries no metric number, although both buckets have one.
  EXPECT_EQ(g.row(0)[0].metric, 0u);
  struct c {
    int op;
    grid_cell a, b;
    double value;
    uint32_t count;
  };
  const grid_cell summary{0.9375, 2400, 0};
  // Availability becomes seconds by its count: 0.9375 * 2400 = 2250 up and 150 down. A drive's
  // size is free space over free percent, 40960 / 0.20 = 204800, and used space is the rest; zero
  // percent gives 0 instead of a division by zero. In a sum, a side with count 0 adds nothing.
  // Operation 10 multiplies the sum by the mean count, 30 * (60 + 61) / 2.
  const c table[] = {
      {3, summary, {}, 2250, 2400},                  // uptime
      {6, summary, {}, 150, 2400},                   // downtime
      {11, summary, {}, 0.0625, 2400},               // unavailability
      {7, {40960, 60, 0}, {20, 60, 0}, 204800, 60},  // drive size: 40 GB free at 20 %
      {8, {40960, 60, 0}, {20, 60, 0}, 163840, 60},  // drive used
      {7, {40960, 60, 0}, {150, 60, 0}, 40960, 60},  // above 100 % counts as 100
      {7, {40960, 60, 0}, {0, 60, 0}, 0, 60},
      {1, {100, 60, 0}, {50, 60, 0}, 150, 60},       // traffic in and out: equal counts add
      {1, {100, 0, 0}, {50, 60, 0}, 50, 60},
      {1, {100, 60, 0}, {50, 0, 0}, 100, 60},
      {2, {30, 60, 0}, {}, 70, 60},
      {10, {10, 60, 0}, {20, 61, 0}, 30 * 60.5, 60},
  };
  for (const c& t : table) {
    const grid_cell r = derive_grid_cell(t.op, t.a, t.b);
    EXPECT_NEAR(r.value, t.value, 1e-9) << t.op;
    EXPECT_EQ(r.count, t.count) << t.op;
  }
  metric_grid empty(1000, 1, 3);
  kx8_rpt_data_proxy_straight none(data_request_key{});
  none.add_grid(1, &empty);
  // With no counted bucket the weighted mean would be 0 / 0; the summary must stay 0 with count 0,
  // not become NaN.
  none.compute();
  EXPECT_EQ(empty.row(0)[0].count, 0u);
  EXPECT_EQ(empty.row(0)[0].value, 0.0);
  // The name sits in the last row of the table, so this covers both a search in capitals and one
  // that runs to the end. A row added after it changes the expected index.
  EXPECT_EQ(dataspec_find("ADOCONT"), dataspec_row_count - 1);
  EXPECT_EQ(dataspec_find("nosuch"), -1);
}

TEST(ReportData, RequestsShareEntriesAndSizeTheirGrids) {
  report_data_context ctx;
  metric_grid* a = request_metric_grid(ctx, 0x10001, 5, 0, 0, 0, 3601, 3600, 0, 0, -1);
  ASSERT_TRUE(a);
  // 3601 seconds in buckets of 3600 need a second bucket for the last second.
  EXPECT_EQ(a->buckets, 2u);
  // 0x1ffff and 0x10001 agree in their upper 16 bits and differ only in the lower ones, so they
  // share one grid.
  EXPECT_EQ(request_metric_grid(ctx, 0x1ffff, 5, 0, 0, 0, 3601, 3600, 0, 0, -1), a);  // by metric number
  EXPECT_NE(request_metric_grid(ctx, 0x10001, 5, 0, 1, 0, 3601, 3600, 0, 0, -1), a);  // another filter
  EXPECT_EQ(request_metric_grid(ctx, 0x10001, 5, 0, 0, 0, 100, 3600, 0, 0, -1)->buckets, 1u);
  // A bucket length of zero and, on the next line, a range that ends where it starts are refused
  // with null.
  EXPECT_FALSE(request_metric_grid(ctx, 0x10001, 5, 0, 0, 0, 100, 0, 0, 0, -1));
  EXPECT_FALSE(request_metric_grid(ctx, 0x10001, 5, 0, 0, 100, 100, 60, 0, 0, -1));
  EXPECT_EQ(ctx.earliest, 0u);
  EXPECT_EQ(ctx.latest, 3601u);

  // An aggregate past a grid made smaller than its range has no cell and is dropped.
  metric_grid* small = request_metric_grid(ctx, 0x10001, 6, 0, 0, 0, 7200, 600, 0, 2, 0);
  ASSERT_TRUE(small);
  // 7200 / 600 would give twelve buckets; the count of 2 passed in the request wins, so most of
  // the range has no cell.
  EXPECT_EQ(small->buckets, 2u);
  kx8_rpt_gd2_entry& e = *ctx.entries[6].front();
  e.begin_pass();  // as the read pass does before it hands buckets in
  // Start 600 falls in bucket 1, which is cell 2 behind the summary. Starts 3000 and 7200 would be
  // buckets 5 and 12 and must not be written past the row.
  e.receive(nullptr, 0, 0, stats_aggregate{1.0, 600, 600, 0x10001, 0});
  e.receive(nullptr, 0, 0, stats_aggregate{1.0, 600, 3000, 0x10001, 0});
  e.receive(nullptr, 0, 0, stats_aggregate{1.0, 600, 7200, 0x10001, 0});
  // This aggregate and the next start at 0 and would land in cell 1. The first has another
  // instance and the second another metric number, so cell 1 must stay empty.
  e.receive(nullptr, 0, 1, stats_aggregate{1.0, 600, 0, 0x10001, 0});
  e.receive(nullptr, 0, 0, stats_aggregate{1.0, 600, 0, 0x20b03, 0});
  EXPECT_EQ(small->row(0)[1].count, 0u);
  EXPECT_EQ(small->row(0)[2].count, 600u);
}

TEST(ReportData, ValueScaling) {
  struct c {
    const char* kind;
    bool flag;
    std::vector<grid_cell> cells;
    std::vector<double> values;
    const char* unit;
    double largest;
  };
  // One unit serves a whole series and follows its largest value: 10001 ms turns the 5 beside it
  // into 0.005 s, while 10000 still stays in ms. Rates that are too small move to a longer period,
  // 0.01 per second becoming 36 per hour. Bits use decimal steps, 2000000 * 8 / 1000000 = 16, and
  // bytes binary ones. A cell with count 0 is written as 0 whatever value it holds, and
  // percentages report 100 as the largest so that the scale is fixed.
  const c table[] = {
      {"rtt", false, {{10000, 1}, {5, 1}}, {10000, 5}, "ms", 10000},
      {"rtt", false, {{10001, 1}, {5, 1}}, {10.001, 0.005}, "s", 10.001},
      {"memavail", false, {{10239, 1}}, {10239}, "MB", 10239},
      {"memavail", false, {{10240, 1}}, {10}, "GB", 10},
      {"bw_in", true, {{2000000, 1}}, {16}, " mb/s", 16},
      {"bw_in", false, {{2000000, 1}}, {2000000 / 1048576.0}, " MB/s", 2000000 / 1048576.0},
      {"bw_in_agg", false, {{10240, 1}}, {10}, "KB", 10},
      {"bw_in_agg", false, {{10239, 1}}, {10239}, nullptr, 10239},
      {"snmp_delta", false, {{0.5, 1}}, {30}, "/m", 30},
      {"snmp_delta", false, {{0.01, 1}}, {36}, "/h", 36},
      {"rtt", false, {{7, 0}, {9, 0}}, {0, 0}, "ms", 0},
      {"bw_in", false, {{7, 0}}, {0}, " KB/s", 0},
      {"cpuload", false, {{7, 0}}, {0}, "%", 100},
      {"avail", false, {{0.5, 60}, {1, 0}}, {50, 0}, "%", 100},
      {"uptime", false, {{30, 60}}, {50}, "%", 100},
      {"temp", false, {{20, 60}}, {20}, " \xC2\xB0" "C", 20},
      {"temp", true, {{20, 60}, {5, 0}}, {68, 0}, " \xC2\xB0" "F", 0},
      {"xfer_speed", true, {{100, 60}}, {819.2}, " kb/s", 819.2},
      {"driveavail", false, {{2048, 60}}, {2}, "GB", 2},
  };
  report_job job;
  for (const c& t : table) {
    report_dataspec dataspec;
    ASSERT_TRUE(dataspec.init(&job, "s", t.kind, 0));
    dataspec.unit_flag = t.flag;
    std::vector<double> out(t.cells.size());
    // The start values are ones no row expects, so an output that scale_values leaves unwritten
    // fails the checks. That also tells a unit set to null, meaning no unit, from one never set.
    const char* unit = "unset";
    double largest = -1;
    scale_values(&dataspec, out.data(), t.cells.data(), t.cells.size(), unit, largest);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], t.values[i], 1e-9) << t.kind << " " << i;
    if (t.unit) {
      EXPECT_STREQ(unit, t.unit) << t.kind;
    } else {
      EXPECT_EQ(unit, nullptr) << t.kind;
    }
    EXPECT_NEAR(largest, t.largest, 1e-9) << t.kind;
  }
  report_dataspec up;
  ASSERT_TRUE(up.init(&job, "u", "uptime", 0));
  double v = 0, largest = 0;
  const char* unit = nullptr;
  // A single uptime value stays in seconds. In a series the same cell would be divided by its
  // count and shown as a percentage, as the uptime row above shows with 30 / 60.
  EXPECT_TRUE(scale_single_value(&up, v, grid_cell{3600, 4000, 0}, unit, largest));
  EXPECT_EQ(v, 3600);
  EXPECT_STREQ(unit, "s");
}

TEST(TitleTemplate, VariablesLiteralsAndTimes) {
  report_data_context ctx;
  report_selection sel;
  sel.ids = {21};
  sel.counts[3] = 1;
  const uint32_t now = 1710508800;  // 2024-03-15 13:20 UTC
  // The variable name matches in either letter case, so both uses point to property 0. Each use
  // still records a request of its own, hence one property and two requests.
  compiled_title a = compile_title_template(ctx, "%MonitorName% and %monitorname%", now, nullptr, &sel);
  ASSERT_EQ(a.segments.size(), 4u);  // the last one: the empty literal after the variable
  EXPECT_EQ(a.segments[0].property, 0);
  EXPECT_EQ(a.segments[2].property, 0);
  EXPECT_EQ(a.segments[3].property, -1);
  EXPECT_EQ(a.segments[3].length, 0u);
  EXPECT_EQ(ctx.properties.size(), 1u);
  EXPECT_EQ(ctx.property_requests.size(), 2u);

  // The bracket holds the path of the property to fetch. Without it, %monitor% is not a variable
  // and stays in the title as text, so only two properties are added.
  compiled_title x = compile_title_template(ctx, "%monitor[nv/instance/desc]%|%monitor%|%devicetag[site]%", now,
                                            nullptr, &sel);
  ASSERT_EQ(ctx.properties.size(), 3u);
  EXPECT_EQ(ctx.properties[1].path, "nv/instance/desc");
  EXPECT_EQ(ctx.properties[1].source, "x");
  EXPECT_EQ(ctx.properties[2].source, "t");
  // Nothing has been read yet, so the variables come out empty and the literal text remains.
  EXPECT_EQ(render_title_template(ctx, &x, 0, 0, nullptr), "|%monitor%|");

  // The cells of a row follow the order of ctx.properties, across both titles: the name, then the
  // path, then the tag. A property registered later needs a further cell.
  ASSERT_TRUE(read_properties(ctx, "<set><r n=\"21\"><c>web 1</c><c>eth0</c><c>hall</c></r></set>"));
  EXPECT_EQ(render_title_template(ctx, &a, 21, 0, nullptr), "web 1 and web 1");
  EXPECT_EQ(render_title_template(ctx, &x, 21, 0, nullptr), "eth0|%monitor%|hall");

  struct c {
    const char* text;
    const char* shown;
  };
  const int zone = fixed_zone();
  report_timespan day{"d", 1710385200, 1710385200 + 86400, zone, -1};
  // The end of a span is exclusive, so rangestop shows its last second, 23:59:59, and not the next
  // midnight. Times use the span's zone, which turns the now time of 13:20 UTC into 10:20:00. The
  // date variable ignores its bracket.
  const c table[] = {
      {"100%% up", "100% up"},
      {"a %nosuch% b %name%", "a %nosuch%"},
      {"open %name", "open %name"},
      {"%version%", "11.2.0"},
      {"%rangestop[HH:mm:ss]%", "23:59:59"},
      {"%rangestart[yyyy-MM-dd HH:mm]%", "2024-03-14 00:00"},
      {"%date[HH]%", "24-03-15"},
      {"%time%", "10:20:00"},
      // A stored cell's 12-hour patterns are written on the report's one 24-hour clock.
      {"%rangestart[F]% - %rangestop[F]%", "Thursday, March 14, 2024 00:00:00 - Thursday, March 14, 2024 23:59:59"},
      {"%rangestart[dddd, dd MMMM yyyy h tt]%", "Thursday, 14 March 2024 00:00"},
      {"%rangestop[h:mm tt]%|%rangestop[T]%|%rangestop[G]%", "23:59|23:59:59|3/14/2024 23:59:59"},
      {"%rangestop['at' h 'tt']%", "at 23:00 tt"},
  };
  for (const c& t : table) {
    compiled_title title = compile_title_template(ctx, t.text, now, &day, &sel);
    EXPECT_EQ(render_title_template(ctx, &title, 21, 0, nullptr), t.shown) << t.text;
  }
  // Without a time span: the report's now time in the machine's zone.
  int local = -1;
  tz_detect_local(local);
  tz_calendar cal;
  ASSERT_TRUE(tz_select(cal, local));
  // The machine's zone is not known in advance, so the expected text is formatted with the same
  // calendar instead of being written out.
  compiled_title none = compile_title_template(ctx, "%rangestart%/%date[x]%", now, nullptr, &sel);
  EXPECT_EQ(render_title_template(ctx, &none, 21, 0, nullptr),
            tz_format_string(cal, now, report_time_pattern) + "/" + tz_format_string(cal, now, "yy-MM-dd"));
  EXPECT_EQ(render_title_template(ctx, nullptr, 21, 0, nullptr), "");

  // Times and durations: the answer's decimal seconds.
  compiled_title formats = compile_title_template(ctx, "%monitorcoverage%|%monitorlastrun%", now, nullptr, &sel);
  // Both variables are new to the context, so their properties are the last two, coverage before
  // last run. The check of the path guards this assumption.
  const size_t coverage = ctx.properties.size() - 2;
  ASSERT_EQ(ctx.properties[coverage].path, "mon.avail.len");
  std::string answer = "<set><r n=\"21\">";
  // The answer needs a cell for each property registered so far; the earlier ones are left empty
  // to keep the two values in their places.
  for (size_t i = 0; i < ctx.properties.size(); ++i)
    answer += i == coverage ? "<c>3661</c>" : i == coverage + 1 ? "<c>1710508800</c>" : "<c></c>";
  ASSERT_TRUE(read_properties(ctx, answer + "</r></set>"));
  EXPECT_EQ(render_title_template(ctx, &formats, 21, 0, &cal), "1 h 1 min 1 s|" + tz_format_string(cal, now, report_time_pattern));
  // Without a calendar a point in time cannot be shown and is left empty. The duration needs no
  // zone: 3661 is 3600 + 60 + 1 either way.
  EXPECT_EQ(render_title_template(ctx, &formats, 21, 0, nullptr), "1 h 1 min 1 s|");
}
