// The failing monitors' alert steps kept from a stop to the next start: which monitors are written,
// which take their counters back, and that the file is taken once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/alerting_state.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "harness/temp_folder.h"

namespace {

std::string monitor_xml(int64_t id, const char* enabled) {
  return "<monitor><id>" + std::to_string(id) + "</id><typeid>16</typeid><enabled>" + enabled +
         "</enabled><testing><up>60</up><warn>60</warn><down>60</down><lost>60</lost></testing>"
         "<notifyfailures>1</notifyfailures><maxalerts>3</maxalerts><maxtest>10</maxtest></monitor>";
}

class AlertingState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    config_set_store_root(tmp_.path);
  }
  void TearDown() override {
    cfg_monitors().clear();
    config_set_store_root(".");
  }
  // A freshly loaded monitor (uninitialized, or disabled), in the registry.
  kx6_monitor_obj* add(int64_t id, const char* enabled = "true") {
    config_ref r(config_create_object(16, id));
    auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
    EXPECT_TRUE(m && m->attach_tree(xml_parse(monitor_xml(id, enabled).c_str()), true));
    cfg_monitors().insert(r.get());
    return m;
  }
  static void fail(kx6_monitor_obj* m, uint32_t times) {
    monitor_state_snapshot before;
    for (uint32_t i = 0; i < times; ++i) m->change_state_from_test(false, true, 1000 + i, 60, before);
  }
  std::string file() const { return tmp_.path + "/state/alerting.txt"; }
  kx_test::temp_folder tmp_;
};

TEST_F(AlertingState, OnlyFailingMonitorsAreKeptAndTheyTakeTheirStepsBack) {
  kx6_monitor_obj* down = add(10);
  kx6_monitor_obj* up = add(11);
  fail(down, 4);
  down->alertssent = 2;
  monitor_state_snapshot before;
  up->change_state_from_test(true, true, 1000, 60, before);
  std::string why;
  ASSERT_TRUE(alerting_state_save(why)) << why;
  std::ifstream in(file(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "10 4 4 2 4 1000\r\n");

  // The next start: the same monitors loaded afresh.
  cfg_monitors().clear();
  kx6_monitor_obj* again = add(10);
  kx6_monitor_obj* fresh = add(11);
  EXPECT_EQ(alerting_state_restore(why), 1u);
  EXPECT_EQ(why, "");
  EXPECT_EQ(again->state.load(), MONITOR_UNINITIALIZED);
  EXPECT_EQ(again->failures.load(), 4u);
  EXPECT_EQ(again->critfailures.load(), 4u);
  EXPECT_EQ(again->alertssent.load(), 2u);
  EXPECT_EQ(again->alert_level.load(), 4u);
  EXPECT_EQ(again->fail_utc.load(), 1000u);
  EXPECT_EQ(fresh->failures.load() + fresh->alert_level.load(), 0u);
  // The next failure is step 5, not step 1 again; a pass would be a recovery.
  monitor_state_snapshot snap;
  EXPECT_EQ(again->change_state_from_test(false, true, 2000, 60, snap), MONITOR_STEP_ALERT);
  EXPECT_EQ(again->alert_level.load(), 5u);
  EXPECT_EQ(again->fail_utc.load(), 1000u);
  EXPECT_FALSE(std::filesystem::exists(file())) << "taken once";
  EXPECT_EQ(alerting_state_restore(why), 0u);
  EXPECT_EQ(why, "");
}

TEST_F(AlertingState, WhatTheLoadLeftOtherwiseOrTheFileCutShortKeepsItsClearedCounters) {
  add(20, "false");      // disabled while the service was stopped
  add(21);               // in the registry but its line is cut short
  add(22)->change_state(MONITOR_SUSPENDED);
  std::filesystem::create_directories(tmp_.path + "/state");
  std::ofstream(file(), std::ios::binary) << "20 3 3 1 3 1000\r\n"
                                             "22 3 3 1 3 1000\r\n"
                                             "99 3 3 1 3 1000\r\n"  // deleted meanwhile
                                             "x 1 1 1 1 1\r\n"
                                             "21 3 3 1 3 10";
  std::string why;
  EXPECT_EQ(alerting_state_restore(why), 0u);
  for (int64_t id : {20, 21, 22}) {
    auto* m = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(id));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->failures.load() + m->critfailures.load() + m->alertssent.load() + m->alert_level.load(), 0u) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(AlertingState, NothingFailingLeavesNoFileAndAFileThatCannotBeWrittenIsSaid) {
  add(30);
  std::string why;
  ASSERT_TRUE(alerting_state_save(why)) << why;
  EXPECT_FALSE(std::filesystem::exists(file()));
  fail(dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(30)), 1);
  // A folder where the file should be.
  std::filesystem::create_directories(file());
  EXPECT_FALSE(alerting_state_save(why));
  EXPECT_NE(why.find("alerting.txt"), std::string::npos) << why;
}

}  // namespace
