#include "base/threadpool.h"

#include "harness/thread_calls.h"
#include "platform/waitable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A work item that runs a function.
class fn_work : public kx::threadwork {
 public:
  explicit fn_work(std::function<void()> f) : f_(std::move(f)) {}
  void Run() override { f_(); }

 private:
  std::function<void()> f_;
};

// A gate that work items wait at until the test opens it.
struct gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

bool completed(kx::IThreadwork& w, uint32_t ms = 5000) {
  return platform::wait_for_single(*w.GetCompletionEventHandle(), ms) == platform::WAIT_OBJECT_0;
}

template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Submits `n` items that wait at `g`, and waits until the pool has a thread for each of them.
std::vector<std::shared_ptr<fn_work>> hold_threads(kx::ThreadpoolDynamic& pool, gate& g, size_t n) {
  std::vector<std::shared_ptr<fn_work>> items;
  for (size_t i = 0; i < n; ++i) {
    items.push_back(std::make_shared<fn_work>([&g] { g.wait(); }));
    pool.submitwork(items.back());
  }
  EXPECT_TRUE(eventually([&] { return pool.GetThreadCount() >= n; })) << pool.GetThreadCount();
  return items;
}

}  // namespace

TEST(ThreadPool, ANewPoolRejectsWorkAndShutsDownAtOnce) {
  kx::ThreadpoolDynamic pool;
  EXPECT_FALSE(pool.IsRunning());
  EXPECT_THROW(pool.submitwork(std::make_shared<fn_work>([] {})), kx::threadpool_shutdown_exception);
  EXPECT_STREQ(kx::threadpool_shutdown_exception().what(), "threadpool_shutdown_exception");
  EXPECT_TRUE(pool.shutdown(0));
  EXPECT_EQ(pool.start(), 1);
  EXPECT_EQ(pool.start(), 1);  // already running: nothing more
  try {
    pool.submitwork(std::shared_ptr<kx::IThreadwork>());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ThreadpoolDynamic::submitwork() - invalid parameter: work pointer is NULL.");
  }
}

TEST(ThreadPool, RunsItemsOnceAndSignalsCompletionAlsoWhenRunThrows) {
  kx::ThreadpoolDynamic pool;
  pool.start();
  std::atomic<int> runs{0};
  auto ok = std::make_shared<fn_work>([&] { ++runs; });
  EXPECT_EQ(pool.submitwork(ok), 0);  // active 0 + queued 0 + 1: the one thread suffices
  EXPECT_TRUE(completed(*ok));
  EXPECT_EQ(pool.GetThreadCount(), 1u);
  auto bad = std::make_shared<fn_work>([&] { ++runs; throw std::runtime_error("x"); });
  pool.submitwork(bad);
  EXPECT_TRUE(completed(*bad));

  // Resubmitting to the same pool resets the completion event; another pool is refused.
  auto again = std::make_shared<fn_work>([&] { ++runs; });
  pool.submitwork(again);
  EXPECT_TRUE(completed(*again));
  gate g2;
  auto reuse = std::make_shared<fn_work>([&] { g2.wait(); });
  pool.submitwork(reuse);
  EXPECT_FALSE(completed(*reuse, 20));
  g2.release();
  EXPECT_TRUE(completed(*reuse));
  pool.submitwork(reuse);
  EXPECT_TRUE(completed(*reuse));
  kx::ThreadpoolDynamic other;
  other.start();
  try {
    other.submitwork(reuse);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "kx::threadwork::SetThreadpoolPtrImpl - ERROR: attempt to reset threadpool pointer! Current pointer ["),
              std::string::npos);
  }
  EXPECT_EQ(runs.load(), 3);

  kx::threadwork* loose = new fn_work([] {});
  try {
    loose->GetThreadpoolRef();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "kx::threadwork::GetThreadpoolRef - ERROR: attempt to access NULL threadpool pointer!");
  }
  pool.submitwork(loose);  // the pool takes ownership
  EXPECT_TRUE(pool.shutdown(5000));
}

