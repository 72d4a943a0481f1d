// The monitor's state machine: direct changes, test steps, alert steps, frozen states, the
// availability figure and the "monitor state change" lines.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "config/monitor_obj.h"
#include "config/runtime_event_switches.h"
#include "config/threshold_history.h"

namespace {

std::atomic<uint32_t> fake_time{1000000};
uint32_t fake_clock() { return fake_time.load(); }

constexpr int64_t monitor_id = 4242;

xml_ptr monitor_tree(const char* enabled = "true", const char* notify = "3", const char* maxalerts = "3") {
  xml_ptr t(xml_new());
  xml_set_value(t.get(), "id", std::to_string(monitor_id).c_str());
  xml_set_value(t.get(), "typeid", "16");
  xml_set_value(t.get(), "enabled", enabled);
  xml_set_value(t.get(), "notifyfailures", notify);
  xml_set_value(t.get(), "maxalerts", maxalerts);
  xml_set_value(t.get(), "maxtest", "120");
  xml_set_value_at_path(t.get(), "testing/up", "300");
  xml_set_value_at_path(t.get(), "testing/warn", "200");
  xml_set_value_at_path(t.get(), "testing/down", "100");
  xml_set_value_at_path(t.get(), "testing/lost", "50");
  xml_set_value_at_path(t.get(), "nv/ui/name", "gateway");
  return t;
}

class MonitorState : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_time = 1000000;
    kx6_monitor_obj::set_clock(fake_clock);
    previous_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
    uint8_t switches[runtime_event_switch_count] = {};
    switches[3] = 1;  // monitor state changes
    runtime_event_switches_publish(switches, runtime_event_switch_count);
    threshold_history_clear();
  }
  void TearDown() override {
    spdlog::set_default_logger(previous_);
    runtime_event_switches_reset();
    kx6_monitor_obj::set_clock(nullptr);
    threshold_history_clear();
  }

  // A loaded, enabled monitor (uninitialized, nextrun 0).
  config_ref make(xml_ptr tree = monitor_tree(), bool listener = false) {
    auto* m = new kx6_monitor_obj(monitor_id, listener ? 34 : 16, nullptr, listener);
    if (listener) xml_set_value(tree.get(), "typeid", "34");
    EXPECT_TRUE(m->attach_tree(tree.release(), true));
    return config_ref(m);
  }
  static kx6_monitor_obj& mon(const config_ref& r) { return *static_cast<kx6_monitor_obj*>(r.get()); }

  // One test at the current fake time, then the clock moves on by `advance` seconds.
  uint32_t step(kx6_monitor_obj& m, bool passed, bool counts = true, uint32_t advance = 60) {
    monitor_state_snapshot snap;
    const uint32_t r = m.change_state_from_test(passed, counts, fake_time, 300, snap);
    fake_time += advance;
    return r;
  }

  std::string take_log() {
    std::string s = log_.str();
    log_.str("");
    return s;
  }

  std::ostringstream log_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(MonitorState, StateNamesAndOrder) {
  const char* names[] = {"up", "warn", "down", "lost", "suspended", "disabled", "maintenance", "uninitialized",
                         "listening"};
  const uint32_t order[] = {6, 2, 1, 0, 3, 7, 4, 5, 6};
  for (uint32_t s = 0; s < 9; ++s) {
    EXPECT_STREQ(kx6_monitor_obj::state_name(s), names[s]);
    EXPECT_EQ(kx6_monitor_obj::state_order_of(s), order[s]) << s;
  }
  EXPECT_STREQ(kx6_monitor_obj::state_name(9), "unknown");
  EXPECT_EQ(kx6_monitor_obj::state_order_of(0xFFFFFFFF), 8u);
}

