// The read pass's fold set against stats_window fed the same tests one window at a time: every
// window must hand its receiver the same aggregates, bit for bit and in the same order, since the
// report prints them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/stats_window.h"
#include "reporting/data/report_fold.h"

namespace {

struct seen {
  int column;
  uint64_t value_bits;
  uint32_t count, start, metric;
  bool operator==(const seen&) const = default;
};

class recorder final : public kx8_stat_parser_recv {
 public:
  std::vector<seen> got;
  void receive(void*, int column, int instance, const stats_aggregate& a) override {
    EXPECT_EQ(instance, 0);
    uint64_t bits;
    std::memcpy(&bits, &a.value, 8);
    got.push_back({column, bits, a.count, a.start, a.metric});
  }
};

struct window_case {
  uint32_t base, length, accept_from, accept_to;
  std::vector<uint32_t> extra_metrics;  // columns after availability and response
  bool feeds_availability, feeds_response;
};

struct fold_case {
  const char* name;
  std::vector<window_case> windows;
  uint32_t step, jitter;      // seconds between test starts: step + [0, jitter)
  uint32_t max_duration;      // test durations: [0, max_duration]
  uint32_t from, tests, now;  // first test start, count, the pass's now
};

constexpr uint32_t value_metric = 0x00050001, other_metric = 0x00070002, unknown_metric = 0x00090000;
// Values of the availability and response-time columns' metric numbers under ids of their own.
constexpr uint32_t availability_value = 0x00010004, response_value = 0x00020005;
constexpr uint32_t t0 = 1709251200;

std::string describe(const seen& s) {
  double v;
  std::memcpy(&v, &s.value_bits, 8);
  char value[40];
  std::snprintf(value, sizeof value, "%.17g", v);
  return "col " + std::to_string(s.column) + " start " + std::to_string(s.start) + " count " +
         std::to_string(s.count) + " metric " + std::to_string(s.metric) + " value " + value;
}
void PrintTo(const seen& s, std::ostream* os) { *os << describe(s); }

// The windows of one object: stats_window references beside the fold set's windows.
struct object_case {
  std::vector<stats_window> reference;
  std::vector<recorder> want, got;
  uint32_t index = 0;  // in the fold set
  std::mt19937 rng;
  uint32_t t = 0;
};

void run_case(const fold_case& c, uint32_t seed) {
  const size_t n = c.windows.size();
  // Two objects, first tested in the opposite order to the one they were added in, their tests
  // interleaved: each keeps its own runs and buckets.
  std::vector<object_case> objects(2);
  report_fold_set folds;
  folds.add_object({});  // an object without windows before them
  for (size_t o = 0; o < objects.size(); ++o) {
    object_case& oc = objects[o];
    oc.reference.resize(n);
    oc.want.resize(n);
    oc.got.resize(n);
    oc.rng.seed(seed * 2 + static_cast<uint32_t>(o));
    oc.t = c.from;
    std::vector<report_fold_set::window_setup> setups;
    for (size_t i = 0; i < n; ++i) {
      const window_case& w = c.windows[i];
      oc.reference[i].set_receiver(&oc.want[i], nullptr);
      oc.reference[i].set_buckets(w.base, w.length);
      oc.reference[i].set_add_on_demand(false);
      oc.reference[i].set_accept(w.accept_from, w.accept_to);
      for (uint32_t m : w.extra_metrics) oc.reference[i].add_metric(m);
      report_fold_set::window_setup s;
      s.base = w.base;
      s.length = w.length;
      s.accept_from = w.accept_from;
      s.accept_to = w.accept_to;
      for (size_t k = 0; k < oc.reference[i].column_count(); ++k) s.metrics.push_back(oc.reference[i].column_metric(k));
      s.feeds_availability = w.feeds_availability;
      s.feeds_response = w.feeds_response;
      s.receiver = &oc.got[i];
      setups.push_back(s);
    }
    oc.index = folds.add_object(setups);
  }

  for (uint32_t k = 0; k < c.tests; ++k)
    for (size_t o = objects.size(); o-- > 0;) {
      object_case& oc = objects[o];
      std::mt19937& rng = oc.rng;
      // Now and then a test that starts no later than the one before (refused by every window).
      const bool back = rng() % 23 == 0;
      const uint32_t start = back ? oc.t - rng() % 3 : oc.t;
      const uint32_t duration = c.max_duration ? rng() % (c.max_duration + 1) : 0;
      const bool passed = rng() % 4 != 0;
      const uint32_t response = rng() % 9 == 0 ? 0xFFFFFFFF : rng() % 5000;
      for (size_t i = 0; i < n; ++i) {
        stats_window& w = oc.reference[i];
        if (!w.set_range(start, static_cast<uint64_t>(start) + duration)) continue;
        if (c.windows[i].feeds_availability) w.set_sample_in(0, stats_metric_availability, passed ? 1.0 : 0.0);
        if (c.windows[i].feeds_response && response != 0xFFFFFFFF)
          w.set_sample_in(1, stats_metric_response, response);
      }
      folds.test(oc.index, start, static_cast<uint64_t>(start) + duration, passed, response);
      // Values of the test: one of a window's metric, one of another, one no window has, and now and
      // then one into the availability or response-time column.
      const uint32_t metrics[] = {value_metric, other_metric, unknown_metric,
                                  rng() % 5 == 0 ? availability_value : response_value};
      for (uint32_t m : metrics) {
        if (rng() % 3 == 0) continue;
        const double v = static_cast<double>(rng() % 100000) / 7.0;
        for (stats_window& w : oc.reference)
          if (!w.outside()) w.set_sample(m, v);
        folds.sample(oc.index, m, v);
      }
      if (!back) oc.t += c.step + (c.jitter ? rng() % c.jitter : 0);
    }
  for (object_case& oc : objects)
    for (size_t i = 0; i < n; ++i) {
      stats_window& w = oc.reference[i];
      const uint32_t end = std::min(c.now, c.windows[i].accept_to);
      w.advance_to(end);
      w.set_range(end, end);
      w.hand_out_kept();
    }
  folds.finish(c.now);

  for (size_t o = 0; o < objects.size(); ++o)
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE("object " + std::to_string(o) + ", window " + std::to_string(i));
      const object_case& oc = objects[o];
      ASSERT_FALSE(oc.want[i].got.empty());
      ASSERT_EQ(oc.got[i].got.size(), oc.want[i].got.size());
      for (size_t k = 0; k < oc.want[i].got.size(); ++k)
        ASSERT_EQ(oc.got[i].got[k], oc.want[i].got[k]) << "aggregate " << k;
    }
}

