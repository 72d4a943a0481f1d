// The cheaper probe path: the probe pool's threads, the steady loop's due-time queue kept up to
// date by store changes, and the probe's single settings copy.
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/monitor_obj.h"
#include "harness/temp_folder.h"
#include "platform/layer_root.h"
#include "service/due_queue.h"
#include "service/probe_pool.h"
#include "service/probe_run.h"
#include "service/scheduler.h"
#include "service/stats_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using kxtest::wait_for;

namespace {

std::atomic<uint32_t> fake_time{3000000};
uint32_t fake_clock() { return fake_time.load(); }

// Runs per monitor id (ids below 64).
std::atomic<int> runs_of[64];

xml_ptr counting_probe(xml_ptr& settings, int32_t, monitor_result_buffer& r) {
  const int64_t id = std::stoll(xml_get_text(settings.get(), "id", "0"));
  if (id >= 0 && id < 64) ++runs_of[id];
  r.set_outcome(true, 0);
  return nullptr;
}

// A cpu probe (type 36) that frees its settings copy, then reports a passing 10 % load.
xml_ptr freeing_cpu_probe(xml_ptr& settings, int32_t, monitor_result_buffer& r) {
  settings.reset();
  r.clear();
  r.set_outcome(true, 0);
  r.set(20, 10.0);
  return nullptr;
}

// Writes into its copy, then passes.
xml_ptr scribbling_probe(xml_ptr& settings, int32_t, monitor_result_buffer& r) {
  xml_set_value_at_path(settings.get(), "nv/addr", "scribbled");
  r.set_outcome(true, 0);
  return nullptr;
}

xml_ptr monitor_tree(int64_t id, uint32_t type, const char* enabled) {
  xml_ptr t(xml_new());
  xml_set_value(t.get(), "id", std::to_string(id).c_str());
  xml_set_value(t.get(), "typeid", std::to_string(type).c_str());
  xml_set_value(t.get(), "enabled", enabled);
  xml_set_value(t.get(), "notifyfailures", "3");
  xml_set_value(t.get(), "maxalerts", "3");
  xml_set_value(t.get(), "maxtest", "10");
  for (const char* path : {"testing/up", "testing/warn", "testing/down", "testing/lost"})
    xml_set_value_at_path(t.get(), path, "60");
  xml_set_value_at_path(t.get(), "nv/addr", "127.0.0.1");
  return t;
}

class ProbeScheduling : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_layer_root(root.path);
    fake_time = 3000000;
    kx6_monitor_obj::set_clock(fake_clock);
    kx6_monitor_obj::set_schedule_hook([](kx6_monitor_obj& m) { due_queue_touch(m); });
    scheduler_options& o = scheduler_settings();
    o.pass_wait_ms = 20;
    o.loop_wait_ms = 10;
    o.background_wait_ms = 50;
    o.drain_poll_ms = 5;
    o.reload_users = [](std::string&) {};
    stats_log_settings().folder = tmp.path + "/dbtmp";
    ASSERT_TRUE(stats_log_open());
    for (auto& n : runs_of) n = 0;
  }
  void TearDown() override {
    scheduler_stop(30000);
    EXPECT_EQ(probes_running().load(), 0);
    due_queue_clear();
    stats_log_close(0, stats_reason_stop);
    cfg_monitors().clear();
    scheduler_settings() = scheduler_options{};
    stats_log_settings() = stats_log_options{};
    kx6_monitor_obj::set_clock(nullptr);
  }

  static kx6_monitor_obj* add(int64_t id, probe_function probe = counting_probe, uint32_t type = 16) {
    auto* m = new kx6_monitor_obj(id, type, probe, false);
    EXPECT_TRUE(m->attach_tree(monitor_tree(id, type, "true").release(), true));
    {
      config_lock_guard g("test");
      g.lock_write();
      cfg_monitors().insert(m);
      g.unlock();
    }
    m->release();  // the registry holds it
    return m;
  }

  static std::vector<int64_t> take_ids(uint32_t t) {
    std::vector<int64_t> ids;
    for (const config_ref& r : due_queue_take(t)) ids.push_back(r->id());
    return ids;
  }

  kx_test::temp_folder root, tmp;
};

}  // namespace

