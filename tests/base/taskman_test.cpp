#include "base/taskman.h"

#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A manager on a fake clock with its dispatcher thread; the test moves the clock and wakes it.
struct Fixture {
  std::atomic<uint32_t> clock{1000000};
  dyntask_manager m{[this] { return clock.load(); }};
  std::unique_ptr<platform::event> stop = platform::event::create(true, false);
  std::thread dispatcher{[this] { m.run_dispatcher(stop.get()); }};

  ~Fixture() {
    stop->set();
    dispatcher.join();
  }
  void advance(uint32_t seconds) {
    clock += seconds;
    m.wake();
  }
};

// What the tasks of one test do and record.
struct Log {
  std::mutex lock;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard<std::mutex> l(lock);
    events.push_back(std::move(e));
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> l(lock);
    return events;
  }
  size_t count(const std::string& e) {
    std::lock_guard<std::mutex> l(lock);
    return static_cast<size_t>(std::count(events.begin(), events.end(), e));
  }
};

struct Ctx {
  Log* log;
  std::string name;
  Fixture* f = nullptr;
  std::atomic<bool>* hold = nullptr;  // the task runs until this is false
  uint32_t run_seconds = 0;           // the task moves the clock on by this much
  uint32_t rebind_to = 0;             // the completion re-arms the task at this time once
  bool check_unlocked = false;
};

void task_fn(void* user) {
  Ctx* c = static_cast<Ctx*>(user);
  c->log->add("run " + c->name);
  if (c->hold) {
    while (c->hold->load()) std::this_thread::sleep_for(1ms);
  }
  if (c->run_seconds) c->f->clock += c->run_seconds;
}

void done_fn(void* user) {
  Ctx* c = static_cast<Ctx*>(user);
  c->log->add("done " + c->name);
  if (c->check_unlocked) {
    // The task lock is free: another thread can take it now.
    const bool free = std::async(std::launch::async, [c] {
                        c->f->m.lock();
                        c->f->m.unlock();
                        return true;
                      }).wait_for(2s) == std::future_status::ready;
    c->log->add(free ? "unlocked" : "LOCKED");
  }
  if (c->rebind_to) {
    const uint32_t at = c->rebind_to;
    c->rebind_to = 0;
    c->log->add(c->f->m.rebind_current(nullptr, at, 0, false) ? "rebound" : "not rebound");
  }
}

}  // namespace

TEST(TaskManager, QueueKeepsDueOrderAndEqualTimesInTheOrderAdded) {
  dyntask_manager m([] { return 100u; });
  Log log;
  Ctx c{&log, "x"};
  EXPECT_FALSE(m.schedule(nullptr, task_fn, nullptr, &c, 10, 0, false, 0));
  EXPECT_FALSE(m.schedule("n", nullptr, nullptr, &c, 10, 0, false, 0));
  m.schedule("b1", task_fn, nullptr, &c, 20, 0, false, 0);
  m.schedule("a", task_fn, nullptr, &c, 10, 0, false, 0);
  m.schedule("b2", task_fn, nullptr, &c, 20, 0, false, 0);
  m.schedule("c", task_fn, nullptr, &c, 30, 0, false, 0);
  m.schedule("b3", task_fn, nullptr, &c, 20, 0, false, 0);
  const std::vector<std::pair<std::string, uint32_t>> want = {
      {"a", 10}, {"b1", 20}, {"b2", 20}, {"b3", 20}, {"c", 30}};
  EXPECT_EQ(m.queued(), want);
  EXPECT_FALSE(m.cancel(0));
  EXPECT_EQ(m.queued().size(), 5u);
  m.shutdown();
}

