// The scheduler and the probe run with monitors put straight into the registry and test probes of
// their own: state transitions, statistics, a monitor deleted while its probe runs, failed
// dependencies, the concurrency limits and the stop handshake.
#include "harness/thread_calls.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/quirks.h"
#include "config/type_ids.h"
#include "harness/temp_folder.h"
#include "platform/layer_root.h"
#include "service/due_queue.h"
#include "service/probe_run.h"
#include "service/scheduler.h"
#include "service/stats_log.h"
#include "test_support.h"
#include "tlog_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <filesystem>
#include <mutex>

using kxtest::wait_for;

namespace {

std::atomic<uint32_t> fake_time{2000000};
uint32_t fake_clock() { return fake_time.load(); }

// A gate the blocking probe waits on; counts the probes inside it.
struct gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> inside{0}, most{0}, runs{0};
};
gate& the_gate() {
  static gate g;
  return g;
}

// When the last passing probe started (system clock, ms) and how many have run.
std::atomic<int64_t> pass_started_ms{0};
std::atomic<int> pass_runs{0};
int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

xml_ptr pass_probe(xml_ptr&, int32_t, monitor_result_buffer& r) {
  pass_started_ms = system_ms();
  ++pass_runs;
  r.set_outcome(true, 0);
  r.set(4, 12.5);
  return nullptr;
}
xml_ptr fail_probe(xml_ptr&, int32_t, monitor_result_buffer& r) {
  r.set_outcome(false, 101);
  return nullptr;
}
xml_ptr blocking_probe(xml_ptr&, int32_t, monitor_result_buffer& r) {
  gate& g = the_gate();
  const int now_inside = ++g.inside;
  for (int seen = g.most.load(); now_inside > seen && !g.most.compare_exchange_weak(seen, now_inside);) {
  }
  {
    std::unique_lock<std::mutex> l(g.m);
    g.cv.wait(l, [&] { return g.open; });
  }
  --g.inside;
  ++g.runs;
  r.set_outcome(true, 0);
  return nullptr;
}

constexpr uint32_t type_pass = 16, type_fail = 7, type_block = 1, type_none = 43;

// The test probes stand for the probes of their types.
probe_function test_probe(uint32_t type) {
  switch (type) {
    case type_pass: return pass_probe;
    case type_fail: return fail_probe;
    case type_block: return blocking_probe;
    default: return nullptr;
  }
}

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_layer_root(root.path);
    fake_time = 2000000;
    kx6_monitor_obj::set_clock(fake_clock);
    scheduler_options& o = scheduler_settings();
    o.pass_wait_ms = 20;
    o.loop_wait_ms = 10;
    o.background_wait_ms = 50;
    o.drain_poll_ms = 5;
    o.reload_users = [](std::string&) {};
    stats_log_settings().folder = tmp.path + "/dbtmp";
    ASSERT_TRUE(stats_log_open());
    gate& g = the_gate();
    g.open = false;
    g.inside = g.most = g.runs = 0;
  }
  void TearDown() override {
    open_gate();
    scheduler_stop(30000);
    EXPECT_EQ(probes_running().load(), 0);
    stats_log_close(0, stats_reason_stop);
    cfg_monitors().clear();
    cfg_containers().clear();
    scheduler_settings() = scheduler_options{};
    stats_log_settings() = stats_log_options{};
    kx6_monitor_obj::set_clock(nullptr);
  }

  static void open_gate() {
    gate& g = the_gate();
    {
      std::lock_guard<std::mutex> l(g.m);
      g.open = true;
    }
    g.cv.notify_all();
  }

  // A loaded monitor with the probe of its type, in the registry.
  kx6_monitor_obj* add(int64_t id, uint32_t type, const char* notify = "3", const char* down = "300") {
    auto* m = new kx6_monitor_obj(id, type, test_probe(type), false);
    xml_ptr t(xml_new());
    xml_set_value(t.get(), "id", std::to_string(id).c_str());
    xml_set_value(t.get(), "typeid", std::to_string(type).c_str());
    xml_set_value(t.get(), "enabled", "true");
    xml_set_value(t.get(), "notifyfailures", notify);
    xml_set_value(t.get(), "maxalerts", "3");
    xml_set_value(t.get(), "maxtest", "120");
    xml_set_value_at_path(t.get(), "testing/up", "300");
    xml_set_value_at_path(t.get(), "testing/warn", "300");
    xml_set_value_at_path(t.get(), "testing/down", down);
    xml_set_value_at_path(t.get(), "testing/lost", "300");
    xml_set_value_at_path(t.get(), "stats/enabled", "true");
    EXPECT_TRUE(m->attach_tree(t.release(), true));
    cfg_monitors().insert(m);
    m->release();  // the registry holds it
    return m;
  }

  // One probe run on this thread, as the scheduler starts it.
  static void run_once(kx6_monitor_obj* m) {
    m->inprogress = 1;
    probes_running().fetch_add(1);
    auto h = std::make_unique<probe_holder>();
    h->monitor = config_ref_add(m);
    monitor_probe_run(std::move(h));
  }

  tlog_reader::tlog_file close_and_read() {
    const std::string path = stats_log_path();
    EXPECT_TRUE(stats_log_close(0, stats_reason_stop));
    return tlog_reader::read_tlog(path);
  }

  kx_test::temp_folder root, tmp;
};

}  // namespace

