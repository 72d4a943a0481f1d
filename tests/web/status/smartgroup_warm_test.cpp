// With the keeper running, a groups view no longer current after a write has the keeper work the
// SmartGroups' members out side by side, once per stamp, while a request never waits for that; the
// reply's bytes are those worked out with nothing kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_lock.h"
#include "config/singletons.h"
#include "harness/without_waiting.h"
#include "tests/web/status_fixture.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_rows_memo.h"

namespace {

std::atomic<int> entered{0}, inside{0}, most_inside{0};
std::atomic<bool> held{false};

// Three SmartGroups' jobs, each waiting (30 s at most) until all three have begun, and then while
// held: one after the other they would never be inside at once.
std::vector<std::function<void()>> three_jobs() {
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < 3; ++i)
    jobs.emplace_back([] {
      const int now = ++inside;
      for (int seen = most_inside.load(); now > seen && !most_inside.compare_exchange_weak(seen, now);) {
      }
      ++entered;  // last: once three have entered, what they found inside is counted
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while ((entered.load() < 3 || held.load()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      --inside;
    });
  return jobs;
}

class SmartGroupWarm : public kx_test::status_fixture {
 protected:
  void SetUp() override {
    root = group(3899998, 900, "Root", nullptr);
    cfg_root_group_id() = 900;
    kx6_group_obj* servers = group(3899997, 902, "Servers", root);
    kx6_group_obj* box = group(3899973, 903, "box", servers);
    monitor(11, "ping", MONITOR_UP, box);
    monitor(12, "http", MONITOR_DOWN, box);
    // Members that follow the status version (by name, by state).
    add(3899979, 907, root,
        "<nv><ui><name>Pings</name></ui></nv><start>none</start><constraints><c><mode>5</mode><name>name</name>"
        "<regex>^ping$</regex></c></constraints>");
    add(3899979, 908, root,
        "<nv><ui><name>Down</name></ui></nv><start>none</start><constraints><c><mode>5</mode>"
        "<name>state.text</name><regex>Down</regex></c></constraints>");
    admin = user(60, "", true);
    viewer = session(5001);
  }
  void TearDown() override {
    status_smartgroups_set_jobs(nullptr);
    status_fixture::TearDown();
  }

  // A request as the pages make it, under a read hold.
  std::string json(const cgi_fields& q) {
    config_store_hold hold("test request", false);
    std::string out;
    if (!ajax_json_text(q, {}, viewer, admin, out)) return "refused";
    const size_t at = out.find("\"UTC\":") + 6;
    return out.replace(at, out.find_first_not_of("0123456789", at) - at, "0");
  }

  kx6_group_obj* root = nullptr;
  kx6_user_obj* admin = nullptr;
  kx6_viewstate_obj* viewer = nullptr;
};

const cgi_fields groups_view = {{"preset", "groups"}, {"k", "groups"}};
const cgi_fields detail_view = {{"preset", "detail"}, {"q", "903"}, {"c", "p(\"name\")"}, {"c", "p(\"state.text\")"}};

TEST_F(SmartGroupWarm, TheKeeperWorksTheSmartGroupsOutSideBySideWhileRequestsGoOn) {
  status_smartgroups_set_jobs(three_jobs);
  json(groups_view);  // kept, and followed by the keeper
  entered = 0;
  most_inside = 0;
  held = true;
  status_rows_keeper_start();
  struct stop {
    ~stop() {
      held = false;
      status_rows_keeper_stop();
    }
  } stopping;
  { config_store_hold write("test", true); }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (entered.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(most_inside.load(), 3);
  // The warm-up held: a request works the reply out itself rather than wait for it.
  const std::string during = kx_test::without_waiting([&] { return json(groups_view); }, [] { held = false; });
  EXPECT_NE(during, "waited");
  held = false;
  // Another warm-up at the stamp worked out: none again.
  status_rows_keeper_stop();
  status_smartgroups_warm();
  EXPECT_EQ(entered.load(), 3);

  // With the SmartGroups' own jobs, after a write: the bytes of a reply worked out with nothing kept.
  status_smartgroups_set_jobs(nullptr);
  { config_store_hold write("test", true); }
  status_smartgroups_warm();
  const std::string warmed = json(groups_view);
  status_rows_memo_enable(false);
  const std::string afresh = json(groups_view);
  status_rows_memo_enable(true);
  EXPECT_EQ(warmed, afresh);
  EXPECT_EQ(during, warmed);
  EXPECT_NE(warmed.find("Pings"), std::string::npos) << warmed;
}

}  // namespace
