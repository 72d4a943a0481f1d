/*
 * Feeds runs of values into a stats_window and compares the aggregates it hands to a receiver with
 * ones worked out by hand. The receiver, the bucket grid and the metric are set up first, then
 * ranges go in by rising start, with the samples belonging to the range set just before them. One
 * test folds a table of runs to an end time and looks at the final list; the other stops between
 * ranges to see which buckets have gone out so far.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/stats_window.h"

namespace {

struct collected : kx8_stat_parser_recv {
  struct item {
    int column;
    stats_aggregate a;
  };
  std::vector<item> items;
  void receive(void*, int column, int, const stats_aggregate& a) override { items.push_back({column, a}); }
};

struct run {
  uint32_t t, duration;
  double value;
};

// Offers the runs (column of metric 8), ends at `end` and hands out what is left.
std::vector<collected::item> fold(const std::vector<run>& runs, uint32_t base, uint32_t length, uint32_t end,
                                  uint32_t accept_to = 0xFFFFFFFF) {
  stats_window w;
  collected c;
  w.set_receiver(&c, nullptr);
  w.set_buckets(base, length);
  w.set_accept(base, accept_to);
  w.add_metric(0x80001);
  // The end is summed in 64 bits, so a start near the 32-bit limit cannot wrap. A refused range
  // gets no sample, since the window refuses that as well.
  for (const run& r : runs)
    if (w.set_range(r.t, uint64_t{r.t} + r.duration)) {
      EXPECT_TRUE(w.set_sample(0x80001, r.value));
    }
  w.advance_to(end);
  w.set_range(end, end);
  w.hand_out_kept();
  return c.items;
}

}  // namespace

TEST(StatsWindow, HeldValuesCloseShortGapsAndSpreadOverBuckets) {
  struct c {
    const char* what;
    std::vector<run> runs;
    uint32_t length, end, accept_to;
    std::vector<std::pair<uint32_t, uint32_t>> buckets;  // (start, seconds)
    std::vector<double> values;
  };
  // Values are averages weighted by seconds. With the 5 s gap closed, 2.0 is held from 100 to 108
  // and 4.0 from 108 to 110: (8 * 2 + 2 * 4) / 10 = 2.4. With the 7 s gap open only 3 + 3 seconds
  // count, which gives 3.0.
  const c table[] = {
      {"a gap of 7 s stays open", {{100, 3, 2.0}, {110, 3, 4.0}}, 1000, 120, 0xFFFFFFFF, {{0, 6}}, {3.0}},
      {"a gap of 5 s is closed", {{100, 3, 2.0}, {108, 2, 4.0}}, 1000, 200, 0xFFFFFFFF, {{0, 10}}, {2.4}},
      {"the last run ends at the end", {{100, 50, 1.0}}, 1000, 120, 0xFFFFFFFF, {{0, 20}}, {1.0}},
      {"a run not after the held one is dropped", {{100, 10, 1.0}, {100, 10, 9.0}, {90, 5, 9.0}}, 1000, 200, 0xFFFFFFFF,
       {{0, 10}}, {1.0}},
      {"a run spreads over the buckets it overlaps", {{50, 200, 3.0}}, 100, 400, 0xFFFFFFFF, {{0, 50}, {100, 100}, {200, 50}},
       {3.0, 3.0, 3.0}},
      {"a run past the accepted range is dropped", {{10, 10, 1.0}, {600, 10, 5.0}}, 1000, 450, 500, {{0, 10}}, {1.0}},
  };
  for (const c& t : table) {
    const auto items = fold(t.runs, 0, t.length, t.end, t.accept_to);
    std::vector<collected::item> mine;
    // A new window already has columns 0 and 1, so the metric added by fold is column 2.
    for (const auto& i : items)
      if (i.column == 2) mine.push_back(i);
    ASSERT_EQ(mine.size(), t.buckets.size()) << t.what;
    for (size_t k = 0; k < mine.size(); ++k) {
      EXPECT_EQ(mine[k].a.start, t.buckets[k].first) << t.what;
      EXPECT_EQ(mine[k].a.count, t.buckets[k].second) << t.what;
      EXPECT_DOUBLE_EQ(mine[k].a.value, t.values[k]) << t.what;
      EXPECT_EQ(mine[k].a.metric, 0x80001u);
    }
  }
}

TEST(StatsWindow, ClosedBucketsGoOutAsTheRunsMoveOn) {
  stats_window w;
  collected c;
  w.set_receiver(&c, nullptr);
  w.set_buckets(0, 60);
  EXPECT_EQ(w.column_count(), 2u);  // availability and response time
  EXPECT_EQ(w.add_metric(0x20003), 1);
  ASSERT_TRUE(w.set_range(10, 70));
  w.set_sample(stats_metric_availability, 1.0);
  ASSERT_TRUE(w.set_range(70, 130));
  // Bucket 0 is done once a run starts after it; bucket 1 may still grow.
  ASSERT_EQ(c.items.size(), 1u);
  EXPECT_EQ(c.items[0].a.start, 0u);
  EXPECT_EQ(c.items[0].a.count, 50u);
  w.set_sample(stats_metric_availability, 0.0);
  ASSERT_TRUE(w.set_range(130, 140));
  ASSERT_EQ(c.items.size(), 2u);
  // Bucket 1 covers 60 to 120: the first range gives it 10 s of 1.0, the second 50 s of 0.0, hence
  // 10.0 / 60.
  EXPECT_EQ(c.items[1].a.start, 60u);
  EXPECT_EQ(c.items[1].a.count, 60u);
  EXPECT_DOUBLE_EQ(c.items[1].a.value, 10.0 / 60);
  w.set_add_on_demand(false);
  EXPECT_FALSE(w.set_sample(0x90001, 1.0));
  // A range starting at 130 was already taken, so a second one from there is refused, and samples
  // are refused along with it.
  EXPECT_FALSE(w.set_range(130, 150));
  EXPECT_TRUE(w.outside());
  EXPECT_FALSE(w.set_sample(stats_metric_availability, 1.0));
}
