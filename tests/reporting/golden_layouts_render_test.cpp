// The golden quick-report layouts (tests/config/data/report_layout) drawn by the real kxrptsrv: the
// stand-in monitoring service answers the layout fixture's records (a device with one monitor of
// each kind the layouts treat apart, a second device, a group with members and a dependency), the
// Python reference writes a hundred days of hourly tests for every monitor, and each layout goes
// out as "render.1". Every cell draws its block, the page passes html5lib, the charts open in
// Pillow, and the single-monitor tables of data source "49" show the monitor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "config/report_layout/time_spans.h"
#include "harness/program_installation.h"
#include "reporting/kxsrv_peer.h"
#include "reporting/page_reader.h"
#include "reporting/rptsrv_install.h"
#include "tests/reporting/report_site.h"
#include "harness/test_paths.h"

using nlohmann::json;
using namespace report_site;

namespace {

// The records of the layout fixture (tests/config/report_layout_fixture.h).
constexpr int64_t web01 = 100, db01 = 101, ops = 200;
constexpr int64_t ping = 1001, memory = 1002, bandwidth = 1003, temperature = 1004, drive_off = 1005, sql = 1006,
                  drive_db = 1007, ping_off = 1008, cpu = 1009, sending = 1010;

json record(const char* type, const char* type_name, const char* stats, const char* name, const char* device,
            const char* instance) {
  return {{"typeid", type},          {"type", type_name},        {"stats/enabled", stats},
          {"name", name},            {"mon.parent.name", device}, {"nv/instance/desc", instance},
          {"mon.addr.desc", device}, {"mon.addr.descshort", device}, {"mon.status.text", "OK"}};
}

// Values of other metrics in place of metric 8, constant per metric.
json values(std::initializer_list<std::pair<int, double>> list) {
  json out = json::array();
  for (const auto& [metric, v] : list) out.push_back({{"metric", metric}, {"scale", 0.1}, {"offset", v}});
  return out;
}

std::vector<monitor> fixture_monitors() {
  return {
      {ping, record("16", "ping", "true", "Ping web", "web01", ""), nullptr},
      {memory, record("35", "memory", "true", "Memory", "web01", "RAM"), values({{4, 40}, {3, 900}})},
      {bandwidth, record("37", "bandwidth", "true", "eth0", "web01", "eth0"), json::array()},
      {temperature, record("39", "temperature", "true", "Board", "web01", "Board"), values({{33, 30}})},
      {drive_off, record("200", "drive space", "false", "C:", "web01", "C:"), values({{25, 30}, {3, 5000}})},
      {sql, record("210", "sql server", "true", "SQL", "web01", ""), values({{53, 12}, {37, 40}})},
      {drive_db, record("200", "drive space", "true", "D:", "db01", "D:"), values({{25, 60}, {3, 90000}})},
      {ping_off, record("16", "ping", "false", "ping web", "web01", ""), nullptr},
      {cpu, record("36", "cpu", "true", "CPU", "web01", "CPU 0"), nullptr},
      // An interface whose traffic is all sent.
      {sending, record("37", "bandwidth", "true", "eth1", "web01", "eth1"), json::array(), 11},
  };
}

json fixture_layouts() {
  return {{std::to_string(web01), {{"m", {ping, memory, bandwidth, temperature, drive_off, sql, ping_off, cpu}}}},
          {std::to_string(db01), {{"m", {drive_db}}}},
          // Members that are dependencies too, so the dependency charts of every kind have monitors.
          {std::to_string(ops), {{"m", {temperature, drive_off, sql, ping_off}},
                                 {"d", {ping, memory, bandwidth, cpu, sending}},
                                 {"e", {drive_db}}}}};
}

// A golden layout as a render template: the machine's zone in its spans, the site's reference time,
// and for the first run's layouts the fixture's drive, CPU and memory monitors and its group.
std::string render_template(const std::string& name) {
  std::string text = kx_test::read_all(kx_test::source_path("tests/config/data/report_layout/") + name);
  auto replace_all = [&](const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replace_all("<tz>ZONE</tz>", "<tz>" + report_server_zone_text() + "</tz>");
  replace_all("MONITOR1", std::to_string(drive_db));
  replace_all("MONITOR2", std::to_string(cpu));
  replace_all("MONITOR3", std::to_string(memory));
  replace_all("DEVICE", std::to_string(ops));
  replace_all("TEMPLATE", "1");
  const size_t root = text.find("<report>");
  if (root != std::string::npos) text.replace(root, 8, "<report utcref=\"" + std::to_string(utcref) + "\">");
  return text;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(GoldenLayouts, EveryCellOfEveryGoldenLayoutRendersInTheReportingService) {
  // Hourly tests over the hundred days before the reference time: every span of the goldens, the
  // three months before a month included, holds statistics.
  const test_window window{utcref - 100 * 86400, 100 * 24, 3600};
  builtin_site site(fixture_monitors(), fixture_layouts(), {}, &window);
  const char* const goldens[] = {"single_ping.xml", "single_bandwidth_vs.xml", "many_week_vs.xml",
                                 "grp_month_vs3.xml", "firstrun_many.xml", "firstrun_grp.xml"};
  for (const char* golden : goldens) {
    SCOPED_TRACE(golden);
    const std::string tpl = render_template(golden);
    auto a = site.peer.wait_answer(site.peer.request("render.1", render_body(0, 9, "", tpl)), 200000);
    ASSERT_TRUE(a && a->first) << (a ? a->second : "no answer");
    kx_test::write_bytes(kx_test::binary_path("test-artefacts/golden_") + golden + ".zip", a->second);
    kx_test::page_facts f = kx_test::read_with_python("zip", a->second);
    EXPECT_EQ(f["page.html5lib_errors.count"], "0") << f["page.html5lib_errors.0"];
    // One block per cell of the layout, in order.
    const size_t cells = count_of(tpl, "<cell>");
    std::string blocks;
    size_t drawn = 0;
    for (int i = 0; i < std::atoi(f["page.blocks.count"].c_str()); ++i) {
      const std::string b = f["page.blocks." + std::to_string(i)];
      if (b == "img.#") continue;  // the page's own spacer
      blocks += b + " ";
      ++drawn;
    }
    EXPECT_EQ(drawn, cells) << blocks;
    // Every picture opens in Pillow.
    int pictures = 0;
    for (const auto& [key, value] : f)
      if (key.rfind("images.", 0) == 0) {
        ++pictures;
        EXPECT_EQ(value.rfind("PNG ", 0), 0u) << key << " " << value;
      }
    EXPECT_GT(pictures, 0);
    // The data and event tables of a single-monitor layout (data source "49") name its monitor.
    if (std::string(golden).rfind("single_", 0) == 0) {
      const std::string monitor = golden == std::string("single_ping.xml") ? "Ping web on web01" : "eth0 on web01";
      int tables = 0;
      for (int i = 0; i < std::atoi(f["page.by_class.title.count"].c_str()); ++i) {
        const std::string title = f["page.by_class.title." + std::to_string(i)];
        if (title.find("Data Table ::") == std::string::npos && title.find("Event Table ::") == std::string::npos) continue;
        ++tables;
        EXPECT_NE(title.find(monitor), std::string::npos) << title;
      }
      EXPECT_GE(tables, 2);
    }
  }
}
