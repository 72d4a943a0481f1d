// The raw tests under short charts, as page script data: for every monitor with a plot area of at
// most one hour, each test result in that time (offset from the monitor's first point, state
// letter with response time, metric values, interval rates and failures, duration) written as
// `KX.nv.dp`, with the product and operating-system error texts met (`KX.nv.kxerrs`,
// `KX.nv.oserrs`); each plot area learns the index range of its points.
//
// Use: `plan` over the plot areas, then feed the statistics records of the planned range in file
// order (the store reader maps its slots to monitor ids), `finish`, `write_script`. One render's
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/memq.h"
#include "reporting/charts/chart_cell_inputs.h"

namespace kxchart {

struct raw_plot_area {
  const chart_timespan* span = nullptr;
  uint64_t id = 0;
  int32_t dp_begin = 0, dp_end = 0;
};

class raw_points_collector {
 public:
  // False when no plot area qualifies; nothing is to be read or written then.
  bool plan(uint32_t now, const std::vector<raw_plot_area>& areas);
  uint32_t range_start() const noexcept { return range_start_; }
  uint32_t range_end() const noexcept { return range_end_; }
  bool wants(uint64_t id) const { return records_.count(id) != 0; }

  void test_result(uint64_t id, uint32_t t, uint32_t duration, int32_t response_time, uint8_t state, bool passed);
  void metric_value(uint64_t id, uint32_t metric_id, double value);
  void interval_value(uint64_t id, uint32_t metric_id, uint32_t t0, uint32_t t1, double total);
  void failure(uint64_t id, int32_t result_code, bool has_os_code, uint32_t os_code);
  // Closes every open point at the report's now.
  void finish(uint32_t now);
  // The three script objects; sets the point range of every plot area of a planned monitor.
  void write_script(MemQ& q, std::vector<raw_plot_area>& areas) const;

 private:
  struct span_node {
    const chart_timespan* span;
    uint32_t start, end;
    int32_t first = -1, last = -1;
  };
  struct record {
    uint32_t base = 0;
    int32_t index = 0;
    uint32_t open_start = 0, open_end = 0;
    bool open = false;
    std::vector<span_node> spans;
    MemQ text;
  };
  void close_point(record& r, uint32_t t);
  record* find(uint64_t id);

  std::unordered_map<uint64_t, record> records_;
  std::vector<uint64_t> order_;
  std::vector<int32_t> product_codes_;
  std::vector<std::pair<uint32_t, std::string>> os_texts_;
  std::vector<uint32_t> os_codes_asked_;
  uint32_t range_start_ = 0, range_end_ = 0;
};

}  // namespace kxchart
