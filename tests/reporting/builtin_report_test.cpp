// The built-in report blocks in the real kxrptsrv: a stand-in monitoring service (kxsrv_peer.py)
// answers the device's layout, the monitors' properties (type ids, "stats/enabled", thresholds,
// names) and the system status section; the statistics are written by the Python reference
// (grid_reference.py). Numbers and bar widths are compared with Python's computation, pictures are
// read back with Pillow, pages with html5lib and in headless Chromium.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <strings.h>

#include <cmath>

#include "harness/page_kit.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_definition.h"
#include "reporting/render/report_status_cell.h"
#include "reporting/kxsrv_peer.h"
#include "reporting/page_reader.h"
#include "reporting/rptsrv_install.h"
#include "reporting/store/store_helpers.h"
#include "tests/reporting/report_site.h"
#include "tests/reporting/store_support.h"
#include "harness/test_paths.h"

using nlohmann::json;
using namespace report_site;

namespace {


json props(const char* type, const char* stats, const char* name, const char* parent, const char* desc,
           const char* addr = "") {
  return {{"typeid", type},     {"stats/enabled", stats},        {"name", name},
          {"mon.parent.name", parent}, {"nv/instance/desc", desc}, {"mon.addr.desc", addr},
          {"mon.addr.descshort", addr}};
}

const int64_t P1 = 0x0000000600000001, P2 = 0x0000000600000002, C1 = 0x0000000600000003, C2 = 0x0000000600000004,
              D1 = 0x0000000600000005, B1 = 0x0000000600000006, B2 = 0x0000000600000007, B3 = 0x0000000600000008,
              N1 = 0x0000000600000009;

std::vector<monitor> device_monitors() {
  return {
      {P1, props("16", "true", "Ping A", "Alpha", "", "10.0.0.1"), nullptr},
      {P2, props("16", "TRUE", "ping b", "beta", "", "10.0.0.2"), nullptr},
      {C1, props("36", "true", "cpu", "Alpha", "CPU 0"), nullptr},
      {C2, props("36", "false", "cpu off", "Alpha", "CPU 1"), nullptr},
      {D1, props("200", "false", "drive off", "Alpha", "D:"), json::array({{{"metric", 25}}, {{"metric", 3}}})},
      {B1, props("37", "true", "in", "Alpha", "eth0"), json::array(), 12},
      {B2, props("37", "true", "out", "Alpha", "eth1"), json::array(), 11},
      {B3, props("37", "true", "none", "beta", "eth2"), json::array(), 9},
      {N1, props("16", "true", "silent", "Gamma", "", "10.0.0.9"), nullptr, 12, false},
  };
}

json device_layouts() {
  return {{std::to_string(device), {{"m", {P1, P2, C1, C2, B1, B2, B3, N1}}}},
          {std::to_string(device_off), {{"m", {D1, C2}}}}};
}

std::string cell(const std::string& type, const std::string& items) {
  return "<c><type>" + type + "</type>" + items + "</c>";
}

const std::string device_cells =
    cell("bars", "<datasource>all</datasource><shownostat>1</shownostat>") +                      // cell1
    cell("builtin_d", "<datasource>dev</datasource><dataspec>cpu</dataspec>") +                   // cell2
    cell("builtin_d", "<datasource>off</datasource><dataspec>DriveSpace</dataspec>") +           // cell3
    cell("builtin_d", "<datasource>dev</datasource><dataspec>bw_in</dataspec><height>80</height>") +  // cell4
    cell("builtin_d", "<datasource>dev</datasource><dataspec>rtt-ping</dataspec>") +              // cell5
    cell("builtin_g", "<datasource>dev</datasource><dataspec>avail-ping</dataspec>") +            // cell6
    cell("builtin_g", "<datasource>dev</datasource><dataspec>downtime</dataspec>") +              // cell7
    cell("builtin_g", "<datasource>dev</datasource><dataspec>bw_in</dataspec>") +                 // cell8
    cell("builtin_g", "<datasource>dev</datasource><dataspec>mem</dataspec>");                    // cell9

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(BuiltinReport, DeviceAndGroupBlocksShowPythonsNumbersAndBars) {
  builtin_site site(device_monitors(), device_layouts());
  const std::string zip = site.render(0, device_cells);
  ASSERT_FALSE(zip.empty());
  kx_test::write_bytes(kx_test::artefacts() + "/builtin_device_report.zip", zip);
  kx_test::page_facts f = kx_test::read_with_python("zip", zip);
  EXPECT_EQ(f["page.html5lib_errors.count"], "0");
  const std::map<int64_t, std::string> names = {{P1, "Ping A"}, {P2, "ping b"}, {C1, "cpu"},   {C2, "cpu off"},
                                                {D1, "drive off"}, {B1, "in"},   {B2, "out"}, {B3, "none"},
                                                {N1, "silent"}};
  const std::map<int64_t, std::string> parents = {{P1, "Alpha"}, {P2, "beta"}, {N1, "Gamma"}};

  // Bars of availability over every monitor: Python's values in ascending order, widths against
  // the largest, the monitor without statistics last at 0.
  {
    struct want_row {
      int64_t id;
      double v;
      uint64_t c;
    };
    std::vector<want_row> want;
    double largest = 0;
    for (const auto& [id, name] : names) {
      const json s = site.summary(id, 0);
      want.push_back({id, s[0].get<double>(), s[1].get<uint64_t>()});
      if (want.back().c) largest = std::max(largest, want.back().v);
    }
    std::sort(want.begin(), want.end(), [&](const want_row& a, const want_row& b) {
      if ((a.c != 0) != (b.c != 0)) return a.c != 0;
      if (a.v != b.v) return a.v < b.v;
      if (a.c != b.c) return a.c < b.c;
      return strcasecmp(names.at(a.id).c_str(), names.at(b.id).c_str()) < 0;
    });
    auto rows = rows_of(f, "page.", "cell1");
    ASSERT_EQ(rows.size(), want.size() + 1);
    for (size_t i = 0; i < want.size(); ++i) {
      const auto& r = rows[i + 1];
      ASSERT_EQ(r.size(), 2u);
      EXPECT_EQ(r[0], names.at(want[i].id));
      EXPECT_EQ(r[1], fixed(want[i].v * 100, 4) + "%[w " + fixed(want[i].v / largest * 100, 2) + "%]") << r[0];
    }
    EXPECT_EQ(names.at(want.back().id), "silent");
    EXPECT_EQ(rows.back()[1], "0.0000%[w 0.00%]");
  }

  // Device, CPU: only the monitor with statistics on, its average from Python, with a chart.
  {
    auto rows = rows_of(f, "page.", "cell2");
    ASSERT_EQ(rows.size(), 2u);  // title row, one monitor
    const json s = site.summary(C1, 2);
    EXPECT_EQ(rows[1][0], "CPU 0Avg: " + fixed(s[0].get<double>(), 4) + "%, Wgt: " + duration(s[1]) + "[img graph]");
  }
  // Device whose monitors have statistics off.
  {
    auto rows = rows_of(f, "page.", "cell3");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "No Drive Space Monitors were found for this Device with statistics enabled.");
  }
  // Device, bandwidth: interfaces by label; receiving and only transmitting ones get a chart, the
  // silent one the no-traffic text.
  {
    auto rows = rows_of(f, "page.", "cell4");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][0].rfind("eth0In: ", 0), 0u) << rows[1][0];
    EXPECT_TRUE(contains(rows[1][0], "[img graph]")) << rows[1][0];
    EXPECT_EQ(rows[2][0].rfind("eth1In: 0.0000", 0), 0u) << rows[2][0];
    EXPECT_TRUE(contains(rows[2][0], "[img graph]")) << rows[2][0];
    EXPECT_EQ(rows[3][0], "eth2In: 0.0000 KB/s, Out: 0.0000 KB/s, Wgt: 0 sThis interface experienced no traffic for "
                          "the time selection.");
  }
  // Device, ping response times: by address; the monitor without statistics says so.
  {
    auto rows = rows_of(f, "page.", "cell5");
    ASSERT_EQ(rows.size(), 4u);
    int i = 1;
    for (int64_t id : {P1, P2}) {
      const json s = site.summary(id, 1);
      EXPECT_EQ(rows[size_t(i)][0], std::string("10.0.0.") + (id == P1 ? "1" : "2") + "Avg: " +
                                        fixed(s[0].get<double>(), 4) + "ms, Wgt: " + duration(s[1]) + "[img graph]");
      ++i;
    }
    EXPECT_EQ(rows[3][0], "10.0.0.9No Statistics were recorded during this time selection.");
  }
  // Group, ping availability: device names and addresses, bars at the value itself, ascending; the
  // monitor without statistics last with no data.
  {
    auto rows = rows_of(f, "page.", "cell6");
    ASSERT_EQ(rows.size(), 5u);  // chrome, header, three monitors
    EXPECT_EQ(rows[1], (std::vector<std::string>{"", "Device Name", "Address", "Availability"}));
    std::vector<int64_t> order = {P1, P2};
    std::sort(order.begin(), order.end(),
              [&](int64_t a, int64_t b) { return site.summary(a, 0)[0].get<double>() < site.summary(b, 0)[0].get<double>(); });
    for (size_t i = 0; i < 2; ++i) {
      const double v = site.summary(order[i], 0)[0].get<double>() * 100;
      EXPECT_EQ(rows[2 + i], (std::vector<std::string>{"[img ]", parents.at(order[i]),
                                                       order[i] == P1 ? "10.0.0.1" : "10.0.0.2",
                                                       fixed(v, 4) + "%[w " + fixed(v, 2) + "%]"}));
    }
    EXPECT_EQ(rows[4], (std::vector<std::string>{"[img ]", "Gamma", "10.0.0.9", "--"}));
  }
  // Group, downtime of every monitor with statistics on: durations, bars against the longest.
  {
    auto rows = rows_of(f, "page.", "cell7");
    std::vector<std::pair<double, int64_t>> want;
    double largest = 0;
    for (int64_t id : {P1, P2, C1, B1, B2, B3}) {
      const json s = site.summary(id, 0);
      const double down = (1 - s[0].get<double>()) * s[1].get<double>();
      want.emplace_back(down, id);
      largest = std::max(largest, down);
    }
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(rows.size(), want.size() + 3);
    for (size_t i = 0; i < want.size(); ++i) {
      const double d = want[i].first;
      const uint64_t secs = uint64_t(d) + (d - std::floor(d) >= 0.44445 ? 1 : 0);
      EXPECT_EQ(rows[2 + i][3], duration(secs) + "[w " + fixed(d / largest * 100, 2) + "%]") << names.at(want[i].second);
    }
    EXPECT_EQ(rows.back()[1], "Gamma");
    EXPECT_EQ(rows.back()[3], "--");
  }
  // Group, bandwidth: transmit and receive columns without bars, by device name and interface.
  {
    auto rows = rows_of(f, "page.", "cell8");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"", "Device Name", "Interface", "Transmit", "Receive"}));
    EXPECT_EQ(rows[2][1] + rows[2][2], "Alphaeth0");
    EXPECT_EQ(rows[3][1] + rows[3][2], "Alphaeth1");
    EXPECT_EQ(rows[4][1] + rows[4][2], "betaeth2");
    for (size_t i = 2; i < 5; ++i) {
      ASSERT_EQ(rows[i].size(), 5u);
      EXPECT_FALSE(contains(rows[i][3] + rows[i][4], "[w ")) << rows[i][3];
    }
    // The transmit statistic decides whether a row has data: eth0 only receives.
    EXPECT_EQ(rows[2][3] + rows[2][4], "----");
    EXPECT_NE(rows[3][3].rfind("0.0000", 0), 0u) << rows[3][3];
    EXPECT_EQ(rows[3][4], "0.0000 KB/s");
    EXPECT_EQ(rows[4][3] + rows[4][4], "----");
  }
  // Group without memory monitors.
  {
    auto rows = rows_of(f, "page.", "cell9");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][0], "No Memory Monitors were found for this Group with statistics enabled.");
  }
}