TEST_F(ProbeScheduling, QueueHandsOutWhatIsDueInRegistryOrder) {
  const uint32_t t = 3000000;
  // Registry order differs from id order: the queue follows the registry, as the walk did.
  struct {
    int64_t id;
    uint32_t nextrun, not_before, state, resetat;
    bool enabled, inprogress, due;
  } cases[] = {
      {30, 0, 0, MONITOR_UNINITIALIZED, MONITOR_TIME_NEVER, true, false, true},      // never tested
      {10, t - 5, 0, MONITOR_UP, MONITOR_TIME_NEVER, true, false, true},             // overdue
      {20, t, 0, MONITOR_DOWN, MONITOR_TIME_NEVER, true, false, true},               // due now
      {11, t + 1, 0, MONITOR_UP, MONITOR_TIME_NEVER, true, false, false},            // next second
      {12, 0, t + 30, MONITOR_UP, MONITOR_TIME_NEVER, true, false, false},           // not before
      {13, 0, 0, MONITOR_UP, MONITOR_TIME_NEVER, false, false, false},               // disabled
      {14, 0, 0, MONITOR_UP, MONITOR_TIME_NEVER, true, true, false},                 // running
      {15, 0, 0, MONITOR_SUSPENDED, MONITOR_TIME_NEVER, true, false, false},         // suspended
      {16, 0, 0, MONITOR_SUSPENDED, t, true, false, true},                           // suspension ends
      {17, 0, 0, MONITOR_MAINTENANCE, MONITOR_TIME_NEVER, true, false, false},       // maintenance
      {18, MONITOR_TIME_NEVER, 0, MONITOR_UP, MONITOR_TIME_NEVER, true, false, false},  // never
  };
  std::vector<int64_t> expected;
  uint32_t enabled = 0;
  for (const auto& c : cases) {
    kx6_monitor_obj* m = add(c.id);
    m->state = c.state;
    m->nextrun = c.nextrun;
    m->not_before = c.not_before;
    m->resetat = c.resetat;
    m->enabled = c.enabled;
    m->inprogress = c.inprogress ? 1u : 0u;
    if (c.due) expected.push_back(c.id);
    enabled += c.enabled;
  }
  // A trap monitor is never tested, but the end of its suspension comes due like any other.
  for (const auto& [id, resetat] : {std::pair<int64_t, uint32_t>{50, t}, {51, MONITOR_TIME_NEVER}}) {
    auto* trap = new kx6_monitor_obj(id, 34, nullptr, true);
    EXPECT_TRUE(trap->attach_tree(monitor_tree(id, 34, "true").release(), true));
    trap->change_state(MONITOR_SUSPENDED);
    trap->resetat = resetat;
    cfg_monitors().insert(trap);
    trap->release();
    ++enabled;
  }
  expected.push_back(50);
  EXPECT_EQ(due_queue_refresh(true), enabled);
  EXPECT_EQ(take_ids(t), expected);
  EXPECT_TRUE(take_ids(t).empty());  // handed out: gone until told again
  EXPECT_EQ(take_ids(t + 1), std::vector<int64_t>{11});
  EXPECT_EQ(take_ids(t + 30), std::vector<int64_t>{12});
}