TEST(SchedulerLimits, StartupLimit) {
  EXPECT_EQ(scheduler_startup_limit(1000, 0), 3u);
  EXPECT_EQ(scheduler_startup_limit(1000, 1), 3u);
  EXPECT_EQ(scheduler_startup_limit(1000, 100), 50u);
  EXPECT_EQ(scheduler_startup_limit(6500, 25), 25u);
  EXPECT_EQ(scheduler_startup_limit(6500, 50), 25u);
  EXPECT_EQ(scheduler_startup_limit(6500, 10), 10u);
  EXPECT_EQ(scheduler_startup_limit(5055, 50), 50u);
  EXPECT_EQ(scheduler_startup_limit(5056, 50), 30u);
  EXPECT_EQ(scheduler_startup_limit(7001, 50), 20u);
}

TEST_F(Scheduler, RunsMoveStatesAndWriteStatistics) {
  kx6_monitor_obj* none = add(1, type_none);
  kx6_monitor_obj* ok = add(2, type_pass);
  kx6_monitor_obj* bad = add(3, type_fail, "1", "60");
  fake_time = 2000100;
  run_once(none);
  run_once(ok);
  run_once(bad);

  // No probe: result code -1, a failure below the alert step (warn).
  EXPECT_EQ(none->state.load(), MONITOR_WARN);
  EXPECT_EQ(none->results().find(1)->value, 4294967295.0);
  EXPECT_EQ(none->inprogress.load(), 0u);
  EXPECT_EQ(ok->state.load(), MONITOR_UP);
  EXPECT_EQ(ok->nextrun.load(), 2000100u + 300u);
  // One failure reaches the alert step: down, next test after "testing/down".
  EXPECT_EQ(bad->state.load(), MONITOR_DOWN);
  EXPECT_EQ(bad->nextrun.load(), 2000100u + 60u);
  EXPECT_EQ(bad->result_span(), 1u + 300u);  // the monitor keeps the up interval
  EXPECT_EQ(probes_running().load(), 0);

  tlog_reader::tlog_file f = close_and_read();
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.tests.size(), 3u);
  EXPECT_EQ(f.tests[0].id, 1);
  EXPECT_EQ(f.tests[0].before, MONITOR_UNINITIALIZED);
  EXPECT_EQ(f.tests[0].after, MONITOR_WARN);
  EXPECT_EQ(f.tests[0].code, 0xFFFFFFFFu);
  EXPECT_FALSE(f.tests[0].pass);
  EXPECT_TRUE(f.tests[1].pass);
  ASSERT_EQ(f.tests[1].values.size(), 1u);
  EXPECT_EQ(f.tests[1].values[0].value, 12.5);
  EXPECT_EQ(f.tests[2].after, MONITOR_DOWN);
  EXPECT_EQ(f.tests[2].span, 1u + 60u);  // the statistics record the down interval
  EXPECT_EQ(f.tests[2].code, 101u);
}

