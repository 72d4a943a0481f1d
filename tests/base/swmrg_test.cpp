#include "base/swmrg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/thread_calls.h"
#include "platform/waitable.h"

using namespace std::chrono_literals;

namespace {

// Runs `f` on another thread and answers its result.
template <class F>
auto on_other_thread(F f) {
  return std::async(std::launch::async, f).get();
}

// Whether the guard's count of waiting writers or readers is above 0.
bool waiting(swmrg& g, uint32_t swmrg::*count) {
  std::lock_guard<std::mutex> held(g.lock);
  return g.*count > 0;
}

}  // namespace

TEST(Swmrg, NamesAndTheirLengthLimit) {
  swmrg g;
  ASSERT_EQ(swmrg_create(g, "_kx7_4242"), 1);
  EXPECT_EQ(g.mutex_name, "SWMRGMutexNoWriter_kx7_4242");
  EXPECT_EQ(g.event_name, "SWMRGEventNoReaders_kx7_4242");
  EXPECT_EQ(g.semaphore_name, "SWMRGSemNumReaders_kx7_4242");
  EXPECT_EQ(swmrg_create(g, nullptr), 1);
  EXPECT_EQ(g.mutex_name, "");
  // 18 + 81 + 1 fits the mutex name, 19 + 81 + 1 is one too many for the event name.
  EXPECT_EQ(swmrg_create(g, std::string(81, 'x').c_str()), 0);
  EXPECT_EQ(swmrg_create(g, std::string(80, 'x').c_str()), 1);
  swmrg_destroy(g);
}

TEST(Swmrg, ManyReadersAtOnceAndTheWriterWaitsForZero) {
  swmrg g;
  swmrg_create(g, nullptr);
  ASSERT_TRUE(swmrg_wait_to_read(g, 0));
  EXPECT_TRUE(on_other_thread([&] { return swmrg_wait_to_read(g, 0); }));
  EXPECT_EQ(g.readers, 2u);
  EXPECT_FALSE(on_other_thread([&] { return swmrg_wait_to_write(g, 20); }));

  // A writer waiting with a time-out proceeds once the last reader leaves.
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    if (swmrg_wait_to_write(g, 5000)) {
      wrote = true;
      swmrg_done_writing(g);
    }
  });
  EXPECT_TRUE(kx_test::within_a_minute([&] { return waiting(g, &swmrg::writers_waiting); }));
  swmrg_done_reading(g);
  EXPECT_FALSE(wrote.load());
  on_other_thread([&] { swmrg_done_reading(g); return 0; });
  writer.join();
  EXPECT_TRUE(wrote.load());
  EXPECT_EQ(g.readers, 0u);
}

TEST(Swmrg, TheWriterReentersAndReadsWithoutBlocking) {
  swmrg g;
  swmrg_create(g, "_kx7_1");
  ASSERT_TRUE(swmrg_wait_to_write(g, 0));
  ASSERT_TRUE(swmrg_wait_to_write(g, 0));  // re-entry
  ASSERT_TRUE(swmrg_wait_to_read(g, 0));   // read while writing
  EXPECT_EQ(g.readers, 1u);
  // Its own read keeps the readers count up: a further write waits for its time-out.
  EXPECT_FALSE(swmrg_wait_to_write(g, 10));
  swmrg_done_reading(g);

  // Others can neither read nor write until both write holds are given back.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(on_other_thread([&] { return swmrg_wait_to_read(g, 0); }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "one that waited would wait for this thread's write hold";
  EXPECT_EQ(g.readers, 0u);
  swmrg_done_writing(g);
  EXPECT_FALSE(on_other_thread([&] { return swmrg_wait_to_write(g, 0); }));
  on_other_thread([&] { swmrg_done_writing(g); return 0; });  // not the owner: no effect
  EXPECT_FALSE(on_other_thread([&] { return swmrg_wait_to_read(g, 0); }));

  // A reader arriving while the writer holds the guard waits until done_writing.
  std::atomic<bool> read{false};
  std::thread reader([&] {
    if (swmrg_wait_to_read(g, 5000)) {
      read = true;
      swmrg_done_reading(g);
    }
  });
  EXPECT_TRUE(kx_test::within_a_minute([&] { return read || waiting(g, &swmrg::readers_waiting); }));
  EXPECT_FALSE(read.load());
  swmrg_done_writing(g);
  reader.join();
  EXPECT_TRUE(read.load());
  EXPECT_TRUE(on_other_thread([&] {
    bool ok = swmrg_wait_to_write(g, 0);
    if (ok) swmrg_done_writing(g);
    return ok;
  }));
}