TEST_F(ProbeScheduling, QueueFollowsStateChangesAndTheRegistry) {
  const uint32_t t = 3000000;
  kx6_monitor_obj* a = add(1);
  kx6_monitor_obj* b = add(2);
  a->nextrun = b->nextrun = t + 100;
  a->state = b->state = MONITOR_UP;
  due_queue_refresh(true);
  EXPECT_TRUE(take_ids(t).empty());

  // A direct state change (under the lock, as the store does it) makes `a` due at once.
  {
    config_lock_guard g("test");
    g.lock_read();
    a->change_state(MONITOR_UNINITIALIZED);
    g.unlock();
  }
  EXPECT_EQ(take_ids(t), std::vector<int64_t>{1});
  // Looked at and told again: it is still due, so it comes out again.
  due_queue_touch(*a);
  EXPECT_EQ(take_ids(t), std::vector<int64_t>{1});

  // Disabled through the store's reload: not handed out and no longer counted.
  {
    config_lock_guard g("test");
    g.lock_write();
    EXPECT_TRUE(b->attach_tree(monitor_tree(2, 16, "false").release(), true));
    g.unlock();
  }
  EXPECT_EQ(b->state.load(), MONITOR_DISABLED);
  EXPECT_TRUE(take_ids(t + 200).empty());
  EXPECT_EQ(due_queue_refresh(false), 1u);
  // Enabled again: uninitialized, due at once.
  {
    config_lock_guard g("test");
    g.lock_write();
    EXPECT_TRUE(b->attach_tree(monitor_tree(2, 16, "true").release(), true));
    g.unlock();
  }
  EXPECT_EQ(take_ids(t), std::vector<int64_t>{2});

  // Added, replaced and deleted records: the registry change rebuilds the queue.
  add(3);
  EXPECT_EQ(due_queue_refresh(false), 3u);
  EXPECT_EQ(take_ids(t), (std::vector<int64_t>{1, 2, 3}));
  kx6_monitor_obj* replacement = add(1);
  {
    config_lock_guard g("test");
    g.lock_write();
    cfg_monitors().remove(3);
    g.unlock();
  }
  EXPECT_EQ(due_queue_refresh(false), 2u);
  const std::vector<config_ref> due = due_queue_take(t);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].get(), replacement);
  EXPECT_EQ(due[1]->id(), 2);
}

TEST_F(ProbeScheduling, SteadyLoopFollowsStoreChanges) {
  kx6_monitor_obj* a = add(1);
  scheduler_restart();
  ASSERT_TRUE(wait_for([&] { return runs_of[1].load() == 1 && a->inprogress.load() == 0; }));

  // A monitor added while the loop runs is tested; one disabled is not, until enabled again.
  kx6_monitor_obj* b = add(2);
  ASSERT_TRUE(wait_for([] { return runs_of[2].load() == 1; }));
  {
    config_lock_guard g("test");
    g.lock_write();
    EXPECT_TRUE(a->attach_tree(monitor_tree(1, 16, "false").release(), true));
    g.unlock();
  }
  fake_time = 3000000 + 61;
  ASSERT_TRUE(wait_for([] { return runs_of[2].load() == 2; }));
  // b's next run comes from a later walk: the walk that found both due is over, and a run it
  // started has ended once no probe runs (the count holds one of the scheduler's own).
  fake_time = 3000000 + 122;
  ASSERT_TRUE(wait_for([&] { return runs_of[2].load() == 3 && b->inprogress.load() == 0 && probes_running().load() == 1; }));
  EXPECT_EQ(runs_of[1].load(), 1);
  {
    config_lock_guard g("test");
    g.lock_write();
    EXPECT_TRUE(a->attach_tree(monitor_tree(1, 16, "true").release(), true));
    g.unlock();
  }
  ASSERT_TRUE(wait_for([] { return runs_of[1].load() == 2; }));

  // A deleted monitor is not tested again. The test keeps its own reference: removal frees the
  // record once its last run lets go of it, and the wait below still reads it.
  const config_ref keep_b = config_ref_add(b);
  {
    config_lock_guard g("test");
    g.lock_write();
    cfg_monitors().remove(2);
    g.unlock();
  }
  ASSERT_TRUE(wait_for([&] { return b->inprogress.load() == 0 && probes_running().load() == 1; }));
  fake_time = 3000000 + 200;
  ASSERT_TRUE(wait_for([] { return runs_of[1].load() == 3; }));
  // As above: a's next run comes from a later walk.
  ASSERT_TRUE(wait_for([&] { return a->inprogress.load() == 0; }));
  fake_time = 3000000 + 261;
  ASSERT_TRUE(wait_for([&] { return runs_of[1].load() == 4 && a->inprogress.load() == 0 && probes_running().load() == 1; }));
  EXPECT_EQ(runs_of[2].load(), 3);
  EXPECT_TRUE(scheduler_stop(30000));
}