TEST(ThreadPool, GrowsWithTheBacklogAndRetiresIdleThreads) {
  kx::ThreadpoolDynamic pool;
  pool.SetIdleTimeout(50);
  pool.start();
  gate g;
  std::vector<std::shared_ptr<fn_work>> items = hold_threads(pool, g, 5);
  EXPECT_LE(pool.GetThreadCount(), 6u);
  g.release();
  for (auto& w : items) EXPECT_TRUE(completed(*w));
  // Idle threads above the minimum end; the last one stays.
  EXPECT_TRUE(eventually([&] { return pool.GetThreadCount() == 1; })) << pool.GetThreadCount();
  // The last waits for work without a time-out, so nothing marks its staying. A second pool with
  // the same idle time is the clock: an idle thread of it that retires shows an idle time passed.
  // Two such rounds, begun once the last thread here was idle, span two idle times.
  kx::ThreadpoolDynamic clock;
  clock.SetIdleTimeout(50);
  clock.start();
  for (int round = 0; round < 2; ++round) {
    gate tick;
    const std::vector<std::shared_ptr<fn_work>> ticks = hold_threads(clock, tick, 2);
    tick.release();
    for (auto& w : ticks) EXPECT_TRUE(completed(*w));
    EXPECT_TRUE(eventually([&] { return clock.GetThreadCount() == 1; })) << clock.GetThreadCount();
  }
  EXPECT_TRUE(clock.shutdown(5000));
  EXPECT_EQ(pool.GetThreadCount(), 1u);
  auto late = std::make_shared<fn_work>([] {});
  pool.submitwork(late);
  EXPECT_TRUE(completed(*late));
  // Grown again, the pool shrinks while a trickle of items goes on: each item wakes one idle
  // thread, so the others stay idle long enough to retire.
  gate again;
  items = hold_threads(pool, again, 5);
  again.release();
  for (auto& w : items) EXPECT_TRUE(completed(*w));
  size_t count = pool.GetThreadCount();
  for (int i = 0; i < 300 && count > 2; ++i) {
    auto trickle = std::make_shared<fn_work>([] {});
    pool.submitwork(trickle);
    EXPECT_TRUE(completed(*trickle));
    std::this_thread::sleep_for(10ms);
    count = pool.GetThreadCount();
  }
  EXPECT_LE(count, 2u);
}

// Items that wait on each other need a thread each: every queued item must start while threads
// are taken, freed and retired around it, or it waits behind busy threads with room to grow.
TEST(ThreadPool, EveryBlockedItemGetsAThreadWhileThreadsComeAndGo) {
  kx::ThreadpoolDynamic pool;
  pool.SetIdleTimeout(1);  // threads retire between and during the rounds
  pool.start();
  for (int round = 0; round < 200; ++round) {
    const int n = 2 + round % 7;
    gate g;
    std::atomic<int> started{0};
    std::vector<std::shared_ptr<fn_work>> items;
    for (int i = 0; i < n; ++i) {
      items.push_back(std::make_shared<fn_work>([&] {
        ++started;
        g.wait();
      }));
      pool.submitwork(items.back());
      if (round % 3 == 0) std::this_thread::sleep_for(1ms);
    }
    eventually([&] { return started.load() == n; });
    const int seen = started.load();
    g.release();
    for (auto& w : items) ASSERT_TRUE(completed(*w));
    ASSERT_EQ(seen, n) << "items started before any ended, in round " << round;
  }
  EXPECT_TRUE(pool.shutdown(5000));
}