namespace {

json resource(const char* type, const char* name, const char* server, const char* inst, const char* unit = "",
              const char* upper = "", const char* lower = "", const char* stats = "true") {
  return {{"typeid", type},       {"stats/enabled", stats},  {"name", name},       {"mon.addr.descshort", server},
          {"nv/instance/desc", inst}, {"nv/thold/metric", unit}, {"nv/thold/avgmax", upper},
          {"nv/thold/avgmin", lower}};
}

// A constant value v of a metric for every test.
json constant(std::initializer_list<std::pair<int, double>> values) {
  json out = json::array();
  for (const auto& [metric, v] : values) out.push_back({{"metric", metric}, {"scale", 0}, {"offset", v}});
  return out;
}

std::vector<monitor> resource_monitors() {
  const int64_t base = 0x0000000700000000;
  return {
      {base + 1, resource("200", "C drive", "srvA", "C:"), constant({{25, 25}, {3, 9000}})},
      {base + 2, resource("200", "E drive", "srvA", "E:"), constant({{25, 10}, {3, 900}})},
      {base + 3, resource("35", "memory", "srvA", "RAM"), constant({{4, 40}, {3, 900}})},
      {base + 4, resource("36", "cpu", "b-srv", "CPU 0", "", "40"), constant({{8, 30}})},
      {base + 5, resource("38", "ups", "b-srv", "UPS"), constant({{10, 80}})},
      {base + 6, resource("39", "room", "b-srv", "Room"), constant({{33, 20}})},
      {base + 7, resource("40", "air", "b-srv", "Air", "", "15", "75"), constant({{34, 10}})},
      {base + 8, resource("37", "nic", "srvA", "eth0"), json::array()},
      {base + 9, resource("200", "F drive", "srvA", "F:", "", "", "", "false"), constant({{25, 50}, {3, 50}})},
  };
}

}  // namespace

