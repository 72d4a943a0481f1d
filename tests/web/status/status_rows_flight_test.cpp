// One request works a kept reply out at a time: the others take the rows kept before it while only
// monitor states moved (counted from when the rows were last found current), wait for it after a
// write of the store, and work the rows out themselves when it failed; with the keeper running, a
// request that meets rows no longer current leaves their renewal to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "harness/without_waiting.h"
#include "config/config_lock.h"
#include "config/status_version.h"
#include "web/pages/status/status_rows_memo.h"

namespace {

std::shared_ptr<const status_kept_rows> rows_of(const char* text) {
  return std::make_shared<const status_kept_rows>(status_kept_rows{{6, text}});
}

std::string text_of(const std::shared_ptr<const status_kept_rows>& rows) {
  return rows ? rows->front().text : "none";
}

// A clock of the rows' ages that moves only when a test moves it.
std::atomic<int64_t> test_clock_ms{0};
std::chrono::steady_clock::time_point test_clock() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(test_clock_ms.load()));
}
struct held_clock {
  held_clock() {
    test_clock_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count();
    status_rows_set_clock(test_clock);
  }
  ~held_clock() { status_rows_set_clock(nullptr); }
};

// Until the request on another thread waits for the key's work in flight, or came back without.
void until_waiting_or_back(const std::string& key, const std::atomic<bool>& back) {
  while (status_rows_waiting(key) == 0 && !back.load()) std::this_thread::yield();
}

TEST(StatusRowsFlight, OneWorksTheRowsOutWhileOthersTakeOrWaitForThem) {
  // The rows kept before stay within their two seconds however slowly the test runs, and each run
  // has a key of its own: a key's rows of a later stamp (a run before) would never give way to
  // these.
  const held_clock clock;
  static int runs = 0;
  const std::string key = "flight test " + std::to_string(++runs);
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
  // After a write of the store nobody takes the older rows: a request waits for the work in flight.
  const status_rows_stamp s3{1003, 0, 501};
  std::atomic<bool> back{false};
  std::string waited;
  {
    status_rows_flight renewal(key, s3);
    ASSERT_FALSE(renewal.rows());
    std::thread other([&] {
      const status_rows_flight f(key, s3);
      waited = text_of(f.rows());
      back = true;
    });
    until_waiting_or_back(key, back);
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
      back = false;
      other = std::thread([&] {
        status_rows_flight f(key, s5);
        own_turn = !f.rows();
        f.keep(rows_of("five"));
        back = true;
      });
      until_waiting_or_back(key, back);
    }
    other.join();
  }
  EXPECT_TRUE(own_turn);
  EXPECT_EQ(text_of(status_rows_find(key, s5)), "five");
}

using kx_test::without_waiting;

// A request as the views make it: the kept rows when current, else its turn (its own: "own turn").
std::string request(const std::string& key, const status_rows_stamp& stamp) {
  if (auto kept = status_rows_find(key, stamp)) return text_of(kept);
  const status_rows_flight f(key, stamp);
  return f.rows() ? text_of(f.rows()) : "own turn";
}