TEST_F(ProbeScheduling, ProbeGetsItsOwnCopyAndThresholdsReadTheRecord) {
  // A cpu monitor whose thresholds lack their span: the test fails with 101 even though the
  // probe freed its copy of the settings.
  kx6_monitor_obj* cpu = add(40, freeing_cpu_probe, 36);
  {
    xml_ptr t = monitor_tree(40, 36, "true");
    xml_set_value_at_path(t.get(), "nv/thold/lvmax", "90");
    xml_set_value_at_path(t.get(), "nv/thold/avgmax", "80");
    config_lock_guard g("test");
    g.lock_write();
    EXPECT_TRUE(cpu->attach_tree(t.release(), true));
    g.unlock();
  }
  kx6_monitor_obj* other = add(41, scribbling_probe);
  for (kx6_monitor_obj* m : {cpu, other}) {
    m->inprogress = 1;
    probes_running().fetch_add(1);
    auto h = std::make_unique<probe_holder>();
    h->monitor = config_ref_add(m);
    monitor_probe_run(std::move(h));
    EXPECT_EQ(m->inprogress.load(), 0u);
  }
  EXPECT_EQ(cpu->results().find(1)->value, 101.0);
  EXPECT_NE(cpu->state.load(), MONITOR_UP);
  EXPECT_EQ(other->state.load(), MONITOR_UP);
  EXPECT_STREQ(xml_get_text(other->tree(), "nv/addr", ""), "127.0.0.1");  // the record is untouched
  EXPECT_EQ(probes_running().load(), 0);
}

namespace {

// A probe that waits at a gate; counts the runs inside it, the most at once and those done.
struct run_gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> inside{0}, most{0}, done{0};
};
run_gate& rgate() {
  static run_gate g;
  return g;
}
xml_ptr gated_probe(xml_ptr&, int32_t, monitor_result_buffer& r) {
  run_gate& g = rgate();
  const int now_inside = ++g.inside;
  for (int seen = g.most.load(); now_inside > seen && !g.most.compare_exchange_weak(seen, now_inside);) {
  }
  {
    std::unique_lock<std::mutex> l(g.m);
    g.cv.wait(l, [&] { return g.open; });
  }
  --g.inside;
  ++g.done;
  r.set_outcome(true, 0);
  return nullptr;
}
std::atomic<int> idle_runs{0};
xml_ptr idle_probe(xml_ptr&, int32_t, monitor_result_buffer& r) {
  ++idle_runs;
  r.set_outcome(true, 0);
  return nullptr;
}

}  // namespace

TEST_F(ProbeScheduling, UnderTheBoundAnEndingRunHandsItsPlaceToTheNextDueMonitor) {
  // 5101 enabled monitors: the steady loop is bounded at 30 counted threads. The 900 ms wait at
  // the limit is made far longer than the test, so the due monitors beyond the first places can
  // only start through the places their predecessors hand on.
  scheduler_settings().pass_wait_ms = 600000;
  run_gate& g = rgate();
  g.open = false;
  g.inside = g.most = g.done = 0;
  const auto open_gate = [&g] {
    {
      std::lock_guard<std::mutex> l(g.m);
      g.open = true;
    }
    g.cv.notify_all();
  };
  struct at_exit {
    std::function<void()> f;
    ~at_exit() { f(); }
  } opened_at_exit{open_gate};  // a failed assertion leaves no probe waiting
  const uint32_t due = 3000000 + 10;
  std::vector<kx6_monitor_obj*> gated;
  for (int64_t id = 1000; id < 1100; ++id) {
    gated.push_back(add(id, gated_probe));
    gated.back()->nextrun = due;
  }
  idle_runs = 0;
  for (int64_t id = 2000; id < 7000; ++id) add(id, idle_probe)->nextrun = MONITOR_TIME_NEVER;
  // Last in the start list: once it has run, the start-up pass has passed every other monitor.
  add(1);
  scheduler_restart();
  ASSERT_TRUE(wait_for([] { return runs_of[1].load() == 1; }));

  fake_time = due;
  // 29 places: the background thread holds the 30th. The start of the 29th reached the limit,
  // so the scheduler now waits its long wait.
  ASSERT_TRUE(wait_for([&] { return g.inside.load() == 29; }));
  open_gate();
  ASSERT_TRUE(wait_for([&] { return g.done.load() == 100; }));
  EXPECT_EQ(g.most.load(), 29);
  for (kx6_monitor_obj* m : gated) {
    ASSERT_TRUE(wait_for([&] { return m->inprogress.load() == 0; }));
    EXPECT_EQ(m->state.load(), MONITOR_UP);
    EXPECT_EQ(m->nextrun.load(), due + 60);
  }
  ASSERT_TRUE(wait_for([] { return probes_running().load() == 1; }));
  EXPECT_EQ(idle_runs.load(), 0);  // never due, never handed on
  EXPECT_TRUE(scheduler_stop(30000));  // ends the long wait at once
}