TEST_F(Scheduler, MonitorWithoutStatisticsStillChangesState) {
  kx6_monitor_obj* m = add(5, type_fail);
  m->stats_enabled = false;
  run_once(m);
  EXPECT_EQ(m->state.load(), MONITOR_WARN);
  tlog_reader::tlog_file f = close_and_read();
  ASSERT_EQ(f.error, "");
  EXPECT_TRUE(f.tests.empty());
}

TEST_F(Scheduler, FailedDependencyIsNotCritical) {
  kx6_monitor_obj* target = add(10, type_fail);
  kx6_monitor_obj* m = add(11, type_fail, "1");
  target->state = MONITOR_DOWN;
  auto* device = new kx6_group_obj(500, config_typeid::device);
  device->dependencies().insert(target);
  cfg_containers().insert(device);
  device->release();
  m->parentid = 500;
  run_once(m);
  // The failure does not count toward alerting: no alert step, so warn instead of down.
  EXPECT_EQ(m->failures.load(), 1u);
  EXPECT_EQ(m->critfailures.load(), 0u);
  EXPECT_EQ(m->state.load(), MONITOR_WARN);
}

TEST_F(Scheduler, MonitorDeletedWhileItsProbeRunsChangesNothing) {
  kx6_monitor_obj* m = add(20, type_block);
  config_ref keep = config_ref_add(m);
  std::thread run([&] { run_once(m); });
  ASSERT_TRUE(wait_for([] { return the_gate().inside.load() == 1; }));
  {
    config_lock_guard g("test");
    g.lock_write();
    cfg_monitors().remove(20);
    g.unlock();
  }
  open_gate();
  run.join();
  EXPECT_EQ(m->state.load(), MONITOR_UNINITIALIZED);
  EXPECT_EQ(m->failures.load(), 0u);
  EXPECT_EQ(m->inprogress.load(), 1u);  // left as it was: the record is no longer the store's
  EXPECT_EQ(probes_running().load(), 0);
  tlog_reader::tlog_file f = close_and_read();
  ASSERT_EQ(f.error, "");
  EXPECT_TRUE(f.tests.empty());
}

TEST_F(Scheduler, StartupPassKeepsTheLimitAndSteadyLoopRunsDueMonitorsAgain) {
  // 12 blocking monitors below the default limit of 50 all start in the start-up pass.
  std::vector<kx6_monitor_obj*> ms;
  for (int64_t id = 100; id < 112; ++id) ms.push_back(add(id, type_block));
  kx6_monitor_obj* disabled = add(200, type_pass);
  disabled->enabled = false;
  kx6_monitor_obj* suspended = add(201, type_pass);
  suspended->change_state(MONITOR_SUSPENDED);
  suspended->resetat = 2000050;
  kx6_monitor_obj* later = add(202, type_pass);
  later->not_before = 2000030;

  scheduler_restart();
  ASSERT_TRUE(wait_for([] { return the_gate().inside.load() == 12; }));
  EXPECT_EQ(probes_running().load(), 13);  // 12 probes and the background thread
  EXPECT_EQ(later->state.load(), MONITOR_UNINITIALIZED);  // not before its time
  EXPECT_EQ(suspended->state.load(), MONITOR_SUSPENDED);
  open_gate();
  ASSERT_TRUE(wait_for([] { return the_gate().runs.load() == 12; }));
  ASSERT_TRUE(wait_for([&] { return probes_running().load() == 1; }));
  // Nothing is due again until their next run: two whole steady passes begun since (each between
  // two waits begun since) start none. A run they started would be counted still, or else as run.
  const uint64_t waits = scheduler_waits_begun();
  ASSERT_TRUE(wait_for([&] { return scheduler_waits_begun() >= waits + 3; }));
  EXPECT_EQ(probes_running().load(), 1);
  EXPECT_EQ(the_gate().runs.load(), 12);
  fake_time = 2000000 + 301;
  ASSERT_TRUE(wait_for([] { return the_gate().runs.load() == 24; }));
  // The suspension ended at its reset time: uninitialized, then tested.
  ASSERT_TRUE(wait_for([&] { return suspended->state.load() == MONITOR_UP; }));
  ASSERT_TRUE(wait_for([&] { return later->state.load() == MONITOR_UP; }));
  EXPECT_EQ(disabled->state.load(), MONITOR_UNINITIALIZED);  // never tested

  EXPECT_TRUE(scheduler_stop(30000));
  EXPECT_EQ(probes_running().load(), 0);
  EXPECT_TRUE(scheduler_stop(10));  // forgotten events: returns at once
}