// Defaults: warn, warn, down with an alert, every third counted failure another alert; once three
// alerts were sent the monitor is lost and nothing more is due.
TEST_F(MonitorState, FailureTraceWithDefaults) {
  config_ref r = make();
  kx6_monitor_obj& m = mon(r);
  ASSERT_EQ(step(m, true), MONITOR_STEP_NONE);
  ASSERT_EQ(m.state, MONITOR_UP);

  const struct {
    uint32_t state, result, nextrun_interval;
  } trace[] = {{MONITOR_WARN, 0, 200}, {MONITOR_WARN, 0, 200}, {MONITOR_DOWN, 2, 100},
               {MONITOR_DOWN, 0, 100}, {MONITOR_DOWN, 0, 100}, {MONITOR_DOWN, 2, 100},
               {MONITOR_DOWN, 0, 100}, {MONITOR_DOWN, 0, 100}, {MONITOR_DOWN, 2, 100}};
  const uint32_t first_failure = fake_time;
  uint32_t i = 0;
  for (const auto& e : trace) {
    ++i;
    const uint32_t t = fake_time;
    EXPECT_EQ(step(m, false), e.result) << "failure " << i;
    EXPECT_EQ(m.state, e.state) << "failure " << i;
    EXPECT_EQ(m.nextrun, t + e.nextrun_interval) << "failure " << i;
    EXPECT_EQ(m.failures, i);
    EXPECT_EQ(m.critfailures, i);
    EXPECT_EQ(m.alert_level, i / 3);
    EXPECT_EQ(m.alertssent, 0u);
    EXPECT_EQ(m.fail_utc, first_failure);
    EXPECT_EQ(m.up_utc, 0u);
  }
  m.alertssent = 3;  // the alert selection counted three sent alerts
  EXPECT_EQ(step(m, false), MONITOR_STEP_NONE);
  EXPECT_EQ(m.state, MONITOR_LOST);
  EXPECT_EQ(step(m, false), MONITOR_STEP_NONE);
  EXPECT_EQ(m.state, MONITOR_LOST);

  // A pass after alert steps is a recovery and clears every counter.
  const uint32_t pass_time = fake_time;
  EXPECT_EQ(step(m, true), MONITOR_STEP_RECOVERED);
  EXPECT_EQ(m.state, MONITOR_UP);
  EXPECT_EQ(m.up_utc, pass_time);
  EXPECT_EQ(m.fail_utc, 0u);
  EXPECT_EQ(m.failures + m.critfailures + m.alertssent + m.alert_level, 0u);
  EXPECT_EQ(m.nextrun, pass_time + 300);

  // The event lines: one per change, none for uninitialized -> up.
  const std::string log = take_log();
  EXPECT_EQ(log,
            "info monitor state change | from(up) to(warn) name(gateway) type(ping) id(4242)\n"
            "info monitor state change | from(warn) to(down) name(gateway) type(ping) id(4242)\n"
            "info monitor state change | from(down) to(lost) name(gateway) type(ping) id(4242)\n"
            "info monitor state change | from(lost) to(up) name(gateway) type(ping) id(4242)\n");
}

TEST_F(MonitorState, AlertStepVariants) {
  {  // notifyfailures 0: every counted failure is a step, the first one already alerts
    config_ref r = make(monitor_tree("true", "0", "3"));
    EXPECT_EQ(step(mon(r), false), MONITOR_STEP_ALERT);
    EXPECT_EQ(mon(r).state, MONITOR_DOWN);
    EXPECT_EQ(step(mon(r), false), MONITOR_STEP_ALERT);
    EXPECT_EQ(mon(r).alert_level, 2u);
  }
  {  // failures that do not count leave the step alone: warn stays warn, no alert
    config_ref r = make();
    step(mon(r), false);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(step(mon(r), false, false), MONITOR_STEP_NONE);
    EXPECT_EQ(mon(r).state, MONITOR_WARN);
    EXPECT_EQ(mon(r).critfailures, 1u);
    EXPECT_EQ(mon(r).failures, 6u);
    EXPECT_EQ(mon(r).alert_level, 0u);
  }
  {  // a pass after failures that never alerted is no recovery
    config_ref r = make();
    step(mon(r), false);
    step(mon(r), false);
    EXPECT_EQ(step(mon(r), true), MONITOR_STEP_NONE);
  }
  {  // maxalerts 0: the step is reached but no alert is due, and a pass never recovers
    config_ref r = make(monitor_tree("true", "3", "0"));
    for (int i = 0; i < 2; ++i) step(mon(r), false);
    EXPECT_EQ(step(mon(r), false), MONITOR_STEP_NONE);
    EXPECT_EQ(mon(r).state, MONITOR_LOST);
    EXPECT_EQ(mon(r).alert_level, 1u);
    EXPECT_EQ(step(mon(r), true), MONITOR_STEP_NONE);
  }
}

TEST_F(MonitorState, SnapshotHoldsTheStateBeforeTheStep) {
  config_ref r = make();
  kx6_monitor_obj& m = mon(r);
  for (int i = 0; i < 3; ++i) step(m, false);
  monitor_state_snapshot snap;
  snap.alertssent = 77;  // cleared first
  const uint32_t lastrun = m.lastrun, nextrun = m.nextrun;
  m.change_state_from_test(true, true, fake_time, 300, snap);
  EXPECT_EQ(snap.state, MONITOR_DOWN);
  EXPECT_EQ(snap.lastrun, lastrun);
  EXPECT_EQ(snap.nextrun, nextrun);
  EXPECT_EQ(snap.failures, 3u);
  EXPECT_EQ(snap.critfailures, 3u);
  EXPECT_EQ(snap.alert_level, 1u);
  EXPECT_EQ(snap.alertssent, 0u);
  EXPECT_FALSE(snap.last_passed);
  EXPECT_EQ(snap.result_span, 300u);
}

