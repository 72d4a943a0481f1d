// One request works a kept reply out at a time: the others take the rows kept before it while only
// monitor states moved, wait for it after a write of the store, and work the rows out themselves
// when it failed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "web/pages/status/status_rows_memo.h"

namespace {

std::shared_ptr<const status_kept_rows> rows_of(const char* text) {
  return std::make_shared<const status_kept_rows>(status_kept_rows{{6, text}});
}

std::string text_of(const std::shared_ptr<const status_kept_rows>& rows) {
  return rows ? rows->front().text : "none";
}

TEST(StatusRowsFlight, OneWorksTheRowsOutWhileOthersTakeOrWaitForThem) {
  const std::string key = "flight test";
  status_rows_stamp s1{1000, 0, 500};
  {
    status_rows_flight first(key, s1);
    ASSERT_FALSE(first.rows());
    first.keep(rows_of("one"));
  }
  EXPECT_EQ(text_of(status_rows_find(key, s1)), "one");
  // A monitor's state moved: the first request at the new stamp works the rows out, and one asking
  // meanwhile takes the rows kept before.
  const status_rows_stamp s2{1001, 0, 500};
  EXPECT_FALSE(status_rows_find(key, s2));
  {
    status_rows_flight renewal(key, s2);
    ASSERT_FALSE(renewal.rows());
    const status_rows_flight other(key, s2);
    EXPECT_EQ(text_of(other.rows()), "one");
    renewal.keep(rows_of("two"));
  }
  EXPECT_EQ(text_of(status_rows_find(key, s2)), "two");
  // After a write of the store nobody takes the older rows: a request waits for the work in flight,
  // or, come after it ended, finds what it kept (as the views ask: the kept rows first).
  const status_rows_stamp s3{1003, 0, 501};
  std::atomic<bool> waiting{false};
  std::string waited;
  {
    status_rows_flight renewal(key, s3);
    ASSERT_FALSE(renewal.rows());
    std::thread other([&] {
      waiting = true;
      if (auto kept = status_rows_find(key, s3)) {
        waited = text_of(kept);
        return;
      }
      const status_rows_flight f(key, s3);
      // Its own turn only when the work ended between the two: the rows are kept by then.
      waited = text_of(f.rows() ? f.rows() : status_rows_find(key, s3));
    });
    while (!waiting.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it wait, if it is to
    renewal.keep(rows_of("three"));
    other.join();
  }
  EXPECT_EQ(waited, "three");
  // Work begun before a write answers none of the requests after it.
  const status_rows_stamp s4{1005, 0, 502};
  {
    status_rows_flight old(key, {1004, 0, 501});
    ASSERT_FALSE(old.rows());
    status_rows_flight after_write(key, s4);
    EXPECT_FALSE(after_write.rows());
    after_write.keep(rows_of("four"));
    old.keep(rows_of("stale"));
  }
  EXPECT_EQ(text_of(status_rows_find(key, s4)), "four");
  // Work that ends without rows lets the one waiting work them out itself.
  const status_rows_stamp s5{1007, 0, 503};
  bool own_turn = false;
  {
    std::thread other;
    {
      status_rows_flight failing(key, s5);
      ASSERT_FALSE(failing.rows());
      waiting = false;
      other = std::thread([&] {
        waiting = true;
        status_rows_flight f(key, s5);
        own_turn = !f.rows();
        f.keep(rows_of("five"));
      });
      while (!waiting.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it wait, if it is to
    }
    other.join();
  }
  EXPECT_TRUE(own_turn);
  EXPECT_EQ(text_of(status_rows_find(key, s5)), "five");
}

}  // namespace
