// The raw test points of short charts, evaluated as page script by nodejs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/memq.h"
#include "chart_support.h"
#include "config/result_text.h"
#include "platform/errors.h"
#include "reporting/charts/raw_points.h"

namespace {

using namespace kxchart;

constexpr uint32_t kS = 1781064000u;

// Evaluates the script in nodejs and prints JSON of KX.nv.
std::string node_eval(const std::string& script) {
  const std::string js = kxtest::chart_temp_dir() + "/raw_points.js";
  const std::string body = kxtest::chart_temp_dir() + "/raw_points_body.js";
  FILE* f = std::fopen(body.c_str(), "wb");
  std::fwrite(script.data(), 1, script.size(), f);
  std::fclose(f);
  f = std::fopen(js.c_str(), "w");
  std::fprintf(f,
               "const KX = {};\neval(require('fs').readFileSync('%s', 'utf8'));\n"
               "console.log(JSON.stringify(KX.nv));\n",
               body.c_str());
  std::fclose(f);
  return kx_test::run_capture({"/usr/bin/node", js});
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

TEST(ChartRawPoints, LongTimespansWriteNothing) {
  chart_timespan day{kS, kS + 86400, 0, "day"}, open{0, 0, 0, "now"};
  std::vector<raw_plot_area> areas = {{&day, 7}, {&open, 8}};  // the second keeps the day's range
  raw_points_collector c;
  EXPECT_FALSE(c.plan(kS + 90000, areas));
  MemQ q;
  c.write_script(q, areas);
  EXPECT_TRUE(q.empty());
}

TEST(ChartRawPoints, PointsGapsFailuresAndSharedLists) {
  chart_timespan hour{kS, kS + 3600, 0, "hour"}, day{kS, kS + 86400, 0, "day"};
  std::vector<raw_plot_area> areas = {{&hour, 7}, {&day, 8}, {&hour, 7}, {&hour, 9}};
  raw_points_collector c;
  ASSERT_TRUE(c.plan(kS + 3600, areas));
  EXPECT_EQ(c.range_start(), kS);
  EXPECT_EQ(c.range_end(), kS + 3600);
  EXPECT_FALSE(c.wants(8));
  // Monitor 7: a test, one 3 s after its window (stretches it), one 10 s after (leaves a gap),
  // then one out of order (closes the open point, starts none).
  c.test_result(7, kS + 10, 60, 15, 0, true);
  c.test_result(7, kS + 73, 60, -1, 2, false);
  c.metric_value(7, 3u << 16, 1.5);
  c.interval_value(7, 4u << 16, 100, 110, 25);
  c.failure(7, 11, true, 5);
  c.failure(7, 11, false, 0);
  c.test_result(7, kS + 143, 60, 20, 9, true);
  c.test_result(7, kS + 100, 60, 30, 0, true);
  c.metric_value(7, 3u << 16, 2);  // no open point: dropped
  c.test_result(8, kS + 10, 60, 15, 0, true);  // no qualifying plot area
  c.finish(kS + 3600);
  MemQ q;
  c.write_script(q, areas);
  const std::string script = q.to_string();
  ASSERT_EQ(script.rfind("if( !KX.nv ) KX.nv = {};\r\n", 0), 0u) << script;
  const std::string want =
      "{\"kxerrs\":{\"11\":" + json_string(monitor_result_text(11)) + "},\"oserrs\":{\"5\":" +
      json_string(platform::win32_error_message(5).substr(0, platform::win32_error_message(5).find_first_of("\r\n"))) +
      "},\"dp\":[{\"id\":\"7\",\"uord\":" + std::to_string(kS + 10) +
      ",\"pts\":[0,\"U;2:15;\",63,63,\"D;3:1.5000;D10V4:2.5000;P5:11;P:11;\",60,133,\"U;2:20;\",60]},"
      "{\"id\":\"9\",\"uord\":0,\"pts\":[]}]}\n";
  EXPECT_EQ(node_eval(script), want) << script;
  // Both plot areas of monitor 7 over the hour share the list and its indices.
  EXPECT_EQ(areas[0].dp_begin, 0);
  EXPECT_EQ(areas[0].dp_end, 3);
  EXPECT_EQ(areas[2].dp_begin, 0);
  EXPECT_EQ(areas[2].dp_end, 3);
  EXPECT_EQ(areas[1].dp_begin, 0);  // the day chart has none
  EXPECT_EQ(areas[3].dp_begin, -1);
  EXPECT_EQ(areas[3].dp_end, -1);
}

}  // namespace
