// One-shot timer queues and waitable timers: firing time, cancellation, and a destructor that
// neither runs pending callbacks nor returns while one runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/event.h"
#include "platform/timer_queue.h"

using namespace platform;
using clk = std::chrono::steady_clock;

namespace {

// The cast rounds down to whole milliseconds, so 79.9 ms reads as 79.
int64_t ms_since(clk::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t).count();
}

TEST(TimerQueue, FiresOnceInDueOrderOnItsOwnThread) {
  timer_queue q;
  auto done = event::create(true, false);
  std::vector<int> order;
  std::mutex m;
  std::thread::id where;
  auto start = clk::now();
  int64_t first_at = 0;
  // The later timer is created first, so the order 1, 2 can only come from the due times and not
  // from the order of creation.
  ASSERT_NE(q.create_timer(120, [&] {
    std::lock_guard<std::mutex> hold(m);
    order.push_back(2);
    done->set();
  }), 0u);
  ASSERT_NE(q.create_timer(40, [&] {
    std::lock_guard<std::mutex> hold(m);
    first_at = ms_since(start);
    where = std::this_thread::get_id();
    order.push_back(1);
  }), 0u);
  ASSERT_EQ(wait_for_single(*done, 5000), WAIT_OBJECT_0);
  // The second callback has set `done`; the queue counts it off once it has returned.
  const auto end = clk::now() + std::chrono::seconds(60);
  while (q.pending_count() != 0 && clk::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The callbacks write order, first_at and where under this mutex on another thread, so they are
  // read under it too.
  std::lock_guard<std::mutex> hold(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_GE(first_at, 40);
  EXPECT_LT(first_at, 30000);  // a bound against a timer that never fires only
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_EQ(q.pending_count(), 0u);
}

TEST(TimerQueue, DeleteCancelsPendingAndWaitsForRunning) {
  timer_queue q;
  std::atomic<int> ran{0};
  // At 60 s the timer is due long after the test is over, so ran stays 0 unless a cancelled
  // callback is run by mistake.
  timer_id pending = q.create_timer(60000, [&] { ++ran; });
  EXPECT_TRUE(q.delete_timer(pending, false));
  // The first call took the timer out, so its id is now as unknown as 12345; asking to wait on an
  // unknown id returns false.
  EXPECT_FALSE(q.delete_timer(pending, false));
  EXPECT_FALSE(q.delete_timer(12345, true));

  auto started = event::create(true, false);
  std::atomic<bool> finished{false};
  timer_id slow = q.create_timer(0, [&] {
    started->set();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  // Without this wait the delete could find the timer still pending, cancel it and return true.
  ASSERT_EQ(wait_for_single(*started, 5000), WAIT_OBJECT_0);
  // The result is false because a running callback can't be cancelled. The true argument makes the
  // call wait for it, which is why finished can be checked straight afterwards.
  EXPECT_FALSE(q.delete_timer(slow, true));
  EXPECT_TRUE(finished);
  EXPECT_EQ(ran, 0);
}

TEST(TimerQueue, DestructorDropsPendingAndJoinsRunning) {
  // These live outside the inner block because the callbacks refer to them until the queue's
  // destructor has returned.
  std::atomic<int> ran{0};
  std::atomic<bool> finished{false};
  auto started = event::create(true, false);
  {
    timer_queue q;
    q.create_timer(0, [&] {
      started->set();
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
      finished = true;
    });
    for (int i = 0; i < 5; ++i) q.create_timer(50000, [&] { ++ran; });
    // The first callback must be inside its 80 ms sleep when the block ends; if it were still
    // pending, the destructor would drop it and finished would stay false.
    ASSERT_EQ(wait_for_single(*started, 5000), WAIT_OBJECT_0);
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(ran, 0);
}

TEST(WaitableTimer, ManualStaysReadyUntilSetAgainOrCancelled) {
  auto t = waitable_timer::create(true);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->is_set());
  EXPECT_EQ(wait_for_single(*t, 20), WAIT_TIMEOUT);
  auto start = clk::now();
  ASSERT_TRUE(t->set(80));
  EXPECT_EQ(wait_for_single(*t, 5000), WAIT_OBJECT_0);
  // The bound leaves one millisecond of leeway on the 80, as ms_since drops the fraction.
  EXPECT_GE(ms_since(start), 79);
  EXPECT_EQ(wait_for_single(*t, 0), WAIT_OBJECT_0);  // manual reset: still ready
  ASSERT_TRUE(t->set(60000));
  EXPECT_FALSE(t->is_set());  // setting again forgets the expiry
  ASSERT_TRUE(t->set(0));
  EXPECT_EQ(wait_for_single(*t, 1000), WAIT_OBJECT_0);
  // The timer has already expired here, so cancel has to take back the ready state and not just a
  // coming expiry.
  ASSERT_TRUE(t->cancel());
  EXPECT_EQ(wait_for_single(*t, 20), WAIT_TIMEOUT);

  auto a = waitable_timer::create(false);
  ASSERT_TRUE(a->set(10));
  EXPECT_EQ(wait_for_single(*a, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(wait_for_single(*a, 20), WAIT_TIMEOUT);  // auto reset: the wait took it
}

}  // namespace
