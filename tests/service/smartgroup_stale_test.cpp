// After a monitor test with cached SmartGroup memberships, the SmartGroups whose rules follow
// monitor states compute their members again; the others keep their cache.
#include <gtest/gtest.h>

#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/quirks.h"
#include "config/record_factory.h"
#include "config/smartgroup_obj.h"
#include "config/type_ids.h"
#include "harness/temp_folder.h"
#include "platform/layer_root.h"
#include "service/probe_run.h"
#include "service/scheduler.h"
#include "service/stats_log.h"

namespace {

// Takes the place of a real test: every run fails at once with code 101 and hands back no XML, so
// the outcome depends on no network or peer.
xml_ptr fail_probe(xml_ptr&, int32_t, monitor_result_buffer& r) {
  r.set_outcome(false, 101);
  return nullptr;
}

uint32_t fixed_clock() { return 2000000; }

// The returned pointer is borrowed. The local reference ends with this function, so the group
// lives on through cfg_containers() and must not be used after that is cleared.
kx6_filter_obj* add_smart(int64_t id, const std::string& rules) {
  config_ref r(config_create_object(config_typeid::smart_group, id));
  auto* g = dynamic_cast<kx6_filter_obj*>(r.get());
  EXPECT_NE(g, nullptr);
  const std::string text = "<filter><id>" + std::to_string(id) + "</id><typeid>3899979</typeid><constraints>" +
                           rules + "</constraints></filter>";
  EXPECT_TRUE(g->attach_tree(xml_parse(text.c_str()), true));
  cfg_containers().insert(g);
  return g;
}

TEST(SmartGroupStale, StateRulesAreRecomputedAfterATest) {
  kx_test::temp_folder root, tmp;
  platform::set_layer_root(root.path);
  kx6_monitor_obj::set_clock(fixed_clock);
  stats_log_settings().folder = tmp.path + "/dbtmp";
  ASSERT_TRUE(stats_log_open());
  quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).value = 1;
  quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).set = true;

  auto* m = new kx6_monitor_obj(10, 7, fail_probe, false);
  xml_ptr t(xml_parse("<monitor><id>10</id><typeid>7</typeid><enabled>true</enabled><notifyfailures>3</notifyfailures>"
                      "<maxalerts>3</maxalerts><maxtest>120</maxtest><testing><up>300</up><warn>300</warn>"
                      "<down>300</down><lost>300</lost></testing></monitor>"));
  ASSERT_TRUE(m->attach_tree(t.release(), true));
  m->state = MONITOR_UP;
  cfg_monitors().insert(m);
  // Gives up the creating reference; the monitor collection now keeps m alive for the rest of the
  // test.
  m->release();

  kx6_filter_obj* by_state = add_smart(20, "<r><mode>3</mode><status>up</status></r>");
  kx6_filter_obj* by_tag = add_smart(21, "<r><mode>7</mode><tagname>x</tagname></r>");
  // These calls fill both caches. Monitor 10 is up and has no tags, so the state rule selects one
  // member and the tag rule none.
  EXPECT_EQ(by_state->members(true, true).size(), 1u);
  EXPECT_TRUE(by_tag->members(true, true).empty());
  ASSERT_FALSE(by_state->stale());
  ASSERT_FALSE(by_tag->stale());

  // The probe is run directly here, so the in-progress mark and the running count are set by hand
  // beforehand.
  m->inprogress = 1;
  probes_running().fetch_add(1);
  auto h = std::make_unique<probe_holder>();
  h->monitor = config_ref_add(m);
  monitor_probe_run(std::move(h));

  EXPECT_NE(m->state.load(), MONITOR_UP);
  EXPECT_TRUE(by_state->stale());
  EXPECT_FALSE(by_tag->stale());
  // Asking again recomputes the stale group: monitor 10 has left the up state, so its one member
  // becomes none.
  EXPECT_TRUE(by_state->members(true, true).empty());

  // The settings, collections, clock and quirks are shared by the whole process, so they are put
  // back for later tests.
  stats_log_close(0, stats_reason_stop);
  cfg_containers().clear();
  cfg_monitors().clear();
  stats_log_settings() = stats_log_options{};
  kx6_monitor_obj::set_clock(nullptr);
  quirks_reset_for_tests();
}

}  // namespace