// A stop waits for the runs still going and the background thread, and ends as they end: the
// longest pause between its looks at them is far beyond the test's deadline.
TEST_F(Scheduler, StopEndsWhenTheLastRunEnds) {
  scheduler_settings().drain_poll_ms = 600000;
  scheduler_settings().background_wait_ms = 600000;
  add(30, type_block);
  scheduler_restart();
  ASSERT_TRUE(wait_for([] { return the_gate().inside.load() == 1; }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    scheduler_stop(300000);
    stopped = true;
  });
  // The run still holds its place: the stop waits for it (seen in its wait for the scheduler's
  // acknowledgement, of up to 300 s).
  EXPECT_TRUE(wait_for([&] { return stopped || kx_test::a_thread_polls(1, 200000); }, 60000));
  EXPECT_FALSE(stopped.load());
  open_gate();
  EXPECT_TRUE(wait_for([&] { return stopped.load(); }, 60000));
  stopper.join();
  EXPECT_EQ(probes_running().load(), 0);
  EXPECT_EQ(the_gate().runs.load(), 1);
}

TEST_F(Scheduler, LowLimitBoundsTheStartupPass) {
  // "max.polling.threads" replaces the concurrency setting. The pass's wait at the limit ends once
  // a place is free: with a wait far beyond the test's deadline, the rest still start as runs end.
  scheduler_settings().pass_wait_ms = 600000;
  quirk(QUIRK_MAX_POLLING_THREADS).value = 4;
  quirk(QUIRK_MAX_POLLING_THREADS).set = true;
  for (int64_t id = 300; id < 310; ++id) add(id, type_block);
  const uint64_t waits = scheduler_waits_begun();
  scheduler_restart();
  ASSERT_TRUE(wait_for([] { return the_gate().inside.load() == 3; }));
  // The pass's first wait is the one at the limit: what it started before is all it starts.
  ASSERT_TRUE(wait_for([&] { return scheduler_waits_begun() > waits; }));
  EXPECT_EQ(probes_running().load(), 4);  // 4 counted threads: 3 probes and the background thread
  EXPECT_EQ(the_gate().most.load(), 3);
  open_gate();
  ASSERT_TRUE(wait_for([] { return the_gate().runs.load() == 10; }));
  quirks_reset_for_tests();
  EXPECT_TRUE(scheduler_stop(30000));
}

TEST_F(Scheduler, FailedThreadStartIsUndoneAndRetried) {
  kx6_monitor_obj* m = add(400, type_pass);
  static std::atomic<int> refused{0};
  refused = 0;
  scheduler_settings().start_probe_thread = [](void (*)(void*), void*) {
    ++refused;
    errno = EAGAIN;
    return false;
  };
  testing::internal::CaptureStdout();
  scheduler_restart();
  ASSERT_TRUE(wait_for([] { return refused.load() >= 2; }));
  EXPECT_EQ(m->inprogress.load(), 0u);
  scheduler_settings().start_probe_thread = nullptr;
  ASSERT_TRUE(wait_for([&] { return m->state.load() == MONITOR_UP; }));
  EXPECT_TRUE(scheduler_stop(30000));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("] Monitoring Thread Startup Failed id(400) errno(b|"), std::string::npos) << out;
}

