// The groups view's reply worked out anew works the SmartGroups' members out first, side by side,
// once per stamp: the kept reply and the detail view work none out, and the reply's bytes are those
// worked out with nothing kept.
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
#include "tests/web/status_fixture.h"
#include "web/pages/status/status_data.h"
#include "web/pages/status/status_rows_memo.h"

namespace {

std::atomic<int> entered{0}, inside{0}, most_inside{0};

// Three SmartGroups' jobs, each waiting (30 s at most) until all three have begun: one after the
// other they would never be inside at once.
std::vector<std::function<void()>> three_jobs() {
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < 3; ++i)
    jobs.emplace_back([] {
      ++entered;
      const int now = ++inside;
      for (int seen = most_inside.load(); now > seen && !most_inside.compare_exchange_weak(seen, now);) {
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (entered.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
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
  }
  void TearDown() override {
    status_smartgroups_set_jobs(nullptr);
    status_fixture::TearDown();
  }

  // A request as the pages make it, under a read hold.
  std::string json(const cgi_fields& q) {
    config_store_hold hold("test request", false);
    std::string out;
    if (!ajax_json_text(q, {}, nullptr, admin, out)) return "refused";
    const size_t at = out.find("\"UTC\":") + 6;
    return out.replace(at, out.find_first_not_of("0123456789", at) - at, "0");
  }

  kx6_group_obj* root = nullptr;
  kx6_user_obj* admin = nullptr;
};

const cgi_fields groups_view = {{"preset", "groups"}, {"k", "groups"}};
const cgi_fields detail_view = {{"preset", "detail"}, {"q", "903"}, {"c", "p(\"name\")"}, {"c", "p(\"state.text\")"}};

TEST_F(SmartGroupWarm, TheGroupsViewWorksTheSmartGroupsOutSideBySideOncePerStamp) {
  status_smartgroups_set_jobs(three_jobs);
  { config_store_hold write("test", true); }  // nothing kept is current
  entered = 0;
  most_inside = 0;
  json(groups_view);
  EXPECT_EQ(entered.load(), 3);
  EXPECT_EQ(most_inside.load(), 3);
  // The kept reply, the detail view and another warm-up at the same stamp: none again.
  json(groups_view);
  json(detail_view);
  status_smartgroups_warm();
  EXPECT_EQ(entered.load(), 3);

  // With the SmartGroups' own jobs, after a write: the bytes of a reply worked out with nothing kept.
  status_smartgroups_set_jobs(nullptr);
  { config_store_hold write("test", true); }
  const std::string warmed = json(groups_view);
  status_rows_memo_enable(false);
  const std::string afresh = json(groups_view);
  status_rows_memo_enable(true);
  EXPECT_EQ(warmed, afresh);
  EXPECT_NE(warmed.find("Pings"), std::string::npos) << warmed;
}

}  // namespace