TEST_F(MonitorState, FrozenStatesOnlyAdvanceAvailability) {
  config_ref r = make();
  kx6_monitor_obj& m = mon(r);
  step(m, true, true, 100);
  take_log();
  for (uint32_t frozen : {MONITOR_SUSPENDED, MONITOR_DISABLED, MONITOR_MAINTENANCE}) {
    m.change_state(MONITOR_UNINITIALIZED);
    step(m, true, true, 100);
    m.change_state(frozen);
    EXPECT_EQ(m.nextrun, MONITOR_TIME_NEVER);
    const uint32_t lastrun = m.lastrun, len = m.avail_len();
    fake_time += 500;
    monitor_state_snapshot snap;
    EXPECT_EQ(m.change_state_from_test(false, true, fake_time - 10, 300, snap), MONITOR_STEP_FROZEN);
    EXPECT_EQ(m.state, frozen);
    EXPECT_EQ(m.nextrun, MONITOR_TIME_NEVER);
    EXPECT_EQ(m.lastrun, lastrun);
    EXPECT_EQ(m.failures, 0u);
    // The frozen result span is 0, so nothing is added; the figure itself stays.
    EXPECT_EQ(m.avail_len(), len);
  }
}

TEST_F(MonitorState, ResultWhileSuspendedStillAdvancesAvailability) {
  config_ref r = make();
  kx6_monitor_obj& m = mon(r);
  step(m, true, true, 0);
  // Suspension arrives from outside while the monitor's last result (span 300) still counts.
  m.inprogress = 1;
  fake_time += 100;
  m.state = MONITOR_SUSPENDED;  // as a page would have set it between two tests
  const uint32_t nextrun = m.nextrun;
  monitor_state_snapshot snap;
  EXPECT_EQ(m.change_state_from_test(false, true, fake_time + 50, 300, snap), MONITOR_STEP_FROZEN);
  EXPECT_EQ(m.avail_len(), 150u);
  EXPECT_DOUBLE_EQ(m.avail(), 1.0);
  EXPECT_EQ(m.nextrun, nextrun);
  EXPECT_EQ(m.failures, 0u);
}

TEST_F(MonitorState, DirectChanges) {
  config_ref r = make();
  kx6_monitor_obj& m = mon(r);
  EXPECT_EQ(m.state, MONITOR_UNINITIALIZED);
  EXPECT_EQ(m.nextrun, 0u);
  step(m, false);
  step(m, false);
  step(m, false);
  monitor_result_buffer results;
  results.set_outcome(false, 5);
  m.set_results(results);

  // Suspending while a probe runs: counters and results cleared, nextrun kept for the probe.
  m.inprogress = 1;
  const uint32_t nextrun = m.nextrun;
  m.change_state(MONITOR_SUSPENDED);
  EXPECT_EQ(m.state, MONITOR_SUSPENDED);
  EXPECT_EQ(m.nextrun, nextrun);
  EXPECT_EQ(m.failures + m.critfailures + m.alertssent + m.alert_level, 0u);
  EXPECT_EQ(m.results().count, 0u);
  EXPECT_EQ(m.lastrun, fake_time.load());
  EXPECT_EQ(m.fail_utc, fake_time.load());
  EXPECT_EQ(m.up_utc, 0u);
  EXPECT_FALSE(m.last_passed());
  m.inprogress = 0;

  const struct {
    uint32_t to, nextrun;
  } cases[] = {{MONITOR_UNINITIALIZED, 0},
               {MONITOR_MAINTENANCE, MONITOR_TIME_NEVER},
               {MONITOR_DISABLED, MONITOR_TIME_NEVER},
               {MONITOR_UP, 0},  // lastrun + the up interval, below
               {MONITOR_DOWN, 0}};
  for (const auto& c : cases) {
    fake_time += 7;
    m.change_state(c.to);
    EXPECT_EQ(m.state, c.to);
    const uint32_t expected = c.to == MONITOR_UP     ? m.lastrun + 300
                              : c.to == MONITOR_DOWN ? m.lastrun + 100
                                                     : c.nextrun;
    EXPECT_EQ(m.nextrun, expected) << kx6_monitor_obj::state_name(c.to);
  }
  const std::string log = take_log();
  EXPECT_NE(log.find("from(down) to(suspended)"), std::string::npos) << log;
  EXPECT_NE(log.find("from(disabled) to(up)"), std::string::npos) << log;
}