// The icon cell names the picture each monitor's value and thresholds choose; a report for a file
// carries those pictures in its zip, and Pillow opens every one.
TEST(BuiltinReport, ResourceIconsNameTheirPicturesAndFileReportsCarryThem) {
  const auto ms = resource_monitors();
  builtin_site site(ms, json::object());
  const std::string cells = cell("icons", "<datasource>all</datasource><hidetitlebar>0</hidetitlebar><title>Res</title>") +
                            cell("icons", "<datasource>all</datasource><groupby>kind</groupby><want_37>false</want_37>"
                                          "<groupbreak>0</groupbreak>");
  const std::string zip = site.render(0, cells);
  ASSERT_FALSE(zip.empty());
  kx_test::page_facts f = kx_test::read_with_python("zip", zip);
  EXPECT_EQ(f["page.html5lib_errors.count"], "0");
  std::vector<std::string> imgs;
  // The page layout's own spacer is inline data.
  for (int i = 0; i < std::atoi(f["page.imgs.count"].c_str()); ++i)
    if (f["page.imgs." + std::to_string(i)].rfind("data:", 0) != 0) imgs.push_back(f["page.imgs." + std::to_string(i)]);
  // By server (b-srv before srvA), then kind, then instance; the disabled drive has none.
  const std::vector<std::string> by_server = {
      "/cfg/v8/gauge/gauge_38.png", "/cfg/v8/bat/bat_r_40.png", "/cfg/v8/gauge/gauge_22.png",
      "/cfg/v8/gauge/gauge_pre.png", "/cfg/v8/pie/pie_g_45.png", "/cfg/v8/pie/pie_r_54.png",
      "/cfg/v8/bar/bar_g_30.png"};
  const std::vector<std::string> by_kind = {
      "/cfg/v8/pie/pie_g_45.png", "/cfg/v8/pie/pie_r_54.png", "/cfg/v8/bar/bar_g_30.png", "/cfg/v8/gauge/gauge_38.png",
      "/cfg/v8/bat/bat_r_40.png", "/cfg/v8/gauge/gauge_22.png", "/cfg/v8/gauge/gauge_pre.png"};
  std::string listed;
  for (const auto& i : imgs) listed += i + " ";
  ASSERT_EQ(imgs.size(), by_server.size() + 1 + by_kind.size()) << listed;
  for (size_t i = 0; i < by_server.size(); ++i) EXPECT_EQ(imgs[i], by_server[i]) << i;
  EXPECT_EQ(imgs[by_server.size()].rfind("/cfg/v8/gauge/gauge_", 0), 0u);  // the interface, last of srvA
  for (size_t i = 0; i < by_kind.size(); ++i) EXPECT_EQ(imgs[by_server.size() + 1 + i], by_kind[i]) << i;
  // Headings and value texts.
  const std::string page = [&] {
    std::string all;
    for (int i = 0; i < std::atoi(f["page.by_class.ri-title.count"].c_str()); ++i)
      all += f["page.by_class.ri-title." + std::to_string(i)] + "|";
    return all;
  }();
  EXPECT_TRUE(contains(page, "b-srv Resources|srvA Resources|")) << page;
  std::string texts;
  for (int i = 0; i < std::atoi(f["page.by_class.ri-ico.count"].c_str()); ++i)
    texts += f["page.by_class.ri-ico." + std::to_string(i)] + "|";
  EXPECT_TRUE(contains(texts, "Free: 25.0% / 8.8GB")) << texts;
  EXPECT_TRUE(contains(texts, "Load: 30.0%")) << texts;
  EXPECT_TRUE(contains(texts, "Capacity: 80.0%")) << texts;
  EXPECT_TRUE(contains(texts, "Temperature: 20.0 \xc2\xb0" "C")) << texts;
  EXPECT_TRUE(contains(texts, "Humidity: 10.0%")) << texts;
  // Without group break (the second cell, by kind) each group's first picture carries its heading
  // line and the later ones an empty line, so pictures stay aligned: only the second drive here.
  std::vector<std::string> headers;
  for (int i = 0; i < std::atoi(f["page.by_class.ri-hdr.count"].c_str()); ++i)
    headers.push_back(f["page.by_class.ri-hdr." + std::to_string(i)]);
  EXPECT_EQ(headers, (std::vector<std::string>{"Drive / Mount Resources", "\xc2\xa0", "Memory Resources",
                                               "CPU Resources", "Battery Resources", "Temperature Resources",
                                               "Humidity Resources"}));

  // Written to disk: the page refers to the zip's own entries, each a picture Pillow reads.
  const std::string file = site.render(2, cells, "week_htm");
  ASSERT_FALSE(file.empty());
  kx_test::page_facts z = kx_test::read_with_python("zip", file);
  EXPECT_EQ(z["bad"], "");
  const int n = std::atoi(z["page.imgs.count"].c_str());
  ASSERT_EQ(n, int(imgs.size()) + 1);
  std::set<std::string> distinct;
  for (int i = 0; i < n; ++i) {
    const std::string src = z["page.imgs." + std::to_string(i)];
    if (src.rfind("data:", 0) == 0) continue;
    EXPECT_EQ(src.rfind("week_htm", 0), 0u) << src;
    EXPECT_EQ(z["images." + src].rfind("PNG ", 0), 0u) << src << " " << z["images." + src];
    distinct.insert(src);
  }
  // One entry per picture, whichever cell named it.
  EXPECT_EQ(distinct.size(), 8u);
}

