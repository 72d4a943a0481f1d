#include "base/job_queue.h"

#include "platform/waitable.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

void post_n(job_queue& q, int n, int first_id) {
  for (int i = 0; i < n; ++i) {
    job_record r;
    r.text = "rec" + std::to_string(first_id + i);
    r.id = first_id + i;
    ASSERT_TRUE(q.post(std::move(r)));
  }
}

std::vector<int64_t> ids(const std::vector<job_record>& records) {
  std::vector<int64_t> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

}  // namespace

TEST(JobQueue, SnapshotsSelectBySequence) {
  job_queue q;
  uint32_t end = 99;
  EXPECT_TRUE(q.snapshot(0, end).empty());
  EXPECT_EQ(end, 0u);
  post_n(q, 3, 10);
  struct Case { uint32_t from; std::vector<int64_t> want; };
  const Case cases[] = {{0, {10, 11, 12}}, {1, {11, 12}}, {2, {12}}, {3, {}}, {7, {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(ids(q.snapshot(c.from, end)), c.want) << c.from;
    EXPECT_EQ(end, 3u);
  }
  // Copies are independent of the queue.
  auto copy = q.snapshot(0, end);
  copy[0].text = "changed";
  EXPECT_EQ(q.snapshot(0, end)[0].text, "rec10");
}

TEST(JobQueue, TrimDropsWhatWasQueuedAtThePreviousTrim) {
  job_queue q;
  post_n(q, 3, 0);
  q.trim();  // first trim: nothing was there at the previous one
  uint32_t end = 0;
  EXPECT_EQ(q.snapshot(0, end).size(), 3u);
  post_n(q, 2, 3);
  q.trim();  // drops the three older ones
  EXPECT_EQ(q.base_sequence(), 3u);
  EXPECT_EQ(ids(q.snapshot(0, end)), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(end, 5u);
  // A poller that saw sequence 4 still finds record 4.
  EXPECT_EQ(ids(q.snapshot(4, end)), (std::vector<int64_t>{4}));
  q.trim();
  q.trim();  // nothing queued since: stays empty, numbers go on
  EXPECT_TRUE(q.snapshot(0, end).empty());
  EXPECT_EQ(end, 5u);
  post_n(q, 1, 5);
  EXPECT_EQ(ids(q.snapshot(5, end)), (std::vector<int64_t>{5}));
}

TEST(JobQueue, EveryPostSetsEachRegisteredWaiter) {
  job_queue q;
  post_n(q, 1, 0);  // with no waiters
  platform::event* a = q.add_waiter();
  platform::event* b = q.add_waiter();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(platform::wait_for_single(*a, 0), platform::WAIT_TIMEOUT);

  std::thread producer([&] { post_n(q, 1, 1); });
  EXPECT_EQ(platform::wait_for_single(*a, 5000), platform::WAIT_OBJECT_0);
  producer.join();
  EXPECT_EQ(platform::wait_for_single(*b, 0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(platform::wait_for_single(*b, 0), platform::WAIT_TIMEOUT);  // auto reset

  q.remove_waiter(a);
  int unknown = 0;
  q.remove_waiter(reinterpret_cast<platform::event*>(&unknown));  // changes nothing
  post_n(q, 1, 2);
  EXPECT_EQ(platform::wait_for_single(*b, 0), platform::WAIT_OBJECT_0);
  q.remove_waiter(b);
}

TEST(JobQueue, GlobalQueuePostsNamedRecords) {
  uint32_t start = 0;
  job_queue_snapshot(0, start);
  platform::event* w = global_event_add();
  ASSERT_TRUE(w);
  EXPECT_TRUE(job_queue_post_named(4, "Start", -7));
  EXPECT_TRUE(job_queue_post_named(1, nullptr, 8));
  EXPECT_EQ(platform::wait_for_single(*w, 0), platform::WAIT_OBJECT_0);
  global_event_remove(w);
  uint32_t end = 0;
  auto got = job_queue_snapshot(start, end);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(end, start + 2);
  EXPECT_EQ(got[0].text, "Start");
  EXPECT_EQ(got[0].kind, 4u);
  EXPECT_EQ(got[0].id, -7);
  EXPECT_FALSE(got[1].text.has_value());
}