TEST(TaskManager, RunsDueTasksAndAPeriodCountsFromTheEndOfTheRun) {
  Fixture f;
  Log log;
  Ctx past{&log, "past"}, later{&log, "later"}, periodic{&log, "periodic"};
  periodic.f = &f;
  periodic.run_seconds = 10;
  f.m.schedule("past", task_fn, done_fn, &past, f.clock - 5, 0, false, 0);
  f.m.schedule("later", task_fn, done_fn, &later, f.clock + 100, 0, false, 0);
  ASSERT_TRUE(eventually([&] { return log.count("done past") == 1; }));
  EXPECT_EQ(log.count("run later"), 0u);

  const uint32_t start = f.clock + 30;
  f.m.schedule("periodic", task_fn, nullptr, &periodic, start, 60, false, 0);
  f.advance(30);
  ASSERT_TRUE(eventually([&] { return log.count("run periodic") == 1 && f.m.running_count() == 0; }));
  // The run took 10 s: next start 60 s after its end, which is when "later" is due too; the
  // task queued first stays first.
  const std::vector<std::pair<std::string, uint32_t>> want = {{"later", start + 70}, {"periodic", start + 10 + 60}};
  EXPECT_EQ(f.m.queued(), want);
  f.advance(100);  // clock = start + 10 + 70: both due
  ASSERT_TRUE(eventually([&] { return log.count("done later") == 1 && log.count("run periodic") == 2; }));
}

TEST(TaskManager, ReplacingAQueuedKeyCompletesTheOldOneOnceWithoutRunningIt) {
  Fixture f;
  Log log;
  Ctx old_task{&log, "old"}, new_task{&log, "new"};
  f.m.schedule("old", task_fn, done_fn, &old_task, f.clock + 50, 0, false, 42);
  f.m.schedule("new", task_fn, done_fn, &new_task, f.clock + 60, 0, false, 42);
  EXPECT_EQ(log.get(), (std::vector<std::string>{"done old"}));
  ASSERT_EQ(f.m.queued().size(), 1u);
  f.advance(60);
  // The completion is logged while the task still counts as running: wait until it has left.
  ASSERT_TRUE(eventually([&] { return log.count("done new") == 1 && f.m.running_count() == 0; }));
  EXPECT_EQ(log.count("run old"), 0u);
  EXPECT_EQ(log.count("done old"), 1u);
  EXPECT_TRUE(f.m.cancel(42) == false);
}

TEST(TaskManager, ReplacingARunningKeyCancelsItAndItsCompletionRunsUnlocked) {
  Fixture f;
  Log log;
  std::atomic<bool> hold{true};
  Ctx running{&log, "running"}, next{&log, "next"};
  running.f = &f;
  running.hold = &hold;
  running.check_unlocked = true;
  running.rebind_to = f.clock + 5;  // refused: a queued task has the key
  f.m.schedule("running", task_fn, done_fn, &running, f.clock, 30, false, 7);
  ASSERT_TRUE(eventually([&] { return log.count("run running") == 1; }));
  f.m.schedule("next", task_fn, done_fn, &next, f.clock + 20, 0, false, 7);
  hold = false;
  ASSERT_TRUE(eventually([&] { return log.count("not rebound") == 1 && f.m.running_count() == 0; }));
  EXPECT_EQ(log.count("unlocked"), 1u);
  // Not rescheduled despite its interval; the new task runs at its own time.
  auto q = f.m.queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].first, "next");
  f.advance(20);
  ASSERT_TRUE(eventually([&] { return log.count("done next") == 1; }));
  EXPECT_EQ(log.count("run running"), 1u);
}

TEST(TaskManager, ACompletionThatRebindsRunsTheTaskOnceMore) {
  Fixture f;
  Log log;
  Ctx once{&log, "once"};
  once.f = &f;
  once.rebind_to = f.clock + 40;
  f.m.schedule("once", task_fn, done_fn, &once, f.clock, 0, false, 0);
  ASSERT_TRUE(eventually([&] { return log.count("rebound") == 1 && f.m.running_count() == 0; }));
  ASSERT_EQ(f.m.queued(), (std::vector<std::pair<std::string, uint32_t>>{{"once", f.clock + 40}}));
  f.advance(40);
  // Its clock stands still: nothing is due again once nothing runs.
  ASSERT_TRUE(eventually([&] { return log.count("done once") == 2 && f.m.running_count() == 0; }));
  EXPECT_EQ(log.count("run once"), 2u);
  EXPECT_TRUE(f.m.queued().empty());
}