namespace {

struct pool_gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> inside{0}, done{0};
  std::mutex ids_lock;
  std::set<std::thread::id> ids;
};
pool_gate& pgate() {
  static pool_gate g;
  return g;
}

void gated_run(void*) {
  pool_gate& g = pgate();
  {
    std::lock_guard<std::mutex> l(g.ids_lock);
    g.ids.insert(std::this_thread::get_id());
  }
  ++g.inside;
  {
    std::unique_lock<std::mutex> l(g.m);
    g.cv.wait(l, [&] { return g.open; });
  }
  --g.inside;
  ++g.done;
}

// A run that waits outside the process, as a probe of a host that does not answer does: a blocking
// read of a pipe that the test writes one byte to per run it lets go.
int outside_gate[2] = {-1, -1};
std::atomic<int> outside_inside{0}, outside_done{0};
void outside_run(void*) {
  ++outside_inside;
  char c;
  while (::read(outside_gate[0], &c, 1) < 0 && errno == EINTR) {
  }
  --outside_inside;
  ++outside_done;
}

}  // namespace

TEST(ProbePool, KeepsItsCoreThreadsQueuesQuickRunsAndGivesBlockedRunsThreadsOfTheirOwn) {
  probe_pool_configure({2, 100, 200});
  ASSERT_TRUE(wait_for([] { return probe_pool_figures().threads <= 2; }));
  pool_gate& g = pgate();
  g.open = true;
  g.done = 0;
  g.ids.clear();
  const size_t before = probe_pool_figures().threads;

  // One run after another: the same few threads, never more than one new.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(probe_pool_start(gated_run, nullptr));
    ASSERT_TRUE(wait_for([&] { return g.done.load() == i + 1; }));
    // The run is done, but its thread may not be idle yet: allow for the step back.
    wait_for([] { return probe_pool_figures().idle == probe_pool_figures().threads; }, 1000);
  }
  EXPECT_LE(g.ids.size(), before + 1);
  EXPECT_LE(probe_pool_figures().threads, before + 1);

  // Quick runs far beyond the core: they queue for the core threads, and none is left out.
  probe_pool_configure({2, 100, 60000});
  ASSERT_TRUE(wait_for([] { return probe_pool_figures().threads <= 2; }));
  g.done = 0;
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(probe_pool_start(gated_run, nullptr));
  ASSERT_TRUE(wait_for([&] { return g.done.load() == 500; }));
  EXPECT_LE(probe_pool_figures().threads, 2u);

  // 12 runs that wait for a lock of the process: two run, the others queue for them, however
  // long they wait, since threads beside them would wait for the same lock.
  probe_pool_configure({2, 100, 200});
  {
    std::lock_guard<std::mutex> l(g.m);
    g.open = false;
  }
  g.done = 0;
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(probe_pool_start(gated_run, nullptr));
  ASSERT_TRUE(wait_for([&] { return g.inside.load() == 2 && probe_pool_figures().queued == 10; }));
  // A look of the overflow watch begun since, at the two runs long past the overflow time: nobody
  // comes (each look ends with the threads it started counted).
  const uint64_t looks = probe_pool_figures().overflow_looks;
  ASSERT_TRUE(wait_for([&] { return probe_pool_figures().overflow_looks >= looks + 2; }));
  EXPECT_EQ(g.inside.load(), 2);
  EXPECT_LE(probe_pool_figures().threads, 2u);
  EXPECT_EQ(probe_pool_figures().queued, 10u);
  {
    std::lock_guard<std::mutex> l(g.m);
    g.open = true;
  }
  g.cv.notify_all();
  ASSERT_TRUE(wait_for([&] { return g.done.load() == 12; }));

  // 12 runs that wait outside the process: past the overflow time each has a thread of its own,
  // so a run behind them does not wait for their ends.
  ASSERT_EQ(::pipe2(outside_gate, O_CLOEXEC), 0);
  outside_done = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(probe_pool_start(outside_run, nullptr));
  ASSERT_TRUE(wait_for([&] { return outside_inside.load() == 12; }));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));  // the core's two at once
  const probe_pool_counts busy = probe_pool_figures();
  EXPECT_GE(busy.threads, 12u);
  EXPECT_LE(busy.threads, 12u + 2u);
  EXPECT_EQ(busy.queued, 0u);
  ASSERT_EQ(::write(outside_gate[1], "............", 12), 12);
  ASSERT_TRUE(wait_for([&] { return outside_done.load() == 12; }));
  ::close(outside_gate[0]);
  ::close(outside_gate[1]);
  // Idle beyond the core: back to 2 threads, which stay.
  ASSERT_TRUE(wait_for([] { return probe_pool_figures().threads == 2; }));
  // Idle waits that ran out since: the core stays.
  const uint64_t lapses = probe_pool_figures().idle_lapses;
  ASSERT_TRUE(wait_for([&] { return probe_pool_figures().idle_lapses >= lapses + 2; }));
  EXPECT_EQ(probe_pool_figures().threads, 2u);
  probe_pool_configure({});
}