// A report in Fahrenheit shows temperatures in degrees Fahrenheit, while the picture still compares
// the Celsius value with the monitor's thresholds read as Fahrenheit, also when the threshold unit
// says "C". A text wider than 284 pixels ends in "..." and keeps the whole text in its titles.
TEST(BuiltinReport, IconTextsInFahrenheitAndShortenedPastTheirWidth) {
  const int64_t base = 0x0000000a00000000;
  const std::string long_text = "Volume " + std::string(60, 'W') + " end";
  builtin_site site({{base + 1, resource("39", "room", "srv", "Room"), constant({{33, 20}})},
                     {base + 2, resource("39", "rack", "srv", long_text.c_str(), "C", "104", "50"), constant({{33, 20}})}},
                    json::object());
  std::string tpl = site.wrap(cell("icons", "<datasource>all</datasource>"));
  tpl.insert(tpl.find("<datasources>"), "<units><temp><metric>F</metric></temp></units>");
  auto a = site.peer.wait_answer(site.peer.request("render.1", render_body(0, 9, "/volatile/1/", tpl)), 200000);
  ASSERT_TRUE(a && a->first);
  kx_test::page_facts f = kx_test::read_with_python("zip", a->second);
  EXPECT_EQ(f["page.html5lib_errors.count"], "0");
  std::vector<std::string> imgs;
  for (int i = 0; i < std::atoi(f["page.imgs.count"].c_str()); ++i)
    if (f["page.imgs." + std::to_string(i)].rfind("data:", 0) != 0) imgs.push_back(f["page.imgs." + std::to_string(i)]);
  // 20 C between 0 and 45 C (the defaults, 32..113 F): level 22; between 10 and 40 C (50..104 F):
  // (20 - 10) / 30 x 50 = 16.7, level 17. Read as Celsius, 50..104 would have drawn "pre".
  EXPECT_EQ(imgs, (std::vector<std::string>{"/cfg/v8/gauge/gauge_22.png", "/cfg/v8/gauge/gauge_17.png"}));
  std::string texts;
  for (int i = 0; i < std::atoi(f["page.by_class.ri-ico.count"].c_str()); ++i)
    texts += f["page.by_class.ri-ico." + std::to_string(i)] + "|";
  EXPECT_EQ(texts.find("\xc2\xb0" "C"), std::string::npos) << texts;
  size_t fahrenheit = 0;
  for (size_t at = texts.find("Temperature: 68.0 \xc2\xb0" "F"); at != std::string::npos;
       at = texts.find("Temperature: 68.0 \xc2\xb0" "F", at + 1))
    ++fahrenheit;
  EXPECT_EQ(fahrenheit, 2u) << texts;
  // The long instance text only: shortened to a head of itself, the whole in both titles.
  ASSERT_EQ(f["page.abbrs.count"], "1");
  EXPECT_EQ(f["page.abbrs.0.0"], long_text);
  EXPECT_EQ(f["page.abbrs.0.1"], long_text);
  const std::string shown = f["page.abbrs.0.2"];
  ASSERT_GT(shown.size(), 3u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  EXPECT_LT(shown.size(), long_text.size());
  EXPECT_EQ(long_text.rfind(shown.substr(0, shown.size() - 3), 0), 0u) << shown;
  EXPECT_TRUE(contains(texts, "|Room")) << texts;
}

namespace {

const std::string status_html =
    "<div class=sys><img src=\"/cfg/v8/icon_led_green.png\" alt=ok><table><tr><td background='img/bg.gif'>load"
    "</td></tr></table><link rel=stylesheet href=css/sys.css><script src=\"js/sys.js\"></script>"
    "<META http-equiv=\"refresh\" content=\"30\"><!-- <img src=\"img/hidden.png\"> -->"
    "<img src=\"http://example.com/x.png\"><img src=\"../../etc/passwd\"></div>";
const std::string status_css = "div.sys { color: #123456; }";

}  // namespace

// The status section from "gethtml.1": a mail report carries its local pictures, style sheet and
// script as cid parts, a web report keeps their paths; comments, META and other hosts stay, and a
// path out of the web root is never packed.
TEST(BuiltinReport, SystemStatusSectionKeepsItsReferencesInWebAndMailReports) {
  builtin_site site({{0x0000000800000001, props("16", "true", "x", "y", ""), nullptr}}, json::object());
  for (const char* f : {"cfg/v8/icon_led_green.png", "img/bg.gif", "css/sys.css", "js/sys.js", "img/hidden.png"}) {
    std::filesystem::create_directories(std::filesystem::path(site.inst.dir + "/wwwroot/" + f).parent_path());
    kx_test::write_bytes(site.inst.dir + "/wwwroot/" + f, f);
  }
  site.peer.gethtml(status_html, status_css);
  const std::string cells = cell("header", "<title>Status</title>") + cell("builtin_s", "");
  const std::string web = site.render(0, cells);
  ASSERT_FALSE(web.empty());
  ASSERT_GE(site.peer.request_bodies("gethtml.1").size(), 1u);
  EXPECT_EQ(site.peer.request_bodies("gethtml.1").at(0), "<req><req>system.status</req></req>");
  kx_test::page_facts w = kx_test::read_with_python("zip", web);
  EXPECT_EQ(w["page.html5lib_errors.count"], "0");
  EXPECT_EQ(w["page.imgs.0"], "/cfg/v8/icon_led_green.png");
  EXPECT_EQ(w["page.imgs.1"], "http://example.com/x.png");
  EXPECT_TRUE(contains(w["page.style"], status_css)) << w["page.style"];
  EXPECT_EQ(w["names.count"], "2");  // page and script only: web pages leave files where they are

  const std::string mail = site.render(1, cells, "cid:");
  ASSERT_FALSE(mail.empty());
  kx_test::page_facts m = kx_test::read_with_python("mime", mail);
  EXPECT_EQ(m["defects.count"], "0");
  std::set<std::string> names;
  for (int j = 0; j < std::atoi(m["parts.count"].c_str()); ++j) names.insert(m["parts." + std::to_string(j) + ".name"]);
  // Every cid the page names is attached: the picture, the cell background, style sheet and script.
  const int cids = std::atoi(m["cids.count"].c_str());
  EXPECT_EQ(cids, 4);
  for (int i = 0; i < cids; ++i) {
    bool attached = false;
    for (int j = 0; j < std::atoi(m["parts.count"].c_str()); ++j)
      attached |= m["parts." + std::to_string(j) + ".cid"] == m["cids." + std::to_string(i)];
    EXPECT_TRUE(attached) << m["cids." + std::to_string(i)];
  }
  EXPECT_EQ(m["page.imgs.1"], "http://example.com/x.png");
  EXPECT_EQ(m["page.imgs.2"], "");  // the path out of the web root names no part
  EXPECT_EQ(mail.find("passwd"), std::string::npos);
  EXPECT_TRUE(contains(mail, "hidden.png")) << "the comment stays as written";
}

// Short and partial answers: the cell holds what arrived and nothing more.
TEST(BuiltinReport, SystemStatusAnswersThatSayLittleLeaveLittle) {
  builtin_site site({{0x0000000800000001, props("16", "true", "x", "y", ""), nullptr}}, json::object());
  const std::string cells = cell("builtin_s", "");
  struct c {
    std::string html, css;
    int64_t html_length;
    const char* body_has;  // "" : the page body holds nothing of the section
    bool style_has;
  } table[] = {
      {"", "", -1, "", false},
      {"<p id=part>abc</p>", "p.x { color: red; }", 1000, "<p id=part>abc</p>p.x { color: red; }", false},
      {"<p id=only>html</p>", "", -1, "<p id=only>html</p>", false},
      {"", "p.y { color: blue; }", -1, "", false},
  };
  for (const c& t : table) {
    SCOPED_TRACE(t.html + "|" + t.css);
    site.peer.gethtml(t.html, t.css, t.html_length);
    const std::string zip = site.render(0, cells);
    ASSERT_FALSE(zip.empty());
    kx_test::page_facts f = kx_test::read_with_python("zip", zip);
    EXPECT_EQ(f["page.style"].find("color: blue"), std::string::npos);
    EXPECT_EQ(f["page.style"].find("color: red"), std::string::npos);
    const std::string body = kx_test::read_with_python("zip", zip)["page.ids.only"] + f["page.ids.part"];
    if (*t.body_has) EXPECT_FALSE(body.empty());
    else EXPECT_TRUE(body.empty()) << body;
  }
}

// A monitoring service that never answers: the render completes, without the section, once the
// wait is over. The wait is 120 s unless set; this run sets 5 s.
TEST(BuiltinReport, AStatusSectionNeverAnsweredEndsTheRenderAfterTheWait) {
  EXPECT_EQ(system_status_wait_seconds(), system_status_wait_default);
  EXPECT_EQ(system_status_wait_default, 120u);

  // The program takes the test's environment.
  struct wait_setting {
    wait_setting() { ::setenv("KX_RPT_STATUS_WAIT_SECONDS", "5", 1); }
    ~wait_setting() { ::unsetenv("KX_RPT_STATUS_WAIT_SECONDS"); }
  } setting;
  builtin_site site({{0x0000000800000001, props("16", "true", "x", "y", ""), nullptr}}, json::object());
  site.peer.gethtml("<p id=late>x</p>", "", -1, true);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string zip = site.render(0, cell("builtin_s", ""));
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_FALSE(zip.empty());
  EXPECT_GE(waited, 5000);
  EXPECT_LE(waited, 90000);
  EXPECT_EQ(kx_test::read_with_python("zip", zip)["page.ids.late"], "");
  EXPECT_TRUE(site.inst.log_has("the system status section is waited for 5 s")) << site.inst.log();
}

namespace {

// Shows an unpacked web report in Chromium: the charts it decoded and how far each drawn bar is
// from the width its style asks for.
const std::string bars_browser = kx_test::chromium_path() + R"PY(
import chromium, sys, zipfile
package, folder, profile, shot = sys.argv[1:5]
zipfile.ZipFile(package).extractall(folder)
d = chromium.start(profile)
try:
    d.set_page_load_timeout(120)
    d.set_window_size(1024, 2400)
    d.get('file://' + folder + '/report.htm')
    charts = d.execute_script("return Array.from(document.querySelectorAll('img[alt=graph]'))"
                              ".map(function (i) { return i.naturalWidth; });")
    print('charts=%d decoded=%d' % (len(charts), len([w for w in charts if w > 0])))
    bars = d.execute_script("return Array.from(document.querySelectorAll('div.percbar > div')).map(function (b) {"
                            " return [parseFloat(b.style.width), b.getBoundingClientRect().width,"
                            " b.parentNode.getBoundingClientRect().width]; });")
    worst = max([abs(w / p * 100 - want) for want, w, p in bars] or [0])
    print('bars=%d worst=%.2f' % (len(bars), worst))
    d.save_screenshot(shot)
finally:
    d.quit()
)PY";

}  // namespace