TEST(TaskManager, CancellingAQueuedTaskRunsItsCompletionWhichMayRearmIt) {
  dyntask_manager m([] { return 500u; });
  Log log;
  struct Rearm {
    dyntask_manager* m;
    Log* log;
    int calls = 0;
  } r{&m, &log};
  auto rearm = [](void* p) {
    Rearm* r = static_cast<Rearm*>(p);
    if (++r->calls == 1) r->log->add(r->m->rebind_current(nullptr, 900, 5, true) ? "moved" : "kept");
  };
  auto noop = [](void*) {};
  m.schedule("w", noop, rearm, &r, 600, 0, false, 5);
  EXPECT_TRUE(m.cancel(5));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"moved"}));
  EXPECT_EQ(m.queued(), (std::vector<std::pair<std::string, uint32_t>>{{"w", 900}}));
  EXPECT_TRUE(m.cancel(5));  // second call: not re-armed, gone
  EXPECT_TRUE(m.queued().empty());
  EXPECT_EQ(r.calls, 2);
  EXPECT_FALSE(m.cancel(5));
}

TEST(TaskManager, ShutdownCompletesEveryQueuedTaskOnceAndRunningOnesAreNotRescheduled) {
  Log log;
  std::atomic<bool> hold{true};
  Ctx a{&log, "a"}, b{&log, "b"}, busy{&log, "busy"};
  busy.hold = &hold;
  struct Flag {
    dyntask_manager* m;
    Log* log;
  };
  {
    Fixture f;
    f.m.schedule("busy", task_fn, done_fn, &busy, f.clock, 60, false, 0);
    ASSERT_TRUE(eventually([&] { return log.count("run busy") == 1; }));
    f.m.schedule("a", task_fn, done_fn, &a, f.clock + 10, 0, false, 1);
    f.m.schedule("b", task_fn, done_fn, &b, f.clock + 20, 0, false, 0);
    Flag flag{&f.m, &log};
    f.m.schedule("c", task_fn, [](void* p) {
      Flag* fl = static_cast<Flag*>(p);
      fl->log->add(fl->m->reschedule_allowed() ? "allowed" : "not allowed");
    }, &flag, f.clock + 30, 0, false, 0);
    f.stop->set();
    f.dispatcher.join();
    f.dispatcher = std::thread([] {});  // for the fixture's join
    EXPECT_EQ(log.count("done a"), 1u);
    EXPECT_EQ(log.count("done b"), 1u);
    EXPECT_EQ(log.count("not allowed"), 1u);
    EXPECT_TRUE(f.m.queued().empty());
    EXPECT_TRUE(f.m.reschedule_allowed());
    // A stop waits for the task still running: not ended while it runs, ended once it returns.
    EXPECT_FALSE(f.m.wait_threads(50));
    hold = false;
    EXPECT_TRUE(f.m.wait_threads(60000));
    ASSERT_TRUE(eventually([&] { return f.m.running_count() == 0; }));
    EXPECT_TRUE(f.m.queued().empty());
  }
  EXPECT_EQ(log.count("done busy"), 1u);
  EXPECT_EQ(log.count("run a") + log.count("run b"), 0u);
}

TEST(TaskManager, ACrashingTaskLeavesADynamictaskRecord) {
  char tmpl[] = "/tmp/kx_task_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  std::filesystem::create_directory(root + "/logs");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(root.c_str()) != 0) ::_exit(99);
    dyntask_manager m;
    m.schedule("crash", [](void*) { std::abort(); }, nullptr, nullptr, 0, 0, false, -9);
    m.run_dispatcher(nullptr);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  std::ifstream in(root + "/logs/kxfatal.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove_all(root);
  const std::string line = text.str();
  ASSERT_GT(line.size(), 31u) << line;
  EXPECT_EQ(line.substr(31), "dynamictask | rel(-9)\r\n");
}
