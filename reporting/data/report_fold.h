// The folding windows of a read pass's objects, laid out for the per-test walk.
//
// Each window folds as a `stats_window` with the same buckets, accepted range and columns would:
// the same runs refused, the same gaps closed, the same duration-weighted means computed in the
// same order, the same aggregates handed to its receiver in the same order. After every run a
// window can only still change the bucket holding the run's start, so that one bucket is kept,
// inline, instead of a map of buckets. Windows of an object that accept the same range see the
// same runs: they share one held run and are walked together. An object's groups, windows and
// columns lie together in one block, cut from one allocation at the object's first test: the blocks
// lie in the order the records first meet their objects, and the walk over each later block of
// records, which meets them in that order again, reads them front to back (about a third less fold
// time than separate arrays in the order the objects were added). Objects never tested hold nothing;
// finish hands out the others object by object in that order (each receiver's aggregates in the
// order stats_window gives them).
//
// Most objects have one run group of at most four windows, each with just the availability and
// response-time columns. Their held samples are the same in every window (a test sets them all, a
// sample sets its column in all), and a held run that starts in a window's kept bucket folds the
// same seconds there as in every other: such an object is kept compact, the run and the samples
// once in a head, each window's kept bucket and two cells in 56 bytes (counts as doubles: whole
// seconds with exact sums, so a merge converts nothing), the held flags as bits, and what only the
// bucket changes and hand-outs read (grid, receiver) after them; its windows are walked unrolled
// with the weighted samples computed once per test. That is about half the instructions per test
// of the general form, which the other objects keep.
//
// One thread at a time (a set per share of the read pass).
#pragma once