TEST(BuiltinReport, ChromiumShowsTheDeviceAndGroupBlocksWithTheirBars) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium-driver and python3-selenium";
  builtin_site site(device_monitors(), device_layouts());
  const std::string zip = site.render(0, device_cells, "");
  ASSERT_FALSE(zip.empty());
  const std::string got =
      site.inst.show_in_browser(zip, bars_browser, kx_test::artefacts() + "/builtin_blocks.png");
  // CPU 1, bandwidth 2, ping 2 charts; bars of 9 monitors, 2 pings and 6 downtimes (the monitors without data have none).
  EXPECT_NE(got.find("charts=5 decoded=5\n"), std::string::npos) << got;
  const size_t at = got.find("bars=17 worst=");
  ASSERT_NE(at, std::string::npos) << got;
  EXPECT_LT(std::strtod(got.c_str() + at + 14, nullptr), 1.5) << got;
}

namespace {

// For each table named on the command line after the zip: per chart, its picture's left strip up to
// the plot area (the y axis and its labels) as a digest, "-" where the picture is missing.
const char* const axis_strips = R"PY(
import hashlib, io, re, sys, zipfile
from PIL import Image
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
page = next(n for n in names if n.endswith('.htm')).rsplit('/', 1)
html = z.read('/'.join(page)).decode()
script = html + ''.join(z.read(n).decode() for n in names if n.endswith('.js'))
areas = [int(x) for x in re.findall(r'\{ ts:\'[^\']*\', x: (\d+)', script)]
for cell in sys.argv[5:]:
    part = html.split('id=' + cell + ' ', 1)[1].split('</table>', 1)[0]
    out = []
    for src, pa in re.findall(r'<img src="([^"]+)" alt=graph id=pa(\d+)', part):
        entry = next((n for n in names if n.endswith(src.rsplit('/', 1)[-1])), None)
        if entry is None or int(pa) >= len(areas):
            out.append('-')
            continue
        im = Image.open(io.BytesIO(z.read(entry))).convert('RGB')
        out.append(hashlib.sha1(im.crop((0, 0, areas[int(pa)], im.height)).tobytes()).hexdigest()[:12])
    print(cell + '=' + ','.join(out))
)PY";

}  // namespace

