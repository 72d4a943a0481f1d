// Doubles for the chart cell tests: a report job that keeps picture parts, plot areas, the page
// body and the cell script in memory, and data specs for availability (percent) and response time
// that scale as the report's value scaling does for those kinds. Also a runner for Python checks.
#pragma once

#include "harness/daemon_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/memq.h"
#include "reporting/charts/chart_cell_inputs.h"

namespace kxtest {

// A folder of this test process's own, so tests run side by side never share a file.
inline std::string chart_temp_dir() {
  const std::string dir = ::testing::TempDir() + "/kxchart_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  return dir;
}
// Removes that folder when the test process ends.
inline struct chart_temp_cleanup {
  ~chart_temp_cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(::testing::TempDir() + "/kxchart_" + std::to_string(::getpid()), ec);
  }
} chart_temp_cleanup_at_exit;

struct plot_area_record {
  const kxchart::chart_timespan* span;
  int x, y, width, height;
  uint64_t id;
};

class report_double : public kxchart::chart_report {
 public:
  bool gif = false;
  std::map<std::string, std::vector<uint8_t>> parts;
  std::vector<plot_area_record> plot_areas;
  MemQ body, script;

  bool gif_pictures() const override { return gif; }
  std::string add_memory_part(const std::vector<uint8_t>& bytes, const char* extension) override {
    const std::string name = "part" + std::to_string(parts.size() + 1) + "." + extension;
    parts[name] = bytes;
    return name;
  }
  void add_plot_area(const kxchart::chart_timespan* span, int x, int y, int w, int h, uint64_t id) override {
    plot_areas.push_back({span, x, y, w, h, id});
  }
  int plot_area_count() const override { return static_cast<int>(plot_areas.size()); }
  MemQ& page_body() override { return body; }
  MemQ& cell_script() override { return script; }

  std::string body_text() const { return body.to_string(); }
  std::string script_text() const { return script.to_string(); }
  // Writes a part into `folder`; its path.
  std::string save(const std::string& name, const std::string& folder) const {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(parts.at(name).data()), static_cast<std::streamsize>(parts.at(name).size()));
    return path;
  }
};

// Availability: fractions shown as percent, largest value 100.
class avail_spec : public kxchart::chart_dataspec {
 public:
  std::string name = "Availability";
  std::string title() const override { return name; }
  void scale(const kxchart::chart_grid_cell* cells, size_t count, double* out, std::string& unit, double& largest,
             const double* given) const override {
    givens.push_back(given ? *given : -1);
    for (size_t i = 0; i < count; ++i) out[i] = cells[i].count ? cells[i].value * 100 : 0;
    unit = "%";
    largest = 100;
  }
  mutable std::vector<double> givens;  // the given largest value of every call, -1 for none
};

// Response time in ms; `unit_text` replaces "ms" to try long unit texts.
class rtt_spec : public kxchart::chart_dataspec {
 public:
  std::string name = "Response Time";
  std::string unit_text = "ms";
  std::string title() const override { return name; }
  void scale(const kxchart::chart_grid_cell* cells, size_t count, double* out, std::string& unit, double& largest,
             const double* given) const override {
    givens.push_back(given ? *given : -1);
    largest = 0;
    for (size_t i = 0; i < count; ++i) {
      out[i] = cells[i].count ? cells[i].value : 0;
      largest = std::max(largest, out[i]);
    }
    if (given) largest = *given;
    unit = unit_text;
  }
  mutable std::vector<double> givens;
};

// A grid row: the summary cell, then `buckets` cells of `value` with `count` seconds each.
inline std::vector<kxchart::chart_grid_cell> flat_row(double value, int buckets, uint32_t count = 300) {
  std::vector<kxchart::chart_grid_cell> row(static_cast<size_t>(buckets) + 1);
  for (auto& c : row) c = {value, count, 0};
  row[0].count = count * static_cast<uint32_t>(buckets);
  return row;
}

// Runs /usr/bin/python3 on `program`; its standard output.
inline std::string run_python(const std::string& program, const std::string& folder) {
  const std::string path = folder + "/check.py";
  std::ofstream(path) << program;
  return kx_test::run_capture({"/usr/bin/python3", path});
}

}  // namespace kxtest