#include <algorithm>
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

  report_fold_set() = default;
  ~report_fold_set();
  report_fold_set(const report_fold_set&) = delete;
  report_fold_set& operator=(const report_fold_set&) = delete;

  // An object with its windows (before the first test); answers its index.
  uint32_t add_object(const std::vector<window_setup>& windows);

  // A test of the object: the run [t, t_end) with its availability (passed) and response time
  // (0xFFFFFFFF: none) samples, in the windows that feed them. Inline for the compact objects
  // once placed: the read pass calls it for every test.
  void test(uint32_t object, uint32_t t, uint64_t t_end, bool passed, uint32_t response);
  // A sample of the current run in the windows that hold one and have the metric's column.
  void sample(uint32_t object, uint32_t metric_id, double value);
  // The end of the pass for every window: folds the held run up to min(now, accepted end) and
  // hands out every bucket still kept, as advance_to, set_range(t, t) and hand_out_kept would.
  void finish(uint32_t now);

 private:
  struct column {
    // The kept bucket's cell.
    double value = 0.0;
    uint64_t count = 0;  // seconds of one bucket: below 2^32
    // The held run's sample.
    double sample = 0.0;
    uint32_t sample_metric = 0;
    uint32_t cell_metric = 0;
    uint32_t metric = 0;
    bool held = false;
  };
  struct window {
    uint64_t base = 0;
    uint64_t length = 1;
    uint64_t last_index = 0;  // the bucket of the last fold
    uint64_t kept = 0;        // the kept bucket's index, when `has_kept`
    uint64_t kept_end = 0;    // where the kept bucket ends
    bool has_kept = false;
    bool feeds_availability = true, feeds_response = true;
    uint32_t columns = 0;
    column* cols = nullptr;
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
    uint32_t windows = 0;
    window* first = nullptr;
  };
  // An object's groups, windows and columns, in this order in one block of `bytes` at `at` once
  // placed; until then in its staged form (windows and columns by index).
  struct staged_object {
    std::vector<run_group> groups;
    std::vector<std::pair<window, uint32_t>> windows;  // with its first column
    std::vector<column> columns;
  };
  struct object_slot {
    std::byte* at = nullptr;
    uint32_t bytes = 0;
    uint32_t groups = 0;
    uint32_t staged = 0;
    bool compact = false;
  };

  struct test_samples {
    bool passed;
    uint32_t response;
  };

  // The compact form: a head, its windows, then each window's cold part, in one block. A window
  // holding no bucket has kept_end 0. Buckets start at or past the base, so a held run starting in
  // the kept bucket is folded from its start, the same seconds in every such window.
  struct compact_head {
    uint64_t held_end = 0;
    double sample[2] = {0.0, 0.0};  // the held run's samples, the same in every window holding one
    uint32_t sample_metric[2] = {0, 0};
    uint32_t accept_from = 0, accept_to = 0xFFFFFFFF;
    uint32_t held_start = 0;
    uint8_t held_cells = 0;  // bit 2 x window + column: the cell holds the run's sample
    uint8_t feeds_availability = 0, feeds_response = 0;  // the cells a test's samples set
    uint8_t windows : 4 = 0;
    bool held : 1 = false, outside : 1 = false;
  };
  struct compact_window {
    uint64_t kept_end = 0;    // where the kept bucket ends; 0: none kept
    uint32_t kept_start = 0;  // the kept bucket's start
    uint32_t metric[2] = {0, 0};
    double count[2] = {0.0, 0.0};  // seconds of one bucket, whole numbers below 2^32
    double value[2] = {0.0, 0.0};
  };
  struct compact_cold {
    kx8_stat_parser_recv* receiver = nullptr;
    uint32_t base = 0, length = 1;
  };
  static constexpr uint32_t compact_max_windows = 4;
  static_assert(sizeof(compact_head) == 48 && sizeof(compact_window) == 56);
  static compact_window* windows_of(compact_head& h) { return reinterpret_cast<compact_window*>(&h + 1); }
  static compact_cold* colds_of(compact_head& h) { return reinterpret_cast<compact_cold*>(windows_of(h) + h.windows); }
  // Whether the staged object takes the compact form.
  static bool fits_compact(const staged_object& st);
  void place_compact(object_slot& o, const staged_object& st);
  // test for an object not yet placed or of the general form.
  [[gnu::noinline]] void test_other(object_slot& o, uint32_t t, uint64_t t_end, bool passed, uint32_t response);
  // merge's steps on a compact cell, `seconds` more of the sample with `weighted` = seconds x sample:
  // the same operations on the same values, so the same bits. Counts are kept as doubles: whole
  // numbers below 2^32, their sums are exact, the same doubles as the integer sums converted.
  static void merge_cell(double& value, double& count, uint32_t& metric, double seconds, double weighted,
                         uint32_t sample_metric) {
    const double sum = count + seconds;
    value = (count * value + weighted) / sum;
    count = sum;
    metric = sample_metric;
  }
  // offer for a compact object.
  static bool offer_compact(compact_head& h, uint32_t t, uint64_t t_end, const test_samples* samples);
  // The held run's [from, to) bucket by bucket into the window's cells whose bits are set in `held`.
  [[gnu::noinline]] static void fold_pieces_compact(const compact_head& h, compact_window& w, const compact_cold& cold,
                                                     uint32_t held, uint64_t from, uint64_t to);
  // offer_windows for the windows in `slow`, in order: a held run not inside the kept bucket is
  // folded bucket by bucket, then a bucket ending by the held end is handed out or its receiver
  // asked into the cache.
  [[gnu::noinline]] static void offer_slow(compact_head& h, uint32_t slow, uint32_t held, uint32_t t, uint64_t stop,
                                           uint64_t held_end, bool samples);
  template <uint32_t Windows>
  static void offer_windows(compact_head& h, uint32_t held, uint32_t t, uint64_t stop, uint64_t held_end, bool samples);
  [[gnu::noinline]] static void hand_out_compact(compact_window& w, kx8_stat_parser_recv* receiver);
  static void finish_compact(compact_head& h, uint32_t now);

  run_group* groups_of(const object_slot& o) const { return reinterpret_cast<run_group*>(o.at); }
  // set_range(t, t_end) of the group's windows, then the test's samples when given.
  bool offer(run_group& g, uint32_t t, uint64_t t_end, const test_samples* samples);
  static void merge(column& c, uint64_t d);
  template <uint32_t Columns>
  void fold(window& w, uint64_t from, uint64_t to);
  // offer's steps for one window of the group.
  template <uint32_t Columns>
  void offer_window(window& w, const run_state& r, uint64_t stop, uint32_t t, uint64_t held_end,
                    const test_samples* samples);
  // The run [from, to) bucket by bucket (from at or past the base, below to): opens buckets, hands out.
  [[gnu::noinline]] void fold_pieces(window& w, uint64_t from, uint64_t to);
  void close_through(window& w, uint64_t t);
  static void ask_receiver(const window& w, uint64_t held_end);
  void hand_out(window& w);
  // finish for one group of the general form.
  void finish_group(run_group& g, uint32_t now);
  [[gnu::noinline]] void place(object_slot& o);

  std::vector<object_slot> objects_;
  std::vector<staged_object> staged_;
  // The objects' blocks, cut in the order they are placed from one allocation made at the first
  // test (and another for objects added later).
  std::vector<std::byte*> chunks_;
  std::byte* chunk_at_ = nullptr;
  size_t chunk_left_ = 0, unplaced_bytes_ = 0;
  std::vector<uint32_t> placed_;  // the objects in placing order, for finish
};