// All charts of a single-series kind share one y-axis maximum and one unit: response times of two
// ping monitors, one a hundred times the other's, both in seconds, on charts whose y axes and labels
// are drawn alike. The faster monitor alone on its device gets milliseconds and an axis of its own.
TEST(BuiltinReport, SingleSeriesChartsShareOneMaximumAndUnit) {
  const int64_t fast = 0x0000000b00000001, slow = 0x0000000b00000002;
  builtin_site site({{fast, props("16", "true", "fast", "Alpha", "", "10.0.1.1"), nullptr},
                     {slow, props("16", "true", "slow", "Alpha", "", "10.0.1.2"), nullptr, 12, true, 100}},
                    {{std::to_string(device), {{"m", {fast, slow}}}}});
  const std::string cells = cell("builtin_d", "<datasource>dev</datasource><dataspec>rtt-ping</dataspec>");
  const std::string both = site.render(0, cells, "");
  ASSERT_FALSE(both.empty());
  // The same device holding only the faster monitor.
  site.peer.layouts({{std::to_string(device), {{"m", {fast}}}}});
  const std::string alone = site.render(0, cells, "");
  ASSERT_FALSE(alone.empty());

  kx_test::page_facts f = kx_test::read_with_python("zip", both);
  auto rows = rows_of(f, "page.", "cell1");
  ASSERT_EQ(rows.size(), 3u);
  // Python's averages: both shown in seconds, the unit of the larger.
  const double a = site.summary(fast, 1)[0].get<double>(), b = site.summary(slow, 1)[0].get<double>();
  ASSERT_GT(b, 10000);
  EXPECT_EQ(rows[1][0].rfind("10.0.1.1Avg: " + fixed(a / 1000, 4) + "s, ", 0), 0u) << rows[1][0];
  EXPECT_EQ(rows[2][0].rfind("10.0.1.2Avg: " + fixed(b / 1000, 4) + "s, ", 0), 0u) << rows[2][0];
  kx_test::page_facts g = kx_test::read_with_python("zip", alone);
  auto own_rows = rows_of(g, "page.", "cell1");
  ASSERT_EQ(own_rows.size(), 2u);
  EXPECT_EQ(own_rows[1][0].rfind("10.0.1.1Avg: " + fixed(a, 4) + "ms, ", 0), 0u) << own_rows[1][0];

  auto strips = [&](const std::string& zip) {
    const std::string got = site.inst.show_in_browser(zip, axis_strips, site.inst.tmp.path + "/unused cell1");
    const size_t at = got.find("cell1=");
    return at == std::string::npos ? got : got.substr(at + 6, got.find('\n', at) - at - 6);
  };
  const std::string shared = strips(both), own = strips(alone);
  const size_t comma = shared.find(',');
  ASSERT_NE(comma, std::string::npos) << shared;
  EXPECT_EQ(shared.substr(0, comma), shared.substr(comma + 1)) << shared;
  EXPECT_EQ(shared.find('-'), std::string::npos) << shared;
  EXPECT_EQ(own.find('-'), std::string::npos) << own;
  EXPECT_EQ(own.find(','), std::string::npos) << own;
  EXPECT_NE(own, shared.substr(0, comma));
}