TEST_F(Scheduler, SteadyLoopWakesWhenTheEarliestMonitorFallsDue) {
  // The monitors' own clock and a pass of ten minutes: a start within 30 s comes from the sleep that
  // ends at the due time, or from the wake of a monitor told earlier, whatever the machine's speed.
  kx6_monitor_obj::set_clock(nullptr);
  scheduler_settings().loop_wait_ms = 600000;
  kx6_monitor_obj* m = add(500, type_pass);
  pass_runs = 0;
  scheduler_restart();
  ASSERT_TRUE(wait_for([&] { return m->state.load() == MONITOR_UP && m->inprogress.load() == 0; }));
  ASSERT_EQ(pass_runs.load(), 1);
  // The loop sleeps now, for the monitor's next run 300 s away (a poll of the stop and wake events).
  ASSERT_TRUE(wait_for([] { return kx_test::a_thread_polls(2, 200000); }));

  // Due at once while the loop sleeps: the touch wakes it.
  m->nextrun = kx6_monitor_obj::now();
  int64_t told = system_ms();
  due_queue_touch(*m);
  ASSERT_TRUE(wait_for([] { return pass_runs.load() == 2; }));
  EXPECT_LT(pass_started_ms.load() - told, 30000);

  // Due at the next second: told early, the loop sleeps until that second begins.
  ASSERT_TRUE(wait_for([&] { return m->inprogress.load() == 0; }));
  const uint32_t due = kx6_monitor_obj::now() + 1;
  m->nextrun = due;
  due_queue_touch(*m);
  ASSERT_TRUE(wait_for([] { return pass_runs.load() == 3; }));
  const int64_t late = pass_started_ms.load() - static_cast<int64_t>(due) * 1000;
  EXPECT_GE(late, 0);
  EXPECT_LT(late, 30000);
  EXPECT_TRUE(scheduler_stop(30000));
}

// Start-up spreads the first runs over the up interval once the monitors outnumber the lowest
// rate: with 2 first runs a second, 10 monitors of a 300 s interval take 5 s (2 a second), two of
// a 2 s interval among them take 2 s, and a monitor whose next run was set meanwhile, a disabled
// one and everything below the rate start at once.
TEST_F(Scheduler, StartupSpreadsFirstRunsOverTheInterval) {
  scheduler_settings().first_runs_per_second = 2;
  std::vector<kx6_monitor_obj*> ms;
  for (int64_t id = 600; id < 610; ++id) ms.push_back(add(id, type_pass));
  ms[7]->interval_up = 2;  // offset 7 * min(2, 5) / 10 = 1
  ms[9]->interval_up = 2;  // 9 * 2 / 10 = 1
  add(650, type_pass)->enabled = false;
  scheduler_restart();
  ASSERT_TRUE(wait_for([&] { return ms[0]->state.load() == MONITOR_UP && ms[1]->state.load() == MONITOR_UP; }));
  const uint32_t t0 = 2000000;
  const uint32_t expected[] = {0, 0, 1, 1, 2, 2, 3, 1, 4, 1};
  for (size_t k = 2; k < ms.size(); ++k) {
    EXPECT_EQ(ms[k]->state.load(), MONITOR_UNINITIALIZED) << k;
    EXPECT_EQ(ms[k]->nextrun.load(), t0 + expected[k]) << k;
  }
  // Each second's share runs when its second comes; each run's next is its end plus its interval.
  for (uint32_t s = 1; s <= 4; ++s) {
    fake_time = t0 + s;
    for (size_t k = 0; k < ms.size(); ++k)
      if (expected[k] <= s) {
        ASSERT_TRUE(wait_for([&] { return ms[k]->state.load() == MONITOR_UP; })) << k << " at " << s;
      }
    for (size_t k = 0; k < ms.size(); ++k)
      if (expected[k] > s) {
        EXPECT_EQ(ms[k]->state.load(), MONITOR_UNINITIALIZED) << k << " at " << s;
      }
  }
  ASSERT_TRUE(wait_for([&] { return ms[8]->inprogress.load() == 0; }));
  EXPECT_EQ(ms[8]->nextrun.load(), t0 + 4 + 300);
  EXPECT_EQ(ms[0]->nextrun.load(), t0 + 300);
  EXPECT_TRUE(scheduler_stop(30000));

  // Fewer monitors than a second's rate: all due at once.
  cfg_monitors().clear();
  scheduler_settings().first_runs_per_second = 200;
  ms.clear();
  for (int64_t id = 700; id < 710; ++id) ms.push_back(add(id, type_pass));
  scheduler_restart();
  for (auto* m : ms) ASSERT_TRUE(wait_for([&] { return m->state.load() == MONITOR_UP; }));
}

