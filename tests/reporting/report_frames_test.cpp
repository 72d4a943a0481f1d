// Every time frame a report can have, written by each path that writes one and resolved by the
// reporting service, covers what it names at every hour of the day, at the ends of months and years
// and on the days the clocks change, in four zones, as report_frames_test.py computes it with
// Python's zoneinfo. The writers read a fake clock, so the test does not depend on the time of day.
// The writers of "now" (the alert mail's report, the dashboard's charts) are checked in both passes
// of a repeated hour and with their request finished and drawn seconds later, past midnight.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/timezone.h"
#include "base/timezone_reference.h"
#include "base/timezone_table.h"
#include "base/xml.h"
#include "config/report_layout/time_spans.h"
#include "config/report_template_defaults.h"
#include "config/report_timeframe.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"
#include "reporting/data/report_definition.h"
#include "service/alert_actions/alert_mail.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/dashboard/dashboard_stat_items.h"

namespace {

std::atomic<uint32_t> writer_now{0};
uint32_t writer_clock() { return writer_now.load(); }

// The zones by the label the reference prints, the zoneinfo name it computes in, the row of the
// built-in table that keeps the same offsets.
struct zone_row {
  const char* label;
  const char* zoneinfo;
  const char* row;
};
const zone_row k_zones[] = {
    {"UTC", "UTC", "Atlantic/Reykjavik"},
    {"Berlin", "Europe/Berlin", "Europe/Berlin"},
    {"NewYork", "America/New_York", "America/New_York"},
    {"Kolkata", "Asia/Kolkata", "Asia/Kolkata"},
};

int zone_index(const char* name) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (std::string(tz_zone_tz_names[i]) == name) return i;
  return -1;
}

struct expected {
  std::string frame, text;
  uint32_t start = 0, end = 0;
};

struct moment {
  std::string zone, local;
  uint32_t t = 0, yesterday_end = 0;
  std::vector<expected> frames, at_yesterday_end;
};

std::vector<moment> reference() {
  std::vector<moment> out;
  kx_test::temp_folder dir;
  if (dir.path.empty()) return out;
  const std::string input = dir.path + "/zones.txt";
  FILE* in = std::fopen(input.c_str(), "w");
  if (!in) return out;
  for (const zone_row& z : k_zones) std::fprintf(in, "%s %s\n", z.label, z.zoneinfo);
  std::fclose(in);
  const std::string command =
      "/usr/bin/python3 " + kx_test::source_path("tests/reporting/report_frames_test.py") + " < " + input;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::string all;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) all.append(buffer, n);
  if (pclose(p) != 0) return {};
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "M") {
      moment m;
      f >> m.zone >> m.t >> m.local >> m.yesterday_end;
      out.push_back(m);
    } else if (!out.empty()) {
      expected e;
      f >> e.frame >> e.start >> e.end;
      if (kind == "F") {
        f >> e.text;
        out.back().frames.push_back(e);
      } else {
        out.back().at_yesterday_end.push_back(e);
      }
    }
  }
  return out;
}

std::string local_text(int zone, uint32_t t) {
  tz_calendar cal;
  return tz_select(cal, zone) ? tz_format_string(cal, t, "yyyy/MM/dd,HH:mm:ss") : std::to_string(t);
}

// The reporting service's range of a span, at `reference`; "" when it resolves as expected.
std::string check(const xml_obj* ts, uint32_t reference, int zone, const expected& want) {
  report_timespan span;
  if (!report_timespan_parse(span, ts, reference)) return "not resolved\n" + xml_to_string(ts, "ts", true, 0);
  if (span.start == want.start && span.end == want.end && span.zone == zone) return "";
  return "covers " + local_text(zone, span.start) + " to " + local_text(zone, span.end) + " instead of " +
         local_text(zone, want.start) + " to " + local_text(zone, want.end) + "\n" + xml_to_string(ts, "ts", true, 0);
}

// The quick report's span writer (web quick reports, the report template wizard, the automatic
// report mail of an alert, the defaults of a new installation): `tf` or `vs` as the selection has it.
xml_ptr quick_span(const std::string& tf, const std::string& vs, bool right, int n) {
  xml_ptr sel(xml_new());
  xml_set_value(sel.get(), "tf", tf.c_str());
  if (!vs.empty()) xml_set_value(sel.get(), "vs", vs.c_str());
  xml_ptr spans(xml_new());
  report_write_time_spans(sel.get(), spans.get(), right);
  xml_obj* ts = xml_find_child(spans.get(), "ts", unsigned(n));
  return xml_ptr(ts ? xml_clone(ts) : nullptr);
}

