/*
 * Exercises the store that stands between posted results and the polls that wait for them. A post
 * leaves a list under its task's tag, and a poll for that tag takes it away or gives up at its
 * time-out. Shutdown releases the waiting polls and is passed on to the attached listener. Where a
 * test needs a poll that is really waiting, it runs the poll on its own thread and watches that
 * thread block before it goes on.
 */
#include "clients/vozi_results_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <unistd.h>

#include "harness/thread_calls.h"
#include "tests/clients/log_capture.h"

using namespace std::chrono_literals;

namespace {

// Only data is filled in; the lists are told apart by their length and values.
kx_vozi::VoziMetricList metrics_of(std::initializer_list<double> values) {
  kx_vozi::VoziMetricList out;
  for (double v : values) {
    kx_vozi::VoziMetric m;
    m.data = v;
    out.push_back(std::move(m));
  }
  return out;
}

struct counting_listener : kx_vozi::IVoziResultsListener {
  std::atomic<int> starts{0}, shutdowns{0};
  void Start() override { ++starts; }
  void Shutdown() override { ++shutdowns; }
};

}  // namespace

TEST(VoziResultsManager, PollsTakeTheLatestPostOfTheirOwnTag) {
  kx_test::log_capture log;
  kx_vozi::VoziResultsManager m;
  // Starts with one entry so that appending would show: the poll below would then give three
  // metrics instead of two.
  kx_vozi::VoziMetricList got = metrics_of({9});

  // Posted before the poll: taken at once, the caller's old contents replaced.
  m.PostResults("a", metrics_of({1, 2}));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.PollForResults("a", got, 600));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "not the poll's ten minutes";
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.front().data, 1);

  // Two posts before a poll: only the second; then nothing waits any more.
  m.PostResults("b", metrics_of({1}));
  const kx_vozi::VoziMetricList second = metrics_of({5, 6, 7});
  m.PostResults("b", second);  // the copying form
  ASSERT_TRUE(m.PollForResults("b", got, 1));
  // The lists had one and three metrics, so 3 means that the second replaced the first; joined
  // they would give 4.
  EXPECT_EQ(got.size(), 3u);
  log.clear();
  // A time-out of 0 looks once and does not wait. The poll before has already taken the results,
  // so this one fails and logs it.
  EXPECT_FALSE(m.PollForResults("b", got, 0));
  EXPECT_NE(log.text().find("error kx_vozi::VoziResultsManager::PollForResults - Error - timed out waiting for results for task b"),
            std::string::npos) << log.text();

  // An empty list is a result.
  m.PostResults("e", kx_vozi::VoziMetricList{});
  // The return value alone tells a result from a time-out; an empty list does not mean failure.
  EXPECT_TRUE(m.PollForResults("e", got, 0));
  EXPECT_TRUE(got.empty());

  // Dropped results are not taken by the next poll.
  m.PostResults("d", metrics_of({1}));
  m.DropResults("d");
  EXPECT_FALSE(m.PollForResults("d", got, 0));
}

TEST(VoziResultsManager, OtherTagsWakeButDoNotEndAWait) {
  kx_vozi::VoziResultsManager m;
  std::atomic<pid_t> tid{0};
  auto waiter = std::async(std::launch::async, [&] {
    // Stored before the poll so that the test can watch this very thread. Until then the value is
    // 0, which the check below takes as not started.
    tid = ::gettid();
    kx_vozi::VoziMetricList got;
    bool ok = m.PollForResults("c", got, 60);
    // A failed poll becomes 0, so the 4 expected at the end proves both success and the right
    // list.
    return ok ? got.size() : size_t(0);
  });
  // The posts come to a poll that waits.
  EXPECT_TRUE(kx_test::within_a_minute([&] { return tid && kx_test::thread_waits_on_futex(tid); }));
  m.PostResults("a", metrics_of({1}));
  m.PostResults("b", metrics_of({1}));
  EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
  m.PostResults("c", metrics_of({1, 2, 3, 4}));
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 4u);

  // Huge time-outs are capped, not overflowed.
  m.PostResults("x", metrics_of({1}));
  kx_vozi::VoziMetricList got;
  // Added to the current time as it stands, INT64_MAX seconds would overflow the clock. Results
  // already wait for "x", so the call still returns at once.
  EXPECT_TRUE(m.PollForResults("x", got, INT64_MAX));
}

TEST(VoziResultsManager, ShutdownReleasesWaitingPollsSilently) {
  kx_test::log_capture log;
  auto listener = std::make_shared<counting_listener>();
  kx_vozi::VoziResultsManager m;
  m.SetListener(listener);
  m.Start();
  EXPECT_EQ(listener->starts, 1);
  std::vector<std::future<bool>> waiters;
  std::atomic<pid_t> tids[3] = {0, 0, 0};
  const char* tags[3] = {"p", "q", "r"};
  // The index is captured by value, since the loop changes it while the threads start; the arrays
  // are shared by reference.
  for (int i = 0; i < 3; ++i)
    waiters.push_back(std::async(std::launch::async, [&m, &tids, &tags, i] {
      tids[i] = ::gettid();
      kx_vozi::VoziMetricList got;
      return m.PollForResults(tags[i], got, 60);
    }));
  // The shutdown comes to polls that wait.
  for (auto& tid : tids)
    EXPECT_TRUE(kx_test::within_a_minute([&] { return tid && kx_test::thread_waits_on_futex(tid); }));
  m.Shutdown();
  for (auto& w : waiters) {
    ASSERT_EQ(w.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(w.get());
  }
  EXPECT_EQ(listener->shutdowns, 1);
  // A poll that ran out of time would answer false too. The missing log line shows that the
  // shutdown ended these waits.
  EXPECT_EQ(log.text().find("timed out"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("kx_vozi::VoziResultsManager::Shutdown - shutting down results listener"), std::string::npos);
  // After shut-down a poll answers false even with results waiting.
  m.PostResults("p", metrics_of({1}));
  kx_vozi::VoziMetricList got;
  EXPECT_FALSE(m.PollForResults("p", got, 1));
}

TEST(VoziResultsManager, TheServiceWideInstanceIsReplaced) {
  auto first = std::make_shared<kx_vozi::VoziResultsManager>();
  kx_vozi::vozi_install_results_manager(first);
  EXPECT_EQ(kx_vozi::vozi_results_manager(), first);
  // Installing null empties the shared slot, so later tests do not find this manager there; the
  // local pointer still keeps it alive.
  kx_vozi::vozi_install_results_manager(nullptr);
  EXPECT_EQ(kx_vozi::vozi_results_manager(), nullptr);
}
