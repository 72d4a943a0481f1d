#include "config/config_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/swmrg.h"
#include "harness/thread_calls.h"

using namespace std::chrono_literals;

namespace {
bool a_writer_waits() {
  swmrg& lock = config_lock();
  std::lock_guard<std::mutex> g(lock.lock);
  return lock.writers_waiting > 0;
}
}  // namespace

TEST(ConfigLock, ReadersShareAndAWriterWaitsForThem) {
  config_lock_guard a, b;
  ASSERT_TRUE(a.lock_read());
  std::atomic<bool> second{false}, let_go{false}, wrote{false};
  std::thread reader([&] {
    config_lock_guard g;
    second = g.lock_read();
    while (!let_go) std::this_thread::sleep_for(1ms);
    g.unlock();
  });
  EXPECT_TRUE(kx_test::within_a_minute([&] { return second.load(); })) << "the second reader waited for the first";
  std::thread writer([&] {
    config_lock_guard g;
    g.lock_write();
    wrote = true;
    g.unlock();
  });
  EXPECT_TRUE(kx_test::within_a_minute([&] { return wrote || a_writer_waits(); }));
  EXPECT_FALSE(wrote);  // behind both read locks
  let_go = true;
  reader.join();
  EXPECT_FALSE(wrote);  // still behind a's read lock
  a.unlock();
  writer.join();
  EXPECT_TRUE(wrote);
}

TEST(ConfigLock, GuardMessages) {
  testing::internal::CaptureStdout();
  {
    config_lock_guard g("pages");
    ASSERT_TRUE(g.lock_write());
    ASSERT_TRUE(g.lock_read());  // a writer passes at once, with a warning
    EXPECT_EQ(g.write_holds(), 1);
    EXPECT_EQ(g.read_holds(), 1);
    g.unlock();
    EXPECT_EQ(g.write_holds(), 0);  // the write hold goes first
    EXPECT_EQ(g.read_holds(), 1);
    g.check_released();
    g.unlock();
    g.unlock();
  }
  {
    config_lock_guard g(nullptr);
    g.lock_read();
  }  // left open: reported and released by the destructor
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[pages] write lock open while going for read\n"
            "[pages] left open a read lock\n"
            "[pages] releasing an unused lock\n"
            "[unknown] left open a read lock\n");
  config_lock_guard w;
  ASSERT_TRUE(w.lock_write());  // nothing is left held
  w.unlock();
}
