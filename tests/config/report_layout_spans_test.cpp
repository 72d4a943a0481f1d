// Every time span a quick report writes, read back by the report range reader at a set time in three
// zones (two of them just after a daylight-saving change), against what the span's name says as
// Python's zoneinfo computes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/report_range.h"
#include "base/timezone_table.h"
#include "base/xml.h"
#include "config/report_layout/layout_from_selection.h"
#include "config/report_layout/statistic_kinds.h"
#include "harness/temp_folder.h"
#include "report_layout_fixture.h"

namespace {

using kx_test::report_layout_fixture;

struct zone_case {
  const char* name;
  uint32_t now;  // UTC seconds
};

// Kolkata has no daylight saving; New York changed on 2026-03-08, Berlin on 2026-10-25.
const zone_case k_zones[] = {
    {"Asia/Kolkata", 1781003537},     // 2026-06-09 16:42:17 local
    {"America/New_York", 1773084620},  // 2026-03-09 15:30:20 EDT
    {"Europe/Berlin", 1792915811},     // 2026-10-25 09:10:11 CET, six hours after the change
};

struct expected_span {
  std::string unit;  // hour, day, week, month
  int count;
  bool right;
};

expected_span of_tf(const std::string& tf, bool right) {
  if (tf == "hour" || tf == "week" || tf == "month") return {tf, 1, right};
  return {"day", 1, right};
}

expected_span of_vs(const std::string& vs, bool right) {
  if (vs == "3month") return {"month", 3, right};
  return {vs, 1, right};
}

// Start and end per line "zone now unit count right": right-aligned spans end at the current minute
// and reach back `count` units; calendar spans are the current unit and the count-1 before it.
// Days, weeks and months step in local wall-clock time; weeks begin on Sunday.
const char* const k_python = R"(
import sys, datetime as d
from zoneinfo import ZoneInfo
def step(t, z, unit, n):
    if unit == 'hour':
        return d.datetime.fromtimestamp(t.timestamp() + 3600 * n, z)
    w = t.replace(tzinfo=None)
    if unit == 'day':
        w += d.timedelta(days=n)
    elif unit == 'week':
        w += d.timedelta(days=7 * n)
    else:
        m = w.month - 1 + n
        w = w.replace(year=w.year + m // 12, month=m % 12 + 1)
    return w.replace(tzinfo=z)
for line in sys.stdin:
    zone, now, unit, count, right = line.split()
    z = ZoneInfo(zone); now = int(now); count = int(count)
    if right == '1':
        end = d.datetime.fromtimestamp(now - now % 60, z)
        start = step(end, z, unit, -count)
    else:
        t = d.datetime.fromtimestamp(now, z)
        if unit == 'hour':
            f = t.replace(minute=0, second=0)
        else:
            f = t.replace(hour=0, minute=0, second=0)
            if unit == 'week':
                f = step(f, z, 'day', -((f.weekday() + 1) % 7))
            elif unit == 'month':
                f = f.replace(day=1)
        start = step(f, z, unit, -(count - 1))
        end = step(start, z, unit, count)
    print(int(start.timestamp()), int(end.timestamp()))
)";

int zone_index(const char* name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::string(tz_zone_tz_names[i]) == name) return i;
  return -1;
}

struct LayoutSpans : report_layout_fixture {};

TEST_F(LayoutSpans, EachSpanCoversWhatItsNameSays) {
  struct row {
    std::string label;
    uint32_t start, end;
    std::string query;
  };
  std::vector<row> rows;
  for (const zone_case& z : k_zones) {
    const int index = zone_index(z.name);
    ASSERT_GE(index, 0) << z.name;
    const std::string zone_id = std::to_string(static_cast<int32_t>(tz_zone_table[index].id));
    for (const char* tf : {"hour", "day", "week", "month", "3month"})
      for (const char* vs : {"", "day", "week", "month", "3month"})
        for (const char* align : {"right", "left"}) {
          xml_ptr sel = selection(std::string("<monitors><item>1001</item></monitors><tf>") + tf + "</tf><vs>" + vs +
                                  "</vs><align>" + align + "</align>");
          xml_ptr report(xml_new());
          ASSERT_TRUE(report_layout_from_selection(sel.get(), report.get(), 0));
          const bool right = std::string(align) == "right";
          const expected_span want[2] = {of_tf(tf, right), of_vs(vs, right)};
          const xml_obj* spans = xml_find_child(report.get(), "timespans");
          ASSERT_EQ(xml_count_elements(spans, "ts"), *vs ? 2u : 1u);
          for (unsigned n = 0; n < xml_count_elements(spans, "ts"); ++n) {
            xml_obj* ts = xml_find_child(spans, "ts", n);
            xml_set_value(ts, "tz", zone_id.c_str());
            int zone = -1;
            uint32_t start = 0, end = 0;
            int32_t hint = 0;
            const std::string label = std::string(z.name) + " tf=" + tf + " vs=" + vs + " " + align + " ts" +
                                      std::to_string(n + 1) + " " + xml_get_text(ts, "name", "");
            ASSERT_TRUE(report_range_parse(z.now, ts, 0, zone, start, end, hint)) << label;
            EXPECT_EQ(zone, index) << label;
            std::ostringstream q;
            q << z.name << ' ' << z.now << ' ' << want[n].unit << ' ' << want[n].count << ' ' << (want[n].right ? 1 : 0);
            rows.push_back({label, start, end, q.str()});
          }
        }
  }

  kx_test::temp_folder dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string script = dir.path + "/spans.py", input = dir.path + "/in.txt";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(k_python, f);
    std::fclose(f);
    FILE* in = std::fopen(input.c_str(), "w");
    ASSERT_NE(in, nullptr);
    for (const row& r : rows) std::fprintf(in, "%s\n", r.query.c_str());
    std::fclose(in);
  }
  FILE* p = popen(("/usr/bin/python3 " + script + " < " + input).c_str(), "r");
  ASSERT_NE(p, nullptr);
  for (const row& r : rows) {
    long long start = 0, end = 0;
    ASSERT_EQ(std::fscanf(p, "%lld %lld", &start, &end), 2) << r.label;
    EXPECT_EQ(r.start, uint64_t(start)) << r.label;
    EXPECT_EQ(r.end, uint64_t(end)) << r.label;
  }
  EXPECT_EQ(pclose(p), 0);
}

}  // namespace
