// The failing monitors' alert steps kept from one run to the next: which monitors are written and
// when, which take their counters back, and what a damaged file or a full disk leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/alerting_state.h"
#include "config/collection.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "harness/small_fs.h"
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
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  void write(std::string_view text) const {
    std::filesystem::create_directories(tmp_.path + "/state");
    std::ofstream(file(), std::ios::binary).write(text.data(), std::streamsize(text.size()));
  }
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
  ASSERT_EQ(alerting_state_save(false, why), alerting_saved::written) << why;
  EXPECT_EQ(read(), "10 4 4 2 4 1000\r\n");

  // The next start (after a stop or a crash alike): the same monitors loaded afresh.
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
  // Taken, not yet tested: a crash now must still find them.
  EXPECT_EQ(read(), "10 4 4 2 4 1000\r\n");
  EXPECT_NE(alerting_state_save(true, why), alerting_saved::failed) << why;
  EXPECT_EQ(read(), "10 4 4 2 4 1000\r\n");
  // The next failure is step 5, not step 1 again; a pass would be a recovery.
  monitor_state_snapshot snap;
  EXPECT_EQ(again->change_state_from_test(false, true, 2000, 60, snap), MONITOR_STEP_ALERT);
  EXPECT_EQ(again->alert_level.load(), 5u);
  EXPECT_EQ(again->fail_utc.load(), 1000u);
  EXPECT_EQ(alerting_state_save(true, why), alerting_saved::written) << why;
  EXPECT_EQ(read(), "10 5 5 2 5 1000\r\n");
  EXPECT_EQ(alerting_state_save(true, why), alerting_saved::unchanged) << why;
  // Its recovery ends what there is to keep.
  again->change_state_from_test(true, true, 2060, 60, snap);
  EXPECT_EQ(alerting_state_save(true, why), alerting_saved::written) << why;
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(alerting_state_save(true, why), alerting_saved::unchanged) << why;
}

TEST_F(AlertingState, WhatTheLoadLeftOtherwiseKeepsItsClearedCounters) {
  add(20, "false");  // disabled while the service was stopped
  add(22)->change_state(MONITOR_SUSPENDED);
  write("20 3 3 1 3 1000\r\n"
        "22 3 3 1 3 1000\r\n"
        "99 3 3 1 3 1000\r\n");  // deleted meanwhile
  std::string why;
  EXPECT_EQ(alerting_state_restore(why), 0u);
  EXPECT_EQ(why, "");
  for (int64_t id : {20, 22}) {
    auto* m = dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(id));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->failures.load() + m->critfailures.load() + m->alertssent.load() + m->alert_level.load(), 0u) << id;
  }
}

// A file some fault left: nobody takes any of its counters, and the reason names the file.
TEST_F(AlertingState, ADamagedFileIsSaidAndGivesNobodyItsCounters) {
  struct damaged {
    std::string text;
    const char* fault;
  };
  const damaged cases[] = {
      {"21 3 3 1 3 1000\r\n21 3 3 1 3 10", "cut short in line 2"},
      {"21 3 3 1 3 1000\r\nx 1 1 1 1 1\r\n", "line 2 is not six numbers"},
      {"21 3 3 1 3 1000 7\r\n", "line 1 is not six numbers"},
      {"0 3 3 1 3 1000\r\n", "line 1 is not six numbers"},
      {"21 3 3 1 99999999999 1000\r\n", "line 1 is not six numbers"},
      {std::string("21 3 3\0\0\0\0 1000\r\n", 17), "line 1 is not six numbers"},
      {"\r\n", "line 1 is not six numbers"},
  };
  for (const damaged& c : cases) {
    SCOPED_TRACE(c.text);
    cfg_monitors().clear();
    kx6_monitor_obj* m = add(21);
    write(c.text);
    std::string why;
    EXPECT_EQ(alerting_state_restore(why), 0u);
    EXPECT_NE(why.find("alerting.txt is damaged"), std::string::npos) << why;
    EXPECT_NE(why.find(c.fault), std::string::npos) << why;
    EXPECT_EQ(m->failures.load() + m->critfailures.load() + m->alertssent.load() + m->alert_level.load(), 0u);
  }
  // One larger than any such file is not read whole.
  write(std::string(64u << 20, '1'));
  std::string why;
  EXPECT_EQ(alerting_state_restore(why), 0u);
  EXPECT_NE(why.find("damaged"), std::string::npos) << why;
}

TEST_F(AlertingState, NothingFailingLeavesNoFileAndAFileThatCannotBeWrittenIsSaid) {
  add(30);
  std::string why;
  ASSERT_EQ(alerting_state_save(false, why), alerting_saved::written) << why;
  EXPECT_FALSE(std::filesystem::exists(file()));
  fail(dynamic_cast<kx6_monitor_obj*>(cfg_monitors().peek(30)), 1);
  // A folder where the file should be.
  std::filesystem::create_directories(file());
  EXPECT_EQ(alerting_state_save(true, why), alerting_saved::failed);
  EXPECT_NE(why.find("alerting.txt"), std::string::npos) << why;
  // Failed writes are tried again, not taken for written.
  EXPECT_EQ(alerting_state_save(true, why), alerting_saved::failed);
  std::filesystem::remove(file());
  EXPECT_EQ(alerting_state_save(true, why), alerting_saved::written) << why;
  EXPECT_EQ(read(), "30 1 1 0 1 1000\r\n");
}

// A full disk: while running the last steps written stay (older steps beat none after a crash);
// the stop removes them rather than leave the next start steps older than itself.
TEST_F(AlertingState, OnAFullDiskTheRunningServiceKeepsTheLastStepsAndTheStopRemovesThem) {
  std::string why, mounts;
  bool mounted = false;
  const bool entered = kx_test::run_in_private_mounts(
      [&] {
        kx_test::small_fs small(tmp_.path + "/fs", 1 << 20);
        mounts = small.why();
        std::filesystem::create_directories(tmp_.path + "/state");
        if (!small.ok() || !small.bind("state", tmp_.path + "/state")) return;
        mounted = true;
        kx6_monitor_obj* m = add(40);
        fail(m, 1);
        ASSERT_EQ(alerting_state_save(true, why), alerting_saved::written) << why;
        fail(m, 1);
        ASSERT_TRUE(small.fill(0));
        EXPECT_EQ(alerting_state_save(true, why), alerting_saved::failed);
        EXPECT_NE(why.find("alerting.txt"), std::string::npos) << why;
        EXPECT_EQ(read(), "40 1 1 0 1 1000\r\n");
        EXPECT_EQ(alerting_state_save(false, why), alerting_saved::failed);
        EXPECT_FALSE(std::filesystem::exists(file()));
        small.free_space();
      },
      mounts);
  if (!entered || !mounted) GTEST_SKIP() << "no private mounts: " << mounts;
}

}  // namespace