namespace {

// A thread-local object made by a run, as the pattern matcher's scratch is: its end is counted.
std::atomic<int> run_locals_gone{0};
struct run_local {
  bool made = false;
  ~run_local() {
    if (made) ++run_locals_gone;
  }
};
thread_local run_local t_run_local;

void local_making_run(void*) {
  t_run_local.made = true;
  gated_run(nullptr);
}

}  // namespace

// The stop ends every pool thread and joins it: when it answers 0, no run is left and each
// thread's own objects are gone. A run that does not return within the wait is counted, ends by
// itself once let go, and a later start opens the pool again.
TEST(ProbePool, TheStopJoinsEveryThreadOrCountsTheRunsItCouldNotWaitFor) {
  probe_pool_configure({3, 60000, 200});
  pool_gate& g = pgate();
  {
    std::lock_guard<std::mutex> l(g.m);
    g.open = false;
  }
  g.done = 0;
  run_locals_gone = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(probe_pool_start(local_making_run, nullptr));
  ASSERT_TRUE(wait_for([&] { return g.inside.load() == 3; }));

  // Held runs: the wait runs out with all three still running.
  EXPECT_EQ(probe_pool_stop(50), 3u);
  EXPECT_EQ(run_locals_gone.load(), 0);
  {
    std::lock_guard<std::mutex> l(g.m);
    g.open = true;
  }
  g.cv.notify_all();
  ASSERT_TRUE(wait_for([&] { return g.done.load() == 3; }));
  // Let go, they leave the pool instead of waiting for more work.
  EXPECT_EQ(probe_pool_stop(60000), 0u);
  EXPECT_EQ(run_locals_gone.load(), 3);
  EXPECT_EQ(probe_pool_figures().threads, 0u);

  // Open again; idle threads end at the next stop too, each with its objects.
  g.done = 0;
  g.ids.clear();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(probe_pool_start(local_making_run, nullptr));
  ASSERT_TRUE(wait_for([&] { return g.done.load() == 5; }));
  EXPECT_EQ(probe_pool_stop(60000), 0u);
  EXPECT_EQ(probe_pool_figures().threads, 0u);
  EXPECT_EQ(run_locals_gone.load(), 3 + int(g.ids.size()));
  probe_pool_configure({});
}