TEST_F(MonitorState, EveryDirectChangeIsToldToTheScheduleHook) {
  static std::vector<std::pair<int64_t, uint32_t>> told;  // id and nextrun as the hook saw them
  told.clear();
  kx6_monitor_obj::set_schedule_hook([](kx6_monitor_obj& m) { told.emplace_back(m.id(), m.nextrun.load()); });
  config_ref r = make();  // loading an enabled monitor: uninitialized
  kx6_monitor_obj& m = mon(r);
  step(m, true);          // a test's step is the probe run's to tell
  m.change_state(MONITOR_SUSPENDED);
  m.change_state(MONITOR_UNINITIALIZED);
  kx6_monitor_obj::set_schedule_hook(nullptr);
  m.change_state(MONITOR_DISABLED);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0], std::make_pair(monitor_id, 0u));
  EXPECT_EQ(told[1], std::make_pair(monitor_id, MONITOR_TIME_NEVER));
  EXPECT_EQ(told[2], std::make_pair(monitor_id, 0u));  // the hook sees the new next run
}

TEST_F(MonitorState, QuietChangesAndSwitch) {
  // uninitialized -> disabled (loading a disabled monitor) and uninitialized -> up write nothing.
  config_ref disabled = make(monitor_tree("false"));
  EXPECT_EQ(mon(disabled).state, MONITOR_DISABLED);
  config_ref r = make();
  step(mon(r), true);
  EXPECT_EQ(take_log(), "");
  // A change to the same state writes nothing; with the category off nothing is written either.
  mon(r).change_state(MONITOR_UP);
  EXPECT_EQ(take_log(), "");
  uint8_t off[runtime_event_switch_count] = {};
  runtime_event_switches_publish(off, runtime_event_switch_count);
  step(mon(r), false);
  EXPECT_EQ(mon(r).state, MONITOR_WARN);
  EXPECT_EQ(take_log(), "");
}

TEST_F(MonitorState, ListenerListens) {
  config_ref r = make(monitor_tree(), true);
  kx6_monitor_obj& m = mon(r);
  EXPECT_EQ(m.state, MONITOR_LISTENING);
  EXPECT_EQ(m.nextrun, MONITOR_TIME_NEVER);
  EXPECT_EQ(m.up_utc, fake_time.load());
  EXPECT_EQ(m.fail_utc, 0u);
  EXPECT_EQ(m.interval_up + m.interval_warn + m.interval_down + m.interval_lost + m.maxtest, 0u);
  EXPECT_FALSE(m.stats_enabled);
}

TEST_F(MonitorState, Availability) {
  config_ref r = make();
  kx6_monitor_obj& m = mon(r);
  double ratio = 5;
  EXPECT_FALSE(m.availability_at(fake_time, ratio));
  EXPECT_EQ(ratio, 0.0);

  // One pass with a span of 300, asked 600 s later: 1.0 over 300 s.
  const uint32_t t0 = fake_time;
  monitor_state_snapshot snap;
  m.change_state_from_test(true, true, t0, 300, snap);
  ASSERT_TRUE(m.availability_at(t0 + 600, ratio));
  EXPECT_DOUBLE_EQ(ratio, 1.0);
  EXPECT_EQ(m.availability_length_at(t0 + 600), 300u);
  EXPECT_EQ(m.availability_length_at(t0 + 120), 120u);
  EXPECT_EQ(m.availability_length_at(t0 - 1), 0u);  // a test time ahead of t covers nothing

  // A failure 100 s later folds the 100 passed seconds in; 50 failed seconds later: 100 of 150.
  m.change_state_from_test(false, true, t0 + 100, 300, snap);
  EXPECT_EQ(m.avail_len(), 100u);
  EXPECT_DOUBLE_EQ(m.avail(), 1.0);
  ASSERT_TRUE(m.availability_at(t0 + 150, ratio));
  EXPECT_DOUBLE_EQ(ratio, 100.0 / 150.0);
  m.accumulate_availability(t0 + 150);
  EXPECT_EQ(m.avail_len(), 150u);
  EXPECT_DOUBLE_EQ(m.avail(), 100.0 / 150.0);
  m.accumulate_availability(t0 + 50);  // before lastrun: nothing
  EXPECT_EQ(m.avail_len(), 150u);

  // A direct change to a frozen state folds up to now (the 50 s folded above count once) and
  // then covers nothing more.
  fake_time = t0 + 200;
  m.change_state(MONITOR_MAINTENANCE);
  EXPECT_EQ(m.result_span(), 0u);
  EXPECT_EQ(m.avail_len(), 200u);
  ASSERT_TRUE(m.availability_at(t0 + 10000, ratio));
  EXPECT_DOUBLE_EQ(ratio, 0.5);
}

