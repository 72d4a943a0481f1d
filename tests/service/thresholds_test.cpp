// Short-term thresholds of memory, cpu and bandwidth monitors: a series of test runs, each measured
// by a small test probe, goes through the evaluator; and the window average against a
// second-by-second reference over random samples.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/record_factory.h"
#include "config/threshold_history.h"
#include "service/monitor_thresholds.h"

namespace {

// Sends made-up test runs through the threshold evaluator and checks the verdict, the code left in
// the results and the samples kept. series() turns each run_spec into a run record, has test_probe
// fill in its results, applies the thresholds and collects an outcome. The sample history is
// shared state kept by monitor id, so calls of series() for one id build on each other until
// threshold_history_clear() is called. The last test bypasses the evaluator and compares
// threshold_window_average with the slower reference_average.
struct run_spec {
  uint32_t start;
  uint32_t span;
  double value;
  bool has_metric = true;
};

// The pass flag as the evaluator left it, with the value of result 1, which holds the outcome's
// code and is 0 after the test probe.
struct outcome {
  bool pass;
  double code;
};

// A probe of the type: writes its measurement (memory 24, or 23 in megabytes; cpu 20; bandwidth
// 57 total, 83 inbound, 84 outbound) after a passing outcome.
void test_probe(monitor_result_buffer& r, const std::vector<int32_t>& metrics, const run_spec& s) {
  r.clear();
  // Each run starts as passed with code 0, so a failure seen by a test was made by the thresholds.
  r.set_outcome(true, 0);
  if (s.has_metric)
    for (int32_t m : metrics) r.set(m, s.value);
}

// The texts go into the tree as given, with no check, which lets tests pass an empty limit or
// "5m". The returned pointer owns the tree and has to outlive the calls that take its raw pointer.
xml_ptr settings(std::initializer_list<std::pair<const char*, const char*>> values) {
  xml_ptr t(xml_new());
  for (const auto& [path, text] : values) xml_set_value_at_path(t.get(), path, text);
  return t;
}

// The history outlives a test object, and most tests use monitor 7, so it is cleared on both sides
// of a test.
struct Thresholds : ::testing::Test {
  void SetUp() override { threshold_history_clear(); }
  void TearDown() override { threshold_history_clear(); }