// offer_compact's walk over the windows, unrolled for their count.
template <uint32_t Windows>
inline void report_fold_set::offer_windows(compact_head& h, uint32_t held, uint32_t t, uint64_t stop,
                                           uint64_t held_end, bool samples) {
  compact_window* const windows = windows_of(h);
  // The held run's seconds and weighted samples, the same in every window it starts in the kept
  // bucket of (the usual case: the others take the pieces' way).
  const uint32_t from = h.held_start;
  const uint64_t d = stop - from;
  const double seconds = static_cast<double>(static_cast<int64_t>(d));
  const double weighted[2] = {seconds * h.sample[0], seconds * h.sample[1]};
  const uint32_t metric[2] = {h.sample_metric[0], h.sample_metric[1]};
  // The usual case, merges into kept buckets, without a call: the windows needing more are done
  // after (offer_slow; a merge changes nothing another window or a receiver reads).
  uint32_t slow = 0;
  for (uint32_t i = 0; i < Windows; ++i) {
    compact_window& w = windows[i];
    const uint32_t cells = held >> 2 * i & 3;
    const bool inside = from >= w.kept_start && stop <= w.kept_end;
    if (cells && inside) [[likely]] {
      if (cells & 1) merge_cell(w.value[0], w.count[0], w.metric[0], seconds, weighted[0], metric[0]);
      if (cells & 2) merge_cell(w.value[1], w.count[1], w.metric[1], seconds, weighted[1], metric[1]);
    }
    // Only a bucket ending by the held end needs more (kept_end 0 wraps: none kept).
    if ((cells && !inside) || w.kept_end - 1 < held_end) slow |= 1u << i;
  }
  if (slow) [[unlikely]] offer_slow(h, slow, held, t, stop, held_end, samples);
}

inline bool report_fold_set::offer_compact(compact_head& h, uint32_t t, uint64_t t_end, const test_samples* samples) {
  if (t < h.accept_from || t > h.accept_to || (h.held && t <= h.held_start)) {
    h.outside = true;
    return false;
  }
  const uint64_t held_end = std::max<uint64_t>(t_end, t);
  // The held run's end: the test's start when it is at most the gap tolerance past the run's end
  // (or before it). Selected without branches: the runs' lengths follow no learnable pattern.
  const uint64_t t64 = t;
  const bool to_t = t64 - h.held_end - 1 < stats_window::gap_tolerance || t64 <= h.held_end;
  uint64_t stop = to_t ? t64 : h.held_end;
  stop = h.held ? stop : 0;
  const uint32_t held = h.held && stop > h.held_start ? h.held_cells : 0;
  switch (h.windows) {
    case 1: offer_windows<1>(h, held, t, stop, held_end, samples); break;
    case 2: offer_windows<2>(h, held, t, stop, held_end, samples); break;
    case 3: offer_windows<3>(h, held, t, stop, held_end, samples); break;
    default: offer_windows<4>(h, held, t, stop, held_end, samples); break;
  }
  if (samples) {
    // Without branches: the failures and the tests without a response time come in no pattern.
    const auto has_response = static_cast<uint8_t>(samples->response != 0xFFFFFFFF);
    h.held_cells = h.feeds_availability | (h.feeds_response & static_cast<uint8_t>(-has_response));
    h.sample[0] = static_cast<double>(static_cast<int>(samples->passed));  // 1.0 or 0.0
    h.sample_metric[0] = stats_metric_availability;
    h.sample[1] = samples->response;
    h.sample_metric[1] = stats_metric_response;
  } else {
    h.held_cells = 0;
  }
  h.held = true;
  h.held_start = t;
  h.held_end = held_end;
  h.outside = false;
  return true;
}

inline void report_fold_set::test(uint32_t object_index, uint32_t t, uint64_t t_end, bool passed, uint32_t response) {
  object_slot& o = objects_[object_index];
  if (o.at && o.compact) [[likely]] {
    const test_samples samples{passed, response};
    offer_compact(*reinterpret_cast<compact_head*>(o.at), t, t_end, &samples);
    return;
  }
  test_other(o, t, t_end, passed, response);
}