TEST(Swmrg, AReaderCannotUpgrade) {
  swmrg g;
  swmrg_create(g, nullptr);
  ASSERT_TRUE(swmrg_wait_to_read(g, 0));
  EXPECT_FALSE(swmrg_wait_to_write(g, 20));
  EXPECT_EQ(g.readers, 1u);
  swmrg_done_reading(g);
  EXPECT_TRUE(swmrg_wait_to_write(g, 0));
  swmrg_done_writing(g);
}

// A writer that gives the hold up between the parts of one change and takes it back at once must
// not shut out a reader that was waiting but had not woken yet; with nobody waiting it goes on.
TEST(Swmrg, AWriterGivingWayLetsEveryWaitingReaderInFirst) {
  swmrg g;
  swmrg_create(g, nullptr);
  ASSERT_TRUE(swmrg_wait_to_write(g, 0));
  swmrg_done_writing_for_readers(g, platform::INFINITE);  // nobody waits: no wait at all
  EXPECT_EQ(g.writer_depth, 0u);

  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(swmrg_wait_to_write(g, 0));
    std::atomic<int> entered{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
      readers.emplace_back([&] {
        if (swmrg_wait_to_read(g, platform::INFINITE)) {
          ++entered;
          swmrg_done_reading(g);
        }
      });
    for (;;) {  // every reader is blocked on the hold
      std::lock_guard<std::mutex> held(g.lock);
      if (g.readers_waiting == 3) break;
      std::this_thread::yield();
    }
    swmrg_done_writing_for_readers(g, platform::INFINITE);
    ASSERT_TRUE(swmrg_wait_to_write(g, platform::INFINITE));
    EXPECT_EQ(entered.load(), 3);
    swmrg_done_writing(g);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(g.readers_waiting, 0u);
  }
}

TEST(Swmrg, ABriefWriterGetsInBetweenReadersThatNeverAllLeave) {
  swmrg g;
  swmrg_create(g, nullptr);
  // Readers that overlap one another: the count seldom reaches zero, and a brief writer need not
  // wait for it. Each take of the hold gets in while they go on.
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&, r] {
      std::this_thread::sleep_for(std::chrono::milliseconds(r));
      while (!stop.load()) {
        ASSERT_TRUE(swmrg_wait_to_read(g, platform::INFINITE));
        ++reads;
        std::this_thread::sleep_for(2ms);
        swmrg_done_reading(g);
      }
    });
  // The rounds start once every reader is at it, or they could all pass before the first read.
  while (reads.load() < 4) std::this_thread::yield();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(swmrg_wait_to_write_brief(g, 10000, 10000));
    EXPECT_EQ(g.readers, 0u);
    swmrg_done_writing(g);
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(g.brief_writers, 0u);
  EXPECT_EQ(g.readers_held_back, 0u);
}

TEST(Swmrg, ReadersFromOutsideWaitForAWriterAndNestedReadsDoNot) {
  const struct {
    const char* kind;
    bool brief;
  } writers[] = {{"brief", true}, {"ordinary", false}};
  for (const auto& w : writers) {
  SCOPED_TRACE(w.kind);
  swmrg g;
  swmrg_create(g, nullptr);
  ASSERT_TRUE(swmrg_wait_to_read(g, 0));  // this thread reads: the writer waits for it
  std::atomic<int> written{0};
  std::thread writer([&] {
    if (w.brief ? swmrg_wait_to_write_brief(g, platform::INFINITE, 60000) : swmrg_wait_to_write(g, platform::INFINITE)) {
      written = 1;
      swmrg_done_writing(g);
    }
  });
  for (;;) {  // the writer waits
    std::lock_guard<std::mutex> held(g.lock);
    if ((w.brief ? g.brief_writers : g.writers_waiting) == 1) break;
  }
  // A read nested in this thread's own comes in at once (the writer waits for the outer one).
  ASSERT_TRUE(swmrg_wait_to_read(g, platform::INFINITE));
  EXPECT_EQ(g.readers, 2u);
  EXPECT_EQ(g.readers_held_back, 0u);
  swmrg_done_reading(g);
  // A reader from outside waits for the writer, which comes in once this thread's read ends.
  std::atomic<int> seen{-1};
  std::thread outsider([&] {
    if (swmrg_wait_to_read(g, platform::INFINITE)) {
      seen = written.load();
      swmrg_done_reading(g);
    }
  });
  for (;;) {
    std::lock_guard<std::mutex> held(g.lock);
    if (g.readers_held_back == 1) break;
  }
  swmrg_done_reading(g);
  writer.join();
  outsider.join();
  EXPECT_EQ(seen.load(), 1);
  // The writer's own reads are never kept back, nor a reader with a time-out of 0 made to wait.
  ASSERT_TRUE(swmrg_wait_to_write(g, 0));
  ASSERT_TRUE(swmrg_wait_to_read(g, 0));
  swmrg_done_reading(g);
  swmrg_done_writing(g);
  EXPECT_EQ(g.readers, 0u);
  }
}

