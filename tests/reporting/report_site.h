// A kxrptsrv console run for report tests: the statistics of a set of monitors written by the
// Python reference (grid_reference.py) into the installation's store, the web root with the
// pictures the build drew, and the stand-in monitoring service (kxsrv_peer.py) answering the
// monitors' properties and the groups' layouts. Renders go through the peer as "render.1".
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/xml.h"
#include "reporting/data/report_data_context.h"
#include "reporting/data/report_definition.h"
#include "reporting/kxsrv_peer.h"
#include "reporting/page_reader.h"
#include "reporting/rptsrv_install.h"
#include "reporting/store/store_helpers.h"
#include "tests/reporting/store_support.h"
#include "harness/test_paths.h"

namespace report_site {

using nlohmann::json;

inline constexpr uint32_t utcref = 1712052000;
inline constexpr int64_t device = 0x0000000500000001, device_off = 0x0000000500000002;

struct monitor {
  int64_t id;
  json props;
  json values;    // grid_reference "values"; null: metric 8 as it makes it
  int rate = 12;  // metric of the traffic records
  bool written = true;
  int rtt_scale = 1;  // multiplies the response times
};

inline std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

inline std::string duration(uint64_t seconds) {
  MemQ q;
  rptstore::append_duration_text(q, seconds, nullptr);
  return q.to_string();
}

// The tests grid_reference.py writes: the first one's time, how many, seconds between them.
struct test_window {
  uint32_t first, count, step;
};

// One installation with the monitors' statistics and a console run connected to the peer.
struct builtin_site {
  // `prepare` runs on the installation before the program starts.
  // `window`: the tests' times instead of those around the default timespan.
  explicit builtin_site(std::vector<monitor> ms, json layouts, const std::function<void(rptsrv&)>& prepare = {},
                        const test_window* window = nullptr)
      : monitors(std::move(ms)) {
    if (prepare) prepare(inst);
    xml_ptr tree(xml_parse(wrap("").c_str()));
    report_job job;
    job.cells.cell = [](report_job&, const xml_obj*, uint32_t) {};
    report_data_context ctx;
    parse_report_spec(job, 0, tree.get(), &ctx, nullptr, utcref);
    start = job.default_timespan->start;
    end = job.default_timespan->end;
    const test_window w = window ? *window : test_window{start - 587, (end - start) / 600 + 8, 600};
    json doc = {{"ctime", w.first - 413}, {"first", w.first}, {"count", w.count}, {"step", w.step},
                {"path", inst.dir + "/dbtmp/" + std::to_string(w.first - 413) + ".tlog"}, {"id", monitors[0].id},
                {"slot", 0}};
    for (uint32_t metric : {1u, 2u, 8u, 12u, 11u})
      doc["requests"].push_back({{"metric", metric}, {"start", start}, {"end", end}, {"bucket", end - start},
                                 {"accept", start}, {"now", utcref}});
    int slot = 1;
    for (const monitor& m : monitors) {
      if (!m.written) continue;
      json e = {{"id", m.id}, {"slot", slot}, {"shift", slot * 3}, {"rate", m.rate}};
      if (!m.values.is_null()) e["values"] = m.values;
      if (m.rtt_scale != 1) e["rtt_scale"] = m.rtt_scale;
      doc["monitors"].push_back(e);
      ++slot;
    }
    std::filesystem::create_directories(inst.dir + "/dbtmp");
    int rc = -1;
    const std::string out = store_test::run_python("grid_reference.py", doc.dump(), "", &rc);
    EXPECT_EQ(rc, 0) << out;
    size_t k = 0;
    const json parsed = rc == 0 ? json::parse(out) : json::object();
    if (rc == 0)
      for (const json& r : parsed["monitors"]) {
        while (!monitors[k].written) ++k;
        results[monitors[k++].id] = r["requests"];
      }
    // The web root: the pictures the build drew and the device icon.
    std::filesystem::create_directories(inst.dir + "/wwwroot/cfg");
    std::filesystem::copy(kx_test::binary_path("install/wwwroot/cfg/v8"), inst.dir + "/wwwroot/cfg/v8",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(inst.dir + "/wwwroot/icons/StatusIcons");
    kx_test::write_bytes(inst.dir + "/wwwroot/icons/StatusIcons/icon_device.gif", "GIF89a");
    pid = inst.start_console(port);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(peer.start_render_link(port));
    json table;
    for (const monitor& m : monitors) table[std::to_string(m.id)] = m.props;
    peer.props(table);
    peer.layouts(layouts);
  }
  ~builtin_site() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      EXPECT_EQ(kx_test::program_installation::wait_exit(pid), 0);
    }
  }

  std::string wrap(const std::string& cells) const {
    std::string all;
    for (const monitor& m : monitors) all += "<m>" + std::to_string(m.id) + "</m>";
    return "<template utcref=\"" + std::to_string(utcref) + "\"><datasources><d><subid>dev</subid><members><m>" +
           std::to_string(device) + "</m></members></d><d><subid>off</subid><members><m>" + std::to_string(device_off) +
           "</m></members></d><d><subid>all</subid><monitors>" + all +
           "</monitors></d></datasources><timespans><t><subid>days</subid><anchor>day</anchor><rangestart>4"
           "</rangestart><forward>false</forward><rangelength>4</rangelength></t></timespans><cells>" + cells +
           "</cells></template>";
  }
  // The answer of one render of these cells; empty when it failed.
  std::string render(uint32_t flags, const std::string& cells, const std::string& folder = "/volatile/1/") {
    auto a = peer.wait_answer(peer.request("render.1", render_body(flags, 9, folder, wrap(cells))), 200000);
    if (!a || !a->first) return {};
    return a->second;
  }
  // Python's [value, seconds] summary of a metric (index in the request list) of a monitor.
  json summary(int64_t id, int request) const {
    auto it = results.find(id);
    return it == results.end() ? json::array({0.0, 0}) : it->second[request]["summary"];
  }

  rptsrv inst;
  std::vector<monitor> monitors;
  std::map<int64_t, json> results;
  uint32_t start = 0, end = 0;
  uint16_t port = 0;
  pid_t pid = -1;
  kx_test::kxsrv_peer peer;
};

// The rows of table `id`, each its cell texts without the row class.
inline std::vector<std::vector<std::string>> rows_of(kx_test::page_facts& f, const std::string& prefix, const std::string& id) {
  std::vector<std::vector<std::string>> out;
  const std::string t = prefix + "tables." + id + ".";
  const int n = std::atoi(f[t + "count"].c_str());
  for (int i = 0; i < n; ++i) {
    const std::string row = t + std::to_string(i) + ".";
    std::vector<std::string> cells;
    const int m = std::atoi(f[row + "count"].c_str());
    for (int j = 1; j < m; ++j) cells.push_back(f[row + std::to_string(j)]);
    out.push_back(cells);
  }
  return out;
}

}  // namespace report_site