// Rows worked out long ago but found current since are as good as new ones: when a state then
// moves, one request works them out again and the others take them meanwhile; rows nobody found
// current for two seconds are not taken, and neither are rows from before a write of the store.
TEST(StatusRowsFlight, RowsFoundCurrentLatelyAreTakenByAllButTheOneAtWork) {
  const held_clock clock;
  static int runs = 0;  // a key of its own each run, as above
  const std::string key = "found current test " + std::to_string(++runs);
  const status_rows_stamp s1{2000, 0, 600};
  {
    status_rows_flight first(key, s1);
    ASSERT_FALSE(first.rows());
    first.keep(rows_of("one"));
  }
  for (int i = 0; i < 3; ++i) {
    test_clock_ms += 500;
    EXPECT_EQ(text_of(status_rows_find(key, s1)), "one");
  }
  const status_rows_stamp s2{2001, 0, 600};
  {
    status_rows_flight renewal(key, s2);
    ASSERT_FALSE(renewal.rows());
    EXPECT_EQ(without_waiting([&] { return request(key, s2); }, [&] { renewal.keep(rows_of("two")); }), "one");
    renewal.keep(rows_of("two"));
  }
  EXPECT_EQ(text_of(status_rows_find(key, s2)), "two");
  // Two seconds on, nobody having found them current: the others wait for the work.
  struct case_ {
    const char* what;
    int64_t later_ms;
    status_rows_stamp stamp;
  } cases[] = {
      {"not found current for two seconds", 2000, {2003, 0, 600}},
      {"after a write of the store", 0, {2005, 0, 601}},
  };
  const char* texts[] = {"three", "four"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    test_clock_ms += cases[i].later_ms;
    std::atomic<bool> back{false};
    std::string answered;
    {
      status_rows_flight renewal(key, cases[i].stamp);
      ASSERT_FALSE(renewal.rows());
      std::thread other([&] {
        answered = request(key, cases[i].stamp);
        back = true;
      });
      until_waiting_or_back(key, back);
      renewal.keep(rows_of(texts[i]));
      other.join();
    }
    EXPECT_EQ(answered, texts[i]);
  }
}

std::atomic<int> renewals{0};
std::atomic<bool> renewal_held{false};
const std::string keeper_key = "keeper test";

// The keeper's renewal of keeper_key: counted, held while renewal_held, then worked out as a
// request does.
void renew_keeper_key() {
  const int n = ++renewals;
  while (renewal_held.load()) std::this_thread::yield();
  const status_rows_stamp stamp = status_rows_stamp_now();
  status_rows_flight f(keeper_key, stamp);
  if (!f.rows()) f.keep(rows_of(("renewed #" + std::to_string(n)).c_str()));
}

// The text keeper_key's requests get once it is no longer `old` (30 s at most, then `old`).
std::string renewed_from(const std::string& old) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string seen;
  while ((seen = request(keeper_key, status_rows_stamp_now())) == old && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return seen;
}

// With the keeper running, a request that meets rows no longer current takes them and leaves their
// renewal to the keeper (held here, so a request working them out or waiting would not come back);
// after a write of the store nobody takes them.
TEST(StatusRowsFlight, ARequestLeavesTheRenewalToTheKeeper) {
  const held_clock clock;  // the rows stay within their second however slowly the test runs
  { config_store_hold write("test", true); }
  renewals = 0;
  renewal_held = false;
  {
    const status_rows_stamp stamp = status_rows_stamp_now();
    status_rows_flight first(keeper_key, stamp);
    ASSERT_FALSE(first.rows());
    first.keep(rows_of("one"));
  }
  status_rows_renew_with(keeper_key, [] { return std::make_shared<const status_rows_renewal>(renew_keeper_key); });
  status_rows_keeper_start();
  struct stop {
    ~stop() {
      renewal_held = false;
      status_rows_keeper_stop();
    }
  } stopping;
  renewal_held = true;
  config_status_advance();
  EXPECT_EQ(without_waiting([] { return request(keeper_key, status_rows_stamp_now()); }, [] { renewal_held = false; }),
            "one");
  renewal_held = false;
  const std::string renewed = renewed_from("one");
  EXPECT_EQ(renewed.rfind("renewed #", 0), 0u) << renewed;
  // A write: the request works the rows out (or waits for the keeper's work begun since).
  { config_store_hold write("test", true); }
  const status_rows_stamp after = status_rows_stamp_now();
  {
    status_rows_flight f(keeper_key, after);
    EXPECT_NE(text_of(f.rows()), renewed);
    if (!f.rows()) f.keep(rows_of("after the write"));
  }
  EXPECT_NE(request(keeper_key, after), renewed);
}

}  // namespace