// Readers that overlap one another for ever: each leaves only while another is inside (or held back
// for the writer), so the count never falls to zero on its own. A writer asking meanwhile must get
// in while they go on, not only once they stop.
TEST(Swmrg, AWriterGetsInWhileOverlappingReadersKeepArriving) {
  swmrg g;
  swmrg_create(g, nullptr);
  constexpr int threads = 4, rounds = 3000;
  std::mutex leaving;  // one reader at a time decides to leave, so two never leave each other alone
  std::atomic<bool> asking{false}, entered{false};
  std::atomic<int> started{0}, rounds_while_asking{0}, finished{0};
  auto may_leave = [&] {
    std::lock_guard<std::mutex> held(g.lock);
    return g.readers > 1 || g.readers_held_back > 0 || finished.load() == threads - 1;
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < threads; ++t)
    readers.emplace_back([&] {
      // Every reader goes on until the writer is in, or for `rounds` each after it began to ask.
      while (!entered.load() && rounds_while_asking.load() < threads * rounds) {
        ASSERT_TRUE(swmrg_wait_to_read(g, platform::INFINITE));
        ++started;
        for (;;) {
          std::unique_lock<std::mutex> l(leaving);
          if (may_leave()) {
            swmrg_done_reading(g);
            break;
          }
          l.unlock();
          std::this_thread::yield();
        }
        if (asking.load()) ++rounds_while_asking;
      }
      ++finished;
    });
  while (started.load() < threads * 10) std::this_thread::yield();
  asking = true;
  ASSERT_TRUE(swmrg_wait_to_write(g, platform::INFINITE));
  // The count can reach zero on its own only once all but one reader have finished.
  const int finished_at_entry = finished.load();
  EXPECT_EQ(g.readers, 0u);
  entered = true;
  swmrg_done_writing(g);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(finished_at_entry, 0) << "the writer got in only once the readers stopped";
  EXPECT_EQ(g.readers_held_back, 0u);
  EXPECT_EQ(g.writers_waiting, 0u);
}

// A reader inside that waits for a reader held back for a writer (a request waiting for another's
// work): the one held back comes in all the same, and then the writer.
TEST(Swmrg, AReaderInsideWaitingForOneHeldBackIsNoDeadlock) {
  swmrg g;
  swmrg_create(g, nullptr);
  std::atomic<bool> second_in{false};
  std::thread first([&] {
    ASSERT_TRUE(swmrg_wait_to_read(g, platform::INFINITE));
    while (!second_in.load()) std::this_thread::yield();
    swmrg_done_reading(g);
  });
  for (;;) {
    std::lock_guard<std::mutex> held(g.lock);
    if (g.readers == 1) break;
  }
  std::thread writer([&] {
    ASSERT_TRUE(swmrg_wait_to_write(g, platform::INFINITE));
    swmrg_done_writing(g);
  });
  for (;;) {
    std::lock_guard<std::mutex> held(g.lock);
    if (g.writers_waiting == 1) break;
  }
  std::thread second([&] {
    ASSERT_TRUE(swmrg_wait_to_read(g, platform::INFINITE));
    second_in = true;
    swmrg_done_reading(g);
  });
  first.join();
  second.join();
  writer.join();
  EXPECT_EQ(g.readers, 0u);
  EXPECT_EQ(g.writer_depth, 0u);
}