// Bars whose values are all 0 are all 0% wide (no division by zero), and a transparent edge makes
// the table 4 pixels wider.
TEST(BuiltinReport, BarsOfZerosAndATransparentEdge) {
  const int64_t base = 0x0000000900000000;
  builtin_site site({{base + 1, props("36", "true", "idle a", "x", "CPU 0"), constant({{8, 0}})},
                     {base + 2, props("36", "true", "idle b", "x", "CPU 1"), constant({{8, 0}})}},
                    json::object(), [](rptsrv& inst) {
                      std::filesystem::create_directories(inst.dir + "/palettes");
                      std::ofstream(inst.dir + "/palettes/clear.xml")
                          << "<palette><desc>clear</desc><tbl><bars><edge-color>transparent</edge-color></bars></tbl>"
                             "</palette>";
                    });
  const std::string cells = cell("bars", "<datasource>all</datasource><dataspec>cpuload</dataspec>");
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear);
    std::string tpl = site.wrap(cells);
    if (clear) tpl.insert(tpl.find("<datasources>"), "<palette>clear</palette>");
    kx_test::page_facts f;
    // The palette folder is watched: until the new palette is loaded a render uses the built-in one.
    EXPECT_TRUE(kx_test::wait_for(
        [&] {
          auto a = site.peer.wait_answer(site.peer.request("render.1", render_body(0, 9, "", tpl)), 200000);
          if (!a || !a->first) return false;
          f = kx_test::read_with_python("zip", a->second);
          return f["page.table_widths.cell1"] == (clear ? "800" : "796");
        },
        30000))
        << f["page.table_widths.cell1"];
    auto rows = rows_of(f, "page.", "cell1");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"idle a", "0.0000%[w 0.00%]"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"idle b", "0.0000%[w 0.00%]"}));
  }
}