void set_zone(xml_obj* ts, int zone) {
  if (ts) xml_set_value(ts, "tz", std::to_string(int32_t(tz_zone_table[zone].id)).c_str());
}

// The named frames: "tf:<word>:<align>" span 1, "vs:<word>:<align>" span 2, "today" the built-in
// templates' span. Their trees do not depend on when they were written.
xml_ptr named_span(const std::string& frame, int zone) {
  xml_ptr ts;
  if (frame == "today") {
    xml_ptr tree(xml_parse("<template><systype>System</systype><syshandle>status</syshandle></template>"));
    if (!tree || !report_template_defaults(tree.get())) return nullptr;
    const xml_obj* t = xml_find_path(tree.get(), "timespans/ts", nullptr, nullptr, false);
    ts.reset(t ? xml_clone(t) : nullptr);
  } else {
    const size_t a = frame.find(':'), b = frame.rfind(':');
    const std::string word = frame.substr(a + 1, b - a - 1);
    const bool right = frame.substr(b + 1) == "right";
    ts = frame.compare(0, 3, "tf:") == 0 ? quick_span(word, "", right, 0) : quick_span("day", word, right, 1);
  }
  set_zone(ts.get(), zone);
  return ts;
}

// The paths that turn a typed expression into a span: the quick report's period and comparison,
// the report browser's edit form on a right-aligned span and on a calendar week's span (the clock
// as the anchor), and the dashboard's chart request (anchored at the moment itself).
struct expression_path {
  const char* name;
  xml_ptr (*make)(const std::string& text, uint32_t now);
};

xml_ptr edited(const char* tf, bool right, const std::string& text) {
  xml_ptr ts = quick_span(tf, "", right, 0);
  uint32_t anchor = 0;
  if (!ts || !rpt_timeframe_set_from_text(ts.get(), text.c_str(), anchor)) return nullptr;
  return ts;
}

const expression_path k_paths[] = {
    {"quick report period", [](const std::string& text, uint32_t) { return quick_span(text, "", true, 0); }},
    {"quick report comparison", [](const std::string& text, uint32_t) { return quick_span("hour", text, false, 1); }},
    {"edited right-aligned span", [](const std::string& text, uint32_t) { return edited("day", true, text); }},
    {"edited calendar week", [](const std::string& text, uint32_t) { return edited("week", false, text); }},
    {"dashboard chart",
     [](const std::string& text, uint32_t now) {
       xml_ptr ts(xml_parse("<ts><subid>1</subid></ts>"));
       uint32_t anchor = now;
       return rpt_timeframe_set_from_text(ts.get(), text.c_str(), anchor) ? std::move(ts) : nullptr;
     }},
};

// The writers that write their own "now" as local text and send a request the reporting service
// draws later. Each writes at `now`; what it does after (the span writer, the request's end) reads
// the clock `lag` seconds on, and the service draws another few seconds after that. The texts name
// the zone they were written in, as the machine's zone would be read back.
constexpr uint32_t k_lag = 45;

struct drawn {
  xml_ptr request;
  const xml_obj* ts = nullptr;
  uint32_t reference = 0;
};

struct now_writer {
  const char* name;
  const char* frame;  // the expression row it must cover
  drawn (*write)(int zone, const std::string& id, uint32_t now);
};

std::atomic<uint32_t> dashboard_clock_now{0};
uint32_t dashboard_clock() { return dashboard_clock_now.load(); }

drawn drawn_at(xml_ptr request, unsigned span, uint32_t now) {
  drawn d;
  d.reference = report_template_reference_time(request.get(), now + k_lag + 5);
  d.ts = xml_find_child(xml_find_child(request.get(), "timespans"), "ts", span);
  d.request = std::move(request);
  return d;
}

drawn alert_mail(int zone, const std::string& id, uint32_t now, unsigned span) {
  xml_ptr layout = alert_report_layout(7, now, zone);
  for (const char* key : {"tf", "vs"})
    xml_set_value(layout.get(), key, (std::string(xml_get_text(layout.get(), key, "")) + ";tz:" + id).c_str());
  writer_now = now + k_lag;
  xml_ptr request(xml_new());
  xml_set_value(request.get(), "@utcref", std::to_string(now).c_str());
  alert_report_layout_builders().layout(layout.get(), request.get());
  return drawn_at(std::move(request), span, now);
}