  // Does not clear the history itself. Callers that want a fresh start must do so, and some leave
  // it in place to go on from earlier runs.
  static std::vector<outcome> series(uint32_t type, const xml_obj* tree, std::vector<int32_t> metrics,
                                     const std::vector<run_spec>& runs, int64_t id = 7) {
    std::vector<outcome> out;
    for (const run_spec& s : runs) {
      monitor_run_record run;
      run.id = id;
      run.type_id = type;
      run.start = s.start;
      run.span = s.span;
      test_probe(run.results, metrics, s);
      bool pass = run.results.passed();
      monitor_thresholds_apply(type, tree, pass, run);
      // The evaluator changes the verdict in two places, the flag and the run's results, and they
      // must agree after each run.
      EXPECT_EQ(pass, run.results.passed());
      out.push_back({pass, run.results.find(1)->value});
    }
    return out;
  }
  // Runs every 60 s from 1000, each standing for 60 s, with these values.
  static std::vector<run_spec> every_minute(std::initializer_list<double> values) {
    // Five values give starts of 1000, 1060, 1120, 1180 and 1240, so the runs meet without gaps or
    // overlaps.
    std::vector<run_spec> runs;
    uint32_t t = 1000;
    for (double v : values) {
      runs.push_back({t, 60, v});
      t += 60;
    }
    return runs;
  }
  static size_t samples_of(int64_t id) {
    // The lock is held until the size has been read, since h points into the shared history. A
    // monitor without a history counts as 0, the same as one with an empty history.
    std::lock_guard<std::mutex> g(threshold_lock());
    const threshold_history* h = threshold_history_find(id, false, 0);
    return h ? h->samples.size() : 0;
  }
};

// The newest value weighs one second when its own run is judged: four runs of 75 and then 95 give
// (240 x 75 + 95) / 241, about 75.1, which is below 80 and passes although 95 is above 90.
TEST_F(Thresholds, CpuNeedsBothLastValueAndAverageBeyondTheirLimits) {
  xml_ptr cpu = settings({{"nv/thold/lvmax", "90"}, {"nv/thold/avgmax", "80"}, {"nv/thold/avgspan", "300"}});
  const struct {
    const char* what;
    std::initializer_list<double> values;
    bool pass;
    double code;
  } cases[] = {
      // Four minutes of 85 then 95: last above 90, average about 85 above 80.
      {"both breach", {85, 85, 85, 85, 95}, false, 218},
      {"average within", {75, 75, 75, 75, 95}, true, 0},
      {"last value at its limit", {85, 85, 85, 85, 90}, true, 0},
      // (240 x 79.9375 + 95) / 241 is exactly 80: equal is no breach.
      {"average at its limit", {79.9375, 79.9375, 79.9375, 79.9375, 95}, true, 0},
      {"average just above", {79.94, 79.94, 79.94, 79.94, 95}, false, 218},
  };
  for (const auto& c : cases) {
    threshold_history_clear();
    const auto out = series(36, cpu.get(), {20}, every_minute(c.values));
    EXPECT_EQ(out.back().pass, c.pass) << c.what;
    EXPECT_EQ(out.back().code, c.code) << c.what;
    // The earlier runs pass even where the average is already above 80, because their last value
    // stays below 90.
    for (size_t i = 0; i + 1 < out.size(); ++i) EXPECT_TRUE(out[i].pass) << c.what << " run " << i;
  }
}

TEST_F(Thresholds, MemoryLimitsAreMinimums) {
  for (const char* metric : {"percent", "MB"}) {
    const int32_t m = std::string(metric) == "MB" ? 23 : 24;
    xml_ptr mem = settings({{"nv/thold/lvmin", "20"}, {"nv/thold/avgmin", "30"}, {"nv/thold/avgspan", "300"},
                            {"nv/thold/metric", metric}});
    threshold_history_clear();
    EXPECT_FALSE(series(35, mem.get(), {m}, every_minute({10, 10, 10})).back().pass) << metric;
    // The history is not cleared before this call, so it goes on from the three runs above, which
    // hold the same value.
    EXPECT_EQ(series(35, mem.get(), {m}, every_minute({10})).back().code, 218) << metric;
    threshold_history_clear();
    for (const outcome& o : series(35, mem.get(), {m}, every_minute({90, 99, 1e9}))) EXPECT_TRUE(o.pass) << metric;
    // The other unit's metric is not read: its value is absent, so 0.0 with no weight.
    threshold_history_clear();
    EXPECT_TRUE(series(35, mem.get(), {m == 23 ? 24 : 23}, every_minute({10, 10})).back().pass) << metric;
  }
}

// The absent value reads as 0, below the minimum of 20, but with no covered seconds there is no
// average to breach, and both must breach. The runs still leave a sample each.
TEST_F(Thresholds, AbsentMetricBreachesAloneButCoversNothing) {
  xml_ptr mem = settings({{"nv/thold/lvmin", "20"}, {"nv/thold/avgmin", "30"}, {"nv/thold/avgspan", "300"}});
  const auto out = series(35, mem.get(), {24}, {{1000, 60, 0, false}, {1060, 60, 0, false}});
  EXPECT_TRUE(out.back().pass);
  EXPECT_EQ(samples_of(7), 2u);
}

// The measured 10 is within the limits used here, so a failure comes from the settings alone.
TEST_F(Thresholds, IncompleteOrOutOfRangeSettingsFailWith101) {
  const struct {
    const char* what;
    std::initializer_list<std::pair<const char*, const char*>> values;
  } cases[] = {
      {"no last-value limit", {{"nv/thold/avgmax", "80"}, {"nv/thold/avgspan", "300"}}},
      {"empty average limit", {{"nv/thold/lvmax", "90"}, {"nv/thold/avgmax", ""}, {"nv/thold/avgspan", "300"}}},
      {"no span", {{"nv/thold/lvmax", "90"}, {"nv/thold/avgmax", "80"}}},
      {"span above 31 days", {{"nv/thold/lvmax", "90"}, {"nv/thold/avgmax", "80"}, {"nv/thold/avgspan", "2678401"}}},
      {"span not a number", {{"nv/thold/lvmax", "90"}, {"nv/thold/avgmax", "80"}, {"nv/thold/avgspan", "5m"}}},
  };
  for (const auto& c : cases) {
    xml_ptr cpu = settings(c.values);
    threshold_history_clear();
    const auto out = series(36, cpu.get(), {20}, every_minute({10, 10}));
    EXPECT_FALSE(out.back().pass) << c.what;
    EXPECT_EQ(out.back().code, 101) << c.what;
    EXPECT_EQ(samples_of(7), 1u) << c.what;  // recorded, the history reset each time
  }
  // 31 days are 31 x 86400 = 2678400 seconds: that span is accepted, and one second more is
  // refused above.
  xml_ptr ok = settings({{"nv/thold/lvmax", "90"}, {"nv/thold/avgmax", "80"}, {"nv/thold/avgspan", "2678400"}});
  EXPECT_TRUE(series(36, ok.get(), {20}, every_minute({10})).back().pass);
}

TEST_F(Thresholds, ShortSpanIsRaisedTo15Seconds) {
  xml_ptr cpu = settings({{"nv/thold/lvmax", "50"}, {"nv/thold/avgmax", "50"}, {"nv/thold/avgspan", "10"}});
  // 2 s of 0 end at 1001; the breaching 60 at 1012. Over 15 s the average is 20 (passes); over
  // 10 s only the 60 would count.
  const auto out = series(36, cpu.get(), {20}, {{999, 2, 0}, {1012, 1, 60}});
  EXPECT_TRUE(out.back().pass);
  xml_set_value_at_path(cpu.get(), "nv/thold/avgspan", "15");
  threshold_history_clear();
  EXPECT_TRUE(series(36, cpu.get(), {20}, {{999, 2, 0}, {1012, 1, 60}}).back().pass);
  // The run from 996 still reaches into a span of 16 s. One second of 0 beside the 60 is enough to
  // bring the average down to 30, below 50; the run at 995 in the last case is too old, and 60
  // alone breaches.
  xml_set_value_at_path(cpu.get(), "nv/thold/avgspan", "16");
  threshold_history_clear();
  EXPECT_TRUE(series(36, cpu.get(), {20}, {{996, 2, 0}, {1012, 1, 60}}).back().pass);
  threshold_history_clear();
  EXPECT_FALSE(series(36, cpu.get(), {20}, {{995, 1, 0}, {1012, 1, 60}}).back().pass);  // trimmed away
}

TEST_F(Thresholds, ChangedMemoryUnitResetsTheHistory) {
  // The span of 3000 s would still take in the three old runs. With them the average would be near
  // 50 and pass, so the failure below shows that they were dropped.
  xml_ptr mem = settings({{"nv/thold/lvmin", "20"}, {"nv/thold/avgmin", "30"}, {"nv/thold/avgspan", "3000"}});
  series(35, mem.get(), {24}, every_minute({50, 50, 50}));
  EXPECT_EQ(samples_of(7), 3u);
  xml_set_value_at_path(mem.get(), "nv/thold/metric", "mb");
  // The percentages are gone: the one low megabyte value alone decides the average.
  EXPECT_FALSE(series(35, mem.get(), {23}, {{1180, 60, 10}}).back().pass);
  EXPECT_EQ(samples_of(7), 1u);
}

// All three metrics get the same value, so the code tells which set was judged: 218 for the total,
// 331 inbound, 332 outbound. The outbound limit of 8.192 kilobits is 1 kB/s, which 1.5 exceeds.
TEST_F(Thresholds, BandwidthSetsSwitchesCodesAndUnits) {
  const std::vector<int32_t> all = {57, 83, 84};
  const struct {
    const char* what;
    std::initializer_list<std::pair<const char*, const char*>> values;
    double value;
    bool pass;
    double code;
  } cases[] = {
      // Kilobits: 100 / 8.192 = 12.2 kB/s.
      {"total in kilobits", {{"nv/checkbandwidth", "true"}, {"nv/thold/lvmax", "100"}, {"nv/thold/avgmax", "100"},
                             {"nv/thold/avgspan", "300"}}, 13, false, 218},
      {"total in kilobytes", {{"nv/checkbandwidth", "1"}, {"nv/thold/lvmax", "100"}, {"nv/thold/avgmax", "100"},
                              {"nv/thold/avgspan", "300"}, {"nv/thold/metric", "KiloBytes"}}, 13, true, 0},
      {"below in kilobits", {{"nv/checkbandwidth", "TRUE"}, {"nv/thold/lvmax", "100"}, {"nv/thold/avgmax", "100"},
                             {"nv/thold/avgspan", "300"}}, 12.2, true, 0},
      {"inbound", {{"nv/checkbandwidthin", "true"}, {"nv/thold/lvmaxin", "100"}, {"nv/thold/avgmaxin", "100"},
                   {"nv/thold/avgspanin", "300"}}, 13, false, 331},
      {"outbound", {{"nv/checkbandwidthout", "true"}, {"nv/thold/lvmaxout", "8.192"}, {"nv/thold/avgmaxout", "8.192"},
                    {"nv/thold/avgspanout", "300"}}, 1.5, false, 332},
      // Switches off: not evaluated at all, so incomplete limits fail nothing.
      {"switched off", {{"nv/checkbandwidth", "false"}, {"nv/thold/lvmax", "1"}}, 1e9, true, 0},
      {"switched on, incomplete", {{"nv/checkbandwidthout", "yes"}, {"nv/checkbandwidthin", "1"}}, 0, false, 101},
  };
  for (const auto& c : cases) {
    xml_ptr bw = settings(c.values);
    threshold_history_clear();
    const auto out = series(37, bw.get(), all, every_minute({c.value, c.value, c.value}));
    EXPECT_EQ(out.back().pass, c.pass) << c.what;
    EXPECT_EQ(out.back().code, c.code) << c.what;
  }
}

TEST_F(Thresholds, BandwidthHistoryHoldsAllThreeSets) {
  xml_ptr bw = settings({{"nv/checkbandwidth", "1"}, {"nv/checkbandwidthin", "1"}, {"nv/checkbandwidthout", "1"},
                         {"nv/thold/metric", "kilobytes"},
                         {"nv/thold/lvmax", "100"}, {"nv/thold/avgmax", "100"}, {"nv/thold/avgspan", "300"},
                         {"nv/thold/lvmaxin", "100"}, {"nv/thold/avgmaxin", "100"}, {"nv/thold/avgspanin", "300"},
                         {"nv/thold/lvmaxout", "100"}, {"nv/thold/avgmaxout", "100"}, {"nv/thold/avgspanout", "300"}});
  series(37, bw.get(), {57, 83, 84}, every_minute({5, 5}));
  // Two runs with three sets each leave six samples in the one history of the monitor.
  EXPECT_EQ(samples_of(7), 6u);
  threshold_request r;
  // The caller fills in the monitor and the metric; the average, covered seconds and code come
  // back in the same object. At 1120 both outbound runs are complete, so 2 x 60 = 120 seconds are
  // covered.
  r.monitor_id = 7;
  r.selector = 84;
  ASSERT_TRUE(monitor_threshold_get(r, 37, bw.get(), 1120));
  EXPECT_DOUBLE_EQ(r.average, 5);
  EXPECT_EQ(r.covered, 120u);
  EXPECT_EQ(r.code, 0x000B1002u);
}

// The value 99 is above both limits, yet the probe's own code 12 stays. The sample is recorded all
// the same.
TEST_F(Thresholds, FailedProbeIsLeftAsItIs) {
  xml_ptr cpu = settings({{"nv/thold/lvmax", "90"}, {"nv/thold/avgmax", "80"}, {"nv/thold/avgspan", "300"}});
  monitor_run_record run;
  run.id = 3;
  run.start = 1000;
  run.span = 60;
  run.results.set_outcome(false, 12);
  run.results.set(20, 99);
  bool pass = false;
  monitor_thresholds_apply(36, cpu.get(), pass, run);
  EXPECT_EQ(run.results.find(1)->value, 12);
  EXPECT_EQ(samples_of(3), 1u);
  // Other types and missing trees or runs: nothing at all.
  pass = true;
  monitor_thresholds_apply(16, cpu.get(), pass, run);
  monitor_thresholds_apply(36, nullptr, pass, run);
  threshold_check(36, cpu.get(), pass, nullptr, 0);
  EXPECT_TRUE(pass);
  EXPECT_EQ(samples_of(3), 1u);
}

// The settings have no limits, so the run has to fail, but the 64 results leave no room for an
// outcome. The failure then shows in the pass flag alone.
TEST_F(Thresholds, FullResultBufferDropsTheCodes) {
  xml_ptr cpu = settings({{"nv/thold/avgspan", "300"}});
  monitor_run_record run;
  run.start = 1000;
  run.span = 60;
  for (int i = 0; i < 64; ++i) run.results.append(100 + i, 1);
  bool pass = true;
  monitor_thresholds_apply(36, cpu.get(), pass, run);
  EXPECT_FALSE(pass);
  EXPECT_EQ(run.results.count, 64u);
}

TEST_F(Thresholds, PruneKeepsOnlyMonitorsOfTheStore) {
  config_ref kept(config_create_object(16, 501));
  cfg_monitors().insert(kept.get());
  xml_ptr cpu = settings({{"nv/thold/lvmax", "90"}, {"nv/thold/avgmax", "80"}, {"nv/thold/avgspan", "300"}});
  series(36, cpu.get(), {20}, every_minute({1}), 501);
  series(36, cpu.get(), {20}, every_minute({1}), 502);
  threshold_histories_prune();
  // Taken out after the pruning, because before it 501 would be pruned as well. The store is
  // shared, so the record must not stay for later tests.
  cfg_monitors().remove(501);
  EXPECT_EQ(threshold_history_count(), 1u);
  EXPECT_EQ(samples_of(501), 1u);
}

// The value each second of [from, to) holds by the averaging rules, one second at a time.
std::pair<double, uint32_t> reference_average(const std::vector<threshold_sample>& samples, uint32_t from,
                                              uint32_t to, uint32_t code) {
  // Seconds from a up to but not including b, so an interval that ends where the next begins
  // shares no second with it.
  struct interval {
    uint64_t a, b;
    double v;
  };
  std::vector<interval> held;
  bool holding = false;
  interval cur{};
  // Ends the current interval at the next sample's time t. For one ending at 1060, t = 1040 cuts
  // it to 1040, t = 1064 stretches it over the gap of 4 s, and t = 1070 leaves it at 1060.
  auto close_at = [&](uint64_t t) {
    uint64_t end = cur.b;
    if (t < end) end = t;
    else if (t - end <= 5) end = t;
    held.push_back({cur.a, end, cur.v});
  };
  for (const threshold_sample& s : samples) {
    if (s.code != code) continue;
    // A sample without weight adds no value of its own but ends a hold still running at its time.
    // The interval stays open, so a sample within the next 5 s can still stretch it.
    if (s.weight == 0) {
      if (holding && cur.b >= s.time) cur.b = s.time;
      continue;
    }
    // Of two weighted samples at one time, the first counts and the second is ignored.
    if (holding && s.time <= cur.a) continue;
    if (holding) close_at(s.time);
    holding = true;
    // The sum is made in 64 bits, so a late start plus its weight cannot wrap around.
    cur = {s.time, uint64_t(s.time) + s.weight, s.value};
  }
  if (holding && to > cur.a) close_at(to);
  // An empty window is widened to one second, after the last interval has been closed at the
  // original end.
  if (to == from) to = from + 1;
  double sum = 0;
  uint32_t covered = 0;
  for (uint64_t sec = from; sec < to; ++sec)
    for (const interval& i : held)
      if (sec >= i.a && sec < i.b) {
        sum += i.v;
        ++covered;
        break;
      }
  return {covered ? sum / covered : 0.0, covered};
}

TEST_F(Thresholds, WindowAverageMatchesSecondBySecondReference) {
  // The fixed seed gives the same samples on each run, so a round number in a failure can be
  // reproduced.
  std::mt19937 rng(44);
  for (int round = 0; round < 300; ++round) {
    std::vector<threshold_sample> samples;
    uint32_t t = 1000 + rng() % 50;
    const int n = 1 + int(rng() % 12);
    for (int i = 0; i < n; ++i) {
      threshold_sample s;
      s.time = t;
      s.weight = rng() % 5 == 0 ? 0 : 1 + rng() % 40;
      s.value = double(rng() % 1000) / 10;
      // About one sample in six carries another code, which both calculations must leave out.
      s.code = rng() % 6 == 0 ? 0x00040001 : 0x00080001;
      samples.push_back(s);
      t += rng() % 4 == 0 ? 0 : rng() % 45;  // now and then two samples at one time
    }
    // The window may start before the first sample or after the last one, and its length may be 0.
    const uint32_t from = 990 + rng() % 200;
    const uint32_t to = from + rng() % 300;
    threshold_history h;
    h.samples.assign(samples.begin(), samples.end());
    double average = 0;
    uint32_t covered = 0;
    threshold_window_average(h, from, to, average, covered, 0x00080001);
    const auto [ref_average, ref_covered] = reference_average(samples, from, to, 0x00080001);
    // The covered seconds are whole numbers and must match exactly; the averages get a small
    // tolerance for floating-point rounding.
    ASSERT_EQ(covered, ref_covered) << "round " << round;
    ASSERT_NEAR(average, ref_average, 1e-9) << "round " << round;
  }
}

}  // namespace