TEST(ReportFold, WindowsHandOutWhatStatsWindowHandsOutBitForBit) {
  const uint32_t month = 31 * 86400;
  const std::vector<fold_case> cases = {
      {"a month table beside two charts",
       {{t0, month, t0, t0 + month, {}, true, true},
        {t0, 11595, t0, t0 + month, {}, true, false},
        {t0, 12231, t0, t0 + month, {}, true, false}},
       300, 7, 40, t0, 3000, t0 + month + 99},
      {"gaps within and beyond the tolerance",
       {{t0, 3600, t0, t0 + 86400, {value_metric}, true, true}, {t0, 600, t0, t0 + 86400, {}, false, true}},
       60, 30, 58, t0 + 17, 1400, t0 + 86400},
      {"runs longer than their buckets and overlapping the next",
       {{t0, 7, t0, t0 + 40000, {}, true, true}, {t0, 1, t0, t0 + 40000, {other_metric}, true, false}},
       20, 5, 70, t0, 1500, t0 + 40000},
      {"accepted ranges of their own, tests before and after them",
       {{t0, 3600, t0 + 5000, t0 + 30000, {}, true, true},
        {t0, 3600, t0, t0 + 20000, {value_metric}, true, true},
        {t0 - 7200, 86400, t0 - 7200, t0 + 20000, {}, true, false},
        {t0 + 1000, 900, t0, t0 + 30000, {}, true, true}},
       45, 20, 30, t0 - 900, 900, t0 + 40000},
      {"the pass's now inside the held test",
       {{t0, 300, t0, t0 + 86400, {value_metric, other_metric}, true, true}},
       100, 1, 250, t0, 500, t0 + 30020},
      {"four windows of two columns over one range: grids of their own, runs across their buckets",
       {{t0 + 100, 250, t0, t0 + 50000, {}, true, true},
        {t0, 600, t0, t0 + 50000, {}, true, false},
        {t0 - 50, 7, t0, t0 + 50000, {}, false, true},
        {t0 + 3000, 3600, t0, t0 + 50000, {}, false, false}},
       40, 20, 90, t0 - 300, 1500, t0 + 60000},
      {"five windows of two columns over one range",
       {{t0, 300, t0, t0 + 30000, {}, true, true},
        {t0, 450, t0, t0 + 30000, {}, true, false},
        {t0, 600, t0, t0 + 30000, {}, false, true},
        {t0, 900, t0, t0 + 30000, {}, true, true},
        {t0, 1200, t0, t0 + 30000, {}, true, false}},
       30, 10, 35, t0, 1200, t0 + 29000},
      {"two windows of two columns, the pass's now inside the held test",
       {{t0, 300, t0, t0 + 86400, {}, true, true}, {t0, 7200, t0, t0 + 86400, {}, true, false}},
       100, 1, 250, t0, 500, t0 + 30020},
      {"a bucket length of zero counts as one",
       {{t0, 0, t0, t0 + 5000, {}, true, true}}, 3, 2, 4, t0, 1200, t0 + 5000},
  };
  for (const fold_case& c : cases)
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      run_case(c, seed);
    }
}

}  // namespace