TEST(ThreadPool, AFullQueueBlocksSubmittersAndTheBoundedVariantGivesUp) {
  kx::ThreadpoolDynamic pool;
  pool.start();
  gate g;
  // 50 workers busy, then 1000 queued items fill the queue.
  std::atomic<int> runs{0};
  for (int i = 0; i < 1050; ++i) pool.submitwork(std::make_shared<fn_work>([&] { g.wait(); ++runs; }));
  EXPECT_TRUE(eventually([&] { return pool.GetQueueSize() == 1000; })) << pool.GetQueueSize();
  EXPECT_EQ(pool.GetThreadCount(), 50u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool.try_submitwork(std::make_shared<fn_work>([] {}), 30));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);

  std::atomic<bool> submitted{false};
  std::atomic<pid_t> submitter{0};
  std::thread blocked([&] {
    submitter = ::gettid();
    pool.submitwork(std::make_shared<fn_work>([&] { ++runs; }));
    submitted = true;
  });
  // Until it is seen through, or blocked waiting for room.
  EXPECT_TRUE(eventually([&] { return submitted || (submitter && kx_test::thread_waits_in_poll(submitter)); }, 60s));
  EXPECT_FALSE(submitted.load());
  g.release();
  blocked.join();
  EXPECT_TRUE(submitted.load());
  EXPECT_TRUE(eventually([&] { return runs.load() == 1051; })) << runs.load();
  EXPECT_TRUE(pool.shutdown(5000));
}

namespace {
// The threads of this process now.
size_t threads_now() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) ++n;
  return n;
}
}  // namespace

TEST(ThreadPool, ShutdownDropsQueuedItemsAndLetsAStuckWorkerGo) {
  const size_t threads_before = threads_now();
  auto pool = std::make_unique<kx::ThreadpoolDynamic>();
  pool->start();
  gate g;
  std::atomic<int> runs{0};
  std::atomic<bool> stuck_running{false};
  auto stuck = std::make_shared<fn_work>([&] {
    stuck_running = true;
    g.wait();
  });
  pool->submitwork(stuck);
  ASSERT_TRUE(eventually([&] { return stuck_running.load(); }));
  // Forty-nine more threads take these; the rest wait in the queue.
  // The others end when the shutdown begins, as items that watch the pool's shutdown event do.
  platform::event* stopping = pool->GetShutdownEvent();
  for (int i = 0; i < 49; ++i) {
    pool->submitwork(std::make_shared<fn_work>([stopping] { platform::wait_for_single(*stopping, 10000); }));
  }
  std::vector<std::shared_ptr<fn_work>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(std::make_shared<fn_work>([&] { ++runs; }));
    pool->submitwork(queued.back());
  }
  EXPECT_TRUE(eventually([&] { return pool->GetQueueSize() == 3; }));

  testing::internal::CaptureStdout();
  EXPECT_FALSE(pool->shutdown(200));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("ThreadpoolDynamic::shutdown() - terminating thread ID [", 0), 0u) << out;
  EXPECT_FALSE(pool->IsRunning());
  EXPECT_EQ(pool->GetQueueSize(), 0u);
  EXPECT_EQ(pool->GetThreadCount(), 0u);
  EXPECT_THROW(pool->submitwork(std::make_shared<fn_work>([] {})), kx::threadpool_shutdown_exception);

  // The pool goes while its detached workers still run; when they return they complete their
  // items without it and take no more work.
  pool.reset();
  g.release();
  EXPECT_TRUE(completed(*stuck));
  EXPECT_EQ(runs.load(), 0);
  for (auto& w : queued) EXPECT_FALSE(completed(*w, 0));
  // The detached threads end before the test's leak check.
  EXPECT_TRUE(eventually([&] { return threads_now() <= threads_before; }, 60s)) << threads_now();
}

TEST(ThreadPool, StartsAgainAfterShutdown) {
  kx::ThreadpoolDynamic pool;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(pool.start(), 1);
    auto w = std::make_shared<fn_work>([] {});
    pool.submitwork(w);
    EXPECT_TRUE(completed(*w));
    EXPECT_TRUE(pool.shutdown(5000));
  }
}