TEST_F(MonitorState, FrozenChangeDropsThresholdHistory) {
  config_ref r = make();
  {
    std::lock_guard<std::mutex> g(threshold_lock());
    threshold_history* h = threshold_history_find(monitor_id, true, 0x00080001);
    h->samples.push_back({50.0, 100, 300, 0x00080001});
  }
  mon(r).change_state(MONITOR_SUSPENDED);
  std::lock_guard<std::mutex> g(threshold_lock());
  threshold_history* h = threshold_history_find(monitor_id, false, 0);
  ASSERT_NE(h, nullptr);  // the emptied history stays
  EXPECT_TRUE(h->samples.empty());
}

// The scheduler reads run fields without the configuration lock and pages read the availability
// while the probe thread writes them: none of it may race (ThreadSanitizer, or the atomics).
TEST_F(MonitorState, ConcurrentReadersSeeWholeValues) {
  config_ref r = make();
  kx6_monitor_obj& m = mon(r);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    double ratio;
    uint32_t seen = 0;
    while (!stop) {
      seen += m.nextrun + m.state + m.failures;
      m.availability_at(fake_time + 10, ratio);
      const monitor_result_buffer b = m.results();
      ASSERT_LE(b.count, monitor_result_buffer::capacity);
      EXPECT_TRUE(ratio >= 0.0 && ratio <= 1.0);
    }
    (void)seen;
  });
  monitor_result_buffer results;
  for (int i = 0; i < 2000; ++i) {
    results.set_outcome(i % 3 != 0, i);
    m.set_results(results);
    monitor_state_snapshot snap;
    m.change_state_from_test(i % 3 != 0, true, fake_time, 30, snap);
    fake_time += 10;
  }
  stop = true;
  reader.join();
}

}  // namespace

// The journal: a monitor's first state after loading, up or failing, makes none; once it changes
// state every change is kept, newest first, with the status text of the test that caused it.
TEST_F(MonitorState, JournalOfStateChanges) {
  config_ref failing = make();
  step(mon(failing), false);
  ASSERT_EQ(mon(failing).state, MONITOR_WARN);
  EXPECT_FALSE(mon(failing).journal());
  config_ref r = make();
  kx6_monitor_obj& m = mon(r);
  step(m, true);
  step(m, true);
  EXPECT_FALSE(m.journal());

  monitor_result_buffer failed;
  failed.append(0, 0.0);
  failed.append(1, 10061.0);
  m.set_results(failed);
  const uint32_t fail_time = fake_time;
  for (int i = 0; i < 3; ++i) step(m, false);  // warn, warn, down
  sz_ptr status;
  ASSERT_TRUE(m.get_property(".mon.status", status) && status && *status.get());
  monitor_result_buffer passed;
  passed.append(0, 1.0);
  m.set_results(passed);
  const uint32_t up_time = fake_time;
  step(m, true);
  m.change_state(MONITOR_MAINTENANCE);
  const uint32_t maint_time = fake_time;

  ASSERT_TRUE(m.journal());
  const std::vector<monitor_state_event> changes = m.journal()->state_changes();
  ASSERT_EQ(changes.size(), 4u);
  const struct {
    uint32_t time, from, to;
  } expected[] = {{maint_time, MONITOR_UP, MONITOR_MAINTENANCE},
                  {up_time, MONITOR_DOWN, MONITOR_UP},
                  {fail_time + 120, MONITOR_WARN, MONITOR_DOWN},
                  {fail_time, MONITOR_UP, MONITOR_WARN}};
  for (size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].time, expected[i].time) << i;
    EXPECT_EQ(changes[i].from, expected[i].from) << i;
    EXPECT_EQ(changes[i].to, expected[i].to) << i;
  }
  EXPECT_EQ(changes[0].cause, "");  // a direct change has no test result
  EXPECT_EQ(changes[3].cause, status.get());
  EXPECT_EQ(changes[2].cause, status.get());
  EXPECT_NE(changes[1].cause, changes[2].cause);

  // With a history, the first state after a new start is kept too: the chain stays whole.
  m.change_state(MONITOR_UNINITIALIZED);
  step(m, true);
  const std::vector<monitor_state_event> later = m.journal()->state_changes();
  ASSERT_EQ(later.size(), 6u);
  EXPECT_EQ(later[0].from, MONITOR_UNINITIALIZED);
  EXPECT_EQ(later[0].to, MONITOR_UP);
}
