// The folding windows of a read pass's objects, laid out for the per-test walk.
//
// Each window folds as a `stats_window` with the same buckets, accepted range and columns would:
// the same runs refused, the same gaps closed, the same duration-weighted means computed in the
// same order, the same aggregates handed to its receiver in the same order. After every run a
// window can only still change the bucket holding the run's start, so that one bucket is kept,
// inline, instead of a map of buckets. Windows of an object that accept the same range see the
// same runs: they share one held run and are walked together. An object's windows and columns lie
// next to each other in arrays kept by the set, not in separate heap blocks.
//
// One thread at a time (a set per share of the read pass).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/stats_window.h"

class report_fold_set {
 public:
  struct window_setup {
    uint32_t base = 0;
    uint32_t length = 1;  // 0 counts as 1
    uint32_t accept_from = 0, accept_to = 0xFFFFFFFF;
    std::vector<uint32_t> metrics;  // the columns' metric ids: availability and response first
    bool feeds_availability = true, feeds_response = true;
    kx8_stat_parser_recv* receiver = nullptr;
  };

  // An object with its windows (before the first test); answers its index.
  uint32_t add_object(const std::vector<window_setup>& windows);

  // A test of the object: the run [t, t_end) with its availability (passed) and response time
  // (0xFFFFFFFF: none) samples, in the windows that feed them.
  void test(uint32_t object, uint32_t t, uint64_t t_end, bool passed, uint32_t response);
  // A sample of the current run in the windows that hold one and have the metric's column.
  void sample(uint32_t object, uint32_t metric_id, double value);
  // The end of the pass for every window: folds the held run up to min(now, accepted end) and
  // hands out every bucket still kept, as advance_to, set_range(t, t) and hand_out_kept would.
  void finish(uint32_t now);

 private:
  struct column {
    uint32_t metric = 0;
    uint32_t sample_metric = 0;
    double sample = 0.0;
    bool held = false;
    // The kept bucket's cell.
    uint32_t cell_metric = 0;
    double value = 0.0;
    uint64_t count = 0;
  };
  struct window {
    uint64_t base = 0;
    uint64_t length = 1;
    uint64_t last_index = 0;  // the bucket of the last fold
    uint64_t kept = 0;        // the kept bucket's index, when `has_kept`
    uint64_t kept_end = 0;    // where the kept bucket ends
    bool has_kept = false;
    bool feeds_availability = true, feeds_response = true;
    uint32_t first_column = 0, columns = 0;
    kx8_stat_parser_recv* receiver = nullptr;
  };
  // The run a group's windows hold, as a stats_window holds it.
  struct run_state {
    bool held = false, outside = false;
    uint32_t held_start = 0;
    uint64_t held_end = 0;
  };
  // Windows of one object accepting the same runs, next to each other.
  struct run_group {
    uint32_t accept_from = 0, accept_to = 0xFFFFFFFF;
    run_state run;
    uint32_t first_window = 0, windows = 0;
  };
  struct object {
    uint32_t first_group = 0, groups = 0;
  };

  struct test_samples {
    bool passed;
    uint32_t response;
  };
  // set_range(t, t_end) of the group's windows, then the test's samples when given.
  bool offer(run_group& g, uint32_t t, uint64_t t_end, const test_samples* samples);
  void fold(window& w, uint64_t from, uint64_t to);
  // The run [from, to) bucket by bucket (from at or past the base, below to): opens buckets, hands out.
  [[gnu::noinline]] void fold_pieces(window& w, uint64_t from, uint64_t to);
  void close_through(window& w, uint64_t t);
  void hand_out(window& w);

  std::vector<object> objects_;
  std::vector<run_group> groups_;
  std::vector<window> windows_;
  std::vector<column> columns_;
};
