// The monitor journal: each list keeps the last events newest first, texts are cut on a character
// boundary, and adding from many threads while pages read loses nothing and never tears an event.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/monitor_journal.h"

TEST(MonitorJournal, KeepsTheLastEventsNewestFirst) {
  monitor_journal j;
  EXPECT_TRUE(j.state_changes().empty());
  EXPECT_TRUE(j.alerts().empty());
  // Fewer than the capacity, exactly it and past it (the ring wraps more than once).
  const size_t cap = monitor_journal::capacity;
  for (const size_t n : {size_t{3}, cap, 2 * cap + 7}) {
    monitor_journal k;
    for (size_t i = 1; i <= n; ++i) {
      k.add_state_change(static_cast<uint32_t>(i), 0, 2, "cause " + std::to_string(i));
      k.add_alert(static_cast<uint32_t>(i), i % 2 == 0, i % 3 != 0, "action " + std::to_string(i), "", "");
    }
    const std::vector<monitor_state_event> changes = k.state_changes();
    const std::vector<monitor_alert_event> alerts = k.alerts();
    ASSERT_EQ(changes.size(), std::min(n, cap)) << n;
    ASSERT_EQ(alerts.size(), std::min(n, cap)) << n;
    for (size_t i = 0; i < changes.size(); ++i) {
      const uint32_t expected = static_cast<uint32_t>(n - i);
      EXPECT_EQ(changes[i].time, expected) << n << " " << i;
      EXPECT_EQ(changes[i].cause, "cause " + std::to_string(expected));
      EXPECT_EQ(alerts[i].time, expected);
      EXPECT_EQ(alerts[i].action, "action " + std::to_string(expected));
      EXPECT_EQ(alerts[i].recovery, expected % 2 == 0);
      EXPECT_EQ(alerts[i].sent, expected % 3 != 0);
    }
  }
}

TEST(MonitorJournal, CutsLongTextsOnACharacterBoundary) {
  monitor_journal j;
  // "é" is two bytes; an odd prefix puts the limit inside one of them.
  std::string text = "x";
  while (text.size() < 2 * monitor_journal::text_limit) text += "\xC3\xA9";
  j.add_state_change(1, 0, 2, text);
  j.add_alert(1, false, false, text, text, text);
  const std::string cause = j.state_changes()[0].cause;
  EXPECT_EQ(cause.size(), monitor_journal::text_limit - 1);
  EXPECT_EQ(cause, text.substr(0, cause.size()));
  EXPECT_EQ(j.alerts()[0].detail, cause);
  EXPECT_EQ(j.alerts()[0].recipient, cause);
  j.add_state_change(2, 0, 1, "short");
  EXPECT_EQ(j.state_changes()[0].cause, "short");
}

TEST(MonitorJournal, ManyWritersAndReaders) {
  monitor_journal j;
  constexpr int writers = 4, per_writer = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&j, w] {
      for (int i = 0; i < per_writer; ++i) {
        // The cause repeats the time: a reader that sees them differ saw a torn event.
        const uint32_t t = static_cast<uint32_t>(w * per_writer + i);
        j.add_state_change(t, 2, 0, std::string(40, 'a') + std::to_string(t));
        j.add_alert(t, true, true, std::to_string(t), "", "");
      }
    });
  std::thread reader([&] {
    while (!done.load()) {
      for (const monitor_state_event& e : j.state_changes())
        if (e.cause != std::string(40, 'a') + std::to_string(e.time)) ++torn;
      for (const monitor_alert_event& e : j.alerts())
        if (e.action != std::to_string(e.time)) ++torn;
    }
  });
  for (std::thread& t : threads) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(j.state_changes().size(), monitor_journal::capacity);
  EXPECT_EQ(j.alerts().size(), monitor_journal::capacity);
  // Newest first holds within each writer's own sequence too.
  std::vector<uint32_t> below(writers, UINT32_MAX);
  for (const monitor_state_event& e : j.state_changes()) {
    const uint32_t w = e.time / per_writer;
    EXPECT_LT(e.time, below[w]);
    below[w] = e.time;
  }
}