// The system clock set back an hour: the next tests move back with it, so the monitor is tested
// again one interval after its last test instead of an hour and an interval later; set forward,
// nothing moves and what fell due runs.
TEST_F(Scheduler, NextTestsFollowTheClockSetBack) {
  kx6_monitor_obj* m = add(510, type_pass);
  pass_runs = 0;
  scheduler_restart();
  ASSERT_TRUE(wait_for([&] { return pass_runs.load() == 1 && m->inprogress.load() == 0; }));
  const uint32_t next = m->nextrun.load();
  ASSERT_EQ(next, fake_time.load() + 300);
  fake_time -= 3600;
  ASSERT_TRUE(wait_for([&] { return m->nextrun.load() != next; })) << m->nextrun.load();
  EXPECT_LE(m->nextrun.load(), next - 3600);
  EXPECT_GE(m->nextrun.load(), next - 3600 - 10);  // the loop's own seconds between its looks
  EXPECT_EQ(pass_runs.load(), 1);
  fake_time += 300;
  ASSERT_TRUE(wait_for([] { return pass_runs.load() == 2; }));
  ASSERT_TRUE(wait_for([&] { return m->inprogress.load() == 0; }));
  EXPECT_EQ(m->nextrun.load(), fake_time.load() + 300);
  // Forward by a day: due at once, and its time is not moved by the step.
  fake_time += 86400;
  ASSERT_TRUE(wait_for([] { return pass_runs.load() == 3; }));
  ASSERT_TRUE(wait_for([&] { return m->inprogress.load() == 0; }));
  EXPECT_EQ(m->nextrun.load(), fake_time.load() + 300);
  EXPECT_TRUE(scheduler_stop(30000));
}

// Set back while the start-up pass is still under way (its places all held): the times it gave are
// moved back as well, not taken as the clock's own when the steady loop first looks.
TEST_F(Scheduler, AClockSetBackDuringTheStartUpPassMovesItsTimesBack) {
  kx6_monitor_obj* m = add(510, type_pass);
  for (int64_t id = 511; id < 571; ++id) add(id, type_block);  // more than any start-up limit
  pass_runs = 0;
  scheduler_restart();
  ASSERT_TRUE(wait_for([&] { return pass_runs.load() == 1 && m->inprogress.load() == 0; }));
  ASSERT_TRUE(wait_for([] { return the_gate().inside.load() > 0; }));
  const uint32_t next = m->nextrun.load();
  ASSERT_EQ(next, fake_time.load() + 300);
  fake_time -= 3600;
  open_gate();
  ASSERT_TRUE(wait_for([&] { return m->nextrun.load() != next; })) << m->nextrun.load();
  EXPECT_LE(m->nextrun.load(), next - 3600);
  EXPECT_GE(m->nextrun.load(), next - 3600 - 10);
  EXPECT_EQ(pass_runs.load(), 1);
  EXPECT_TRUE(scheduler_stop(30000));
}