const now_writer k_now_writers[] = {
    {"alert mail's hour", "x:hourbefore",
     [](int zone, const std::string& id, uint32_t now) { return alert_mail(zone, id, now, 0); }},
    {"alert mail's day before", "x:daybefore",
     [](int zone, const std::string& id, uint32_t now) { return alert_mail(zone, id, now, 1); }},
    {"dashboard's chart", "x:hourbefore",
     [](int zone, const std::string& id, uint32_t now) {
       dashboard_render_context ctx;
       ctx.cell_id = "3";
       dashboard_clock_now = now;
       const std::string span = performance_chart_span(ctx, zone) + ";tz:" + id;
       dashboard_clock_now = now + k_lag;
       dashboard_add_chart_cell(ctx, 7, span.c_str(), xml_ptr(xml_parse("<cell><type>graphone</type></cell>")));
       drawn d = drawn_at(dashboard_build_chart_request(ctx), 0, now);
       ctx.release();
       return d;
     }},
};

TEST(ReportFrames, EveryFrameCoversWhatItNamesAtEveryHourInEveryZone) {
  const std::vector<moment> moments = reference();
  ASSERT_FALSE(moments.empty()) << "the Python reference gave nothing";
  std::map<std::string, int> zones;
  for (const zone_row& z : k_zones) {
    zones[z.label] = zone_index(z.row);
    ASSERT_GE(zones[z.label], 0) << z.row;
  }
  rpt_timeframe_set_clock(writer_clock);
  dashboard_set_clock(dashboard_clock);
  int failures = 0, checked = 0;
  auto report = [&](const std::string& what, const std::string& problem) {
    ++checked;
    if (problem.empty()) return;
    if (++failures <= 40) ADD_FAILURE() << what << ": " << problem;
  };
  for (const moment& m : moments) {
    const int zone = zones[m.zone];
    const std::string id = std::to_string(int32_t(tz_zone_table[zone].id));
    writer_now = m.t;
    for (const expected& e : m.frames) {
      const std::string at = m.zone + " " + m.local + " " + e.frame;
      if (e.text == "-") {
        xml_ptr ts = named_span(e.frame, zone);
        if (!ts) report(at, "no span written");
        else report(at, check(ts.get(), m.t, zone, e));
        continue;
      }
      const std::string text = e.text + ";tz:" + id;
      for (const expression_path& p : k_paths) {
        xml_ptr ts = p.make(text, m.t);
        const std::string what = at + " by the " + p.name + " from \"" + text + "\"";
        if (!ts) report(what, "not understood");
        else report(what, check(ts.get(), m.t, zone, e));
      }
    }
    for (const now_writer& w : k_now_writers) {
      const std::string what = m.zone + " " + m.local + " by the " + w.name;
      const expected* want = nullptr;
      for (const expected& e : m.frames)
        if (e.frame == w.frame) want = &e;
      if (!want) {
        report(what, std::string("no reference row ") + w.frame);
        continue;
      }
      const drawn d = w.write(zone, id, m.t);
      if (!d.ts) report(what, "no span written");
      else report(what, check(d.ts, d.reference, zone, *want));
    }
    writer_now = m.t;
    // A published or mailed report "as yesterday" is drawn at the last second of the previous day.
    const uint32_t y = tz_end_of_previous_day(id.c_str(), m.t);
    report(m.zone + " " + m.local + " as yesterday",
           y == m.yesterday_end ? "" : "drawn at " + local_text(zone, y) + " instead of " + local_text(zone, m.yesterday_end));
    for (const expected& e : m.at_yesterday_end) {
      xml_ptr ts = named_span(e.frame, zone);
      const std::string at = m.zone + " " + m.local + " as yesterday " + e.frame;
      if (!ts) report(at, "no span written");
      else report(at, check(ts.get(), y, zone, e));
    }
  }
  rpt_timeframe_set_clock(nullptr);
  dashboard_set_clock(nullptr);
  EXPECT_EQ(failures, 0) << failures << " of " << checked << " frames cover the wrong time";
  EXPECT_GT(checked, 5000);
}

}  // namespace
