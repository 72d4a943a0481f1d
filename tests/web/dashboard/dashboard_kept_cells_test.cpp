// The home dashboard's kept cells over a real store: a monitor's state change and a change made
// through the store show in the next reply, what neither reports stays kept, and a user without
// the right never gets the text another user's request kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "config/collection.h"
#include "config/config_lock.h"
#include "config/dashboard_obj.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "tests/web/tree_fixture.h"
#include "web/pages/dashboard/dashboard_data.h"
#include "web/pages/dashboard/dashboard_detail_items.h"
#include "web/pages/dashboard/dashboard_items.h"
#include "web/pages/dashboard/dashboard_shared_cells.h"
#include "web/pages/dashboard/dashboard_stat_items.h"
#include "web/pages/dashboard/dashboard_status_items.h"

namespace {

std::atomic<int> counted{0};
dashboard_renderer real_counts = nullptr;

void counting_counts(dashboard_render_context& ctx, const xml_obj* cell) {
  ++counted;
  real_counts(ctx, cell);
}

class DashboardKeptCells : public kx_test::tree_fixture {
 protected:
  void SetUp() override {
    tree_fixture::SetUp();
    dashboard_status_items_install();
    dashboard_detail_items_install();
    dashboard_stat_items_install();
    config_ref d(config_create_object(3899965, 7001));
    xml_ptr t(xml_parse("<d><id>7001</id><typeid>3899965</typeid><layout/></d>"));
    kx8_dashboard_obj::fill_home_layout(t.get(), false);
    ASSERT_TRUE(d->attach_tree(t.release(), true));
    cfg_singleton_set(3899965, d.get());
    // No text kept by an earlier test is taken.
    config_store_hold hold("test", true);
  }
  // The reply's data of the item that begins with `head` (up to its ";").
  static std::string item(const std::string& reply, const std::string& head) {
    const size_t at = reply.find("dashctx[t1]=" + head);
    if (at == std::string::npos) return "missing in " + reply;
    return reply.substr(at + 12, reply.find(';', at) - at - 12);
  }
  // The reply with the down devices' failure durations blanked: a render a second later says
  // " 1 seconds" where the first said nothing.
  static std::string without_durations(std::string text) {
    const std::string key = "\"utc\":\"";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) {
      const size_t end = text.find('"', at + key.size());
      if (end == std::string::npos) break;
      text.erase(at + key.size(), end - at - key.size());
    }
    return text;
  }
  std::string reply(kx6_viewstate_obj* s, kx6_user_obj* u) {
    std::string out;
    const unsigned status = ajax_dashboard_text({}, {}, s, u, out);
    return status == 200 ? out : "status " + std::to_string(status);
  }
};

TEST_F(DashboardKeptCells, TheNextReplyShowsEveryStateAndStoreChange) {
  kx6_viewstate_obj* s = session(4001);
  const std::string first = reply(s, admin);
  const std::string counts = item(first, "{\"devices\"");
  EXPECT_NE(counts.find("\"monitors\":{\"maintenance\":\"0\",\"suspended\":\"0\",\"total\":\"3\",\"down\":\"1\""),
            std::string::npos)
      << counts;
  EXPECT_EQ(reply(s, admin), first);
  auto* alpha = static_cast<kx6_monitor_obj*>(cfg_monitors().find(11).get());
  // A value written past the state rule reports no change: the kept texts stay, which shows they
  // are kept at all.
  alpha->state = MONITOR_DOWN;
  EXPECT_EQ(reply(s, admin), first);
  alpha->state = MONITOR_UP;
  // A state change shows in the very next reply, in every cell that reads it.
  alpha->change_state(MONITOR_DOWN);
  const std::string down = reply(s, admin);
  EXPECT_NE(item(down, "{\"devices\"").find("\"total\":\"3\",\"down\":\"2\""), std::string::npos) << item(down, "{\"devices\"");
  EXPECT_NE(item(down, "{\"table\":[{\"id\":\"903\"").find("\"down\":\"2\""), std::string::npos) << down;
  // A change made through the store (a write hold) too: monitor 12 disabled.
  {
    config_store_hold hold("test", true);
    static_cast<kx6_monitor_obj*>(cfg_monitors().find(12).get())->enabled = false;
  }
  EXPECT_NE(item(reply(s, admin), "{\"devices\"").find("\"total\":\"2\",\"down\":\"1\""), std::string::npos);
}

TEST_F(DashboardKeptCells, AUserWithoutTheRightNeverGetsAKeptText) {
  kx6_viewstate_obj* a = session(4002);
  kx6_viewstate_obj* b = session(4003);
  kx6_user_obj* no_dashboard = user(64, "<stats>0</stats>");
  kx6_user_obj* viewer = user(65, "<stats>8</stats>");
  const std::string kept = reply(a, admin);
  ASSERT_NE(item(kept, "{\"devices\"").find("\"total\""), std::string::npos) << kept;
  EXPECT_EQ(reply(b, no_dashboard), "{}");
  // A user with the right gets the same cells, the store being the same for both.
  const std::string other = reply(b, viewer);
  EXPECT_EQ(item(other, "{\"devices\""), item(kept, "{\"devices\""));
  EXPECT_EQ(reply(a, no_dashboard), "{}");
}

// The keeper's warm-up renders the home dashboard's cells as a session's first request asks for
// them: that request renders none of them itself.
TEST_F(DashboardKeptCells, ASessionsFirstRequestTakesTheWarmedCells) {
  counted = 0;
  real_counts = dashboard_item_set_renderer("summary_counts", counting_counts);
  struct restore {
    ~restore() {
      dashboard_shared_cells_keeper_stop();
      dashboard_item_set_renderer("summary_counts", real_counts);
    }
  } restoring;
  dashboard_shared_cells_keeper_start(dashboard_warm_home_cells);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (counted.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  dashboard_shared_cells_keeper_stop();
  ASSERT_EQ(counted.load(), 1);
  kx6_viewstate_obj* s = session(4004);
  const std::string first = reply(s, admin);
  EXPECT_NE(item(first, "{\"devices\"").find("\"total\""), std::string::npos) << first;
  EXPECT_EQ(counted.load(), 1);
  // Every warmed cell is what the session's own request renders (a write makes it render anew).
  { config_store_hold hold("test", true); }
  EXPECT_EQ(without_durations(reply(s, admin)), without_durations(first));
  EXPECT_EQ(counted.load(), 2);
}

}  // namespace
