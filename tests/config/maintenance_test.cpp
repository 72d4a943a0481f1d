// Maintenance schedules: run counts in the state file, windows, task replacement, keys and coverage.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/memq.h"
#include "base/timezone.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/maintenance_obj.h"
#include "config/record_factory.h"
#include "config/type_ids.h"
#include "store_test_support.h"
#include "task_planner_fake.h"

namespace T = config_typeid;
using kx_test::task_planner_fake;

namespace {

// 2024-01-01 00:00 UTC, a Monday; the GMT zone keeps winter time in January.
constexpr uint32_t kJan1 = 1704067200;
constexpr uint32_t kDay = 86400;

std::string gmt() { return std::to_string(tz_zone_table[kTzGmtZone].id); }

struct schedule_text {
  std::string action = "wait";
  std::string type = "daily";
  std::string until = "<until><type>never</type></until>";
  std::string start = "<start><hours>23</hours></start>";
  std::string duration = "<duration><hours>4</hours></duration>";
  std::string kind = "<daily><recurrence>1</recurrence></daily>";
  std::string extra;
};

std::string tree_text(int64_t id, const schedule_text& s) {
  return "<m><id>" + std::to_string(id) + "</id><typeid>3899987</typeid><nv><actiontype>" + s.action +
         "</actiontype>" + s.extra + "</nv><type>" + s.type + "</type><tz>" + gmt() + "</tz><activefrom>" +
         std::to_string(kJan1) + "</activefrom>" + s.until + s.start + s.duration + s.kind + "</m>";
}

class Maintenance : public kx_test::store_fixture {
 protected:
  void SetUp() override {
    kx_test::store_fixture::SetUp();
    task_planner_fake::install();
    task_planner_fake::clock() = kJan1 + 9 * kDay + 12 * 3600;  // Jan 10, noon
  }
  void TearDown() override {
    task_planner_fake::uninstall();
    kx_test::store_fixture::TearDown();
  }

  static bool attach(config_obj* r, const std::string& text) {
    xml_ptr t(xml_parse(text.c_str()));
    EXPECT_TRUE(t) << text;
    return r->attach_tree(t.release(), true);
  }
  std::unique_ptr<kx6_maintenance_obj, config_obj_unref> make(int64_t id, const schedule_text& s) {
    std::unique_ptr<kx6_maintenance_obj, config_obj_unref> m(new kx6_maintenance_obj(id));
    EXPECT_TRUE(attach(m.get(), tree_text(id, s)));
    return m;
  }
  std::string state(int64_t id) const {
    std::ifstream in(native("state/" + std::to_string(id) + ".state"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return in ? ss.str() : "<missing>";
  }
  static std::string prop(config_obj* r, const char* key) {
    sz_ptr out;
    return r->get_property(key, out) && out ? std::string(out.get()) : "<none>";
  }
  config_obj* add(config_obj_collection& registry, uint32_t type, int64_t id, const std::string& body = "") {
    config_ref r(config_create_object(type, id));
    xml_ptr t(xml_parse(("<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" +
                         body + "</r>").c_str()));
    EXPECT_TRUE(r && r->attach_tree(t.release(), true));
    registry.insert(r.get());
    return r.get();
  }
};

}  // namespace

TEST_F(Maintenance, RunCountMovesIntoTheStateFile) {
  schedule_text s;
  s.until = "<until><type>loop</type><loop><count>5</count></loop></until>";
  auto m = make(30, s);
  EXPECT_EQ(state(30), "5");
  EXPECT_EQ(m->remaining, 5u);
  EXPECT_EQ(m->until_kind, kx6_maintenance_obj::until_runs);
  EXPECT_EQ(xml_lookup(m->tree(), "until/loop/count"), nullptr);
  EXPECT_EQ(prop(m.get(), ".maint.until"), "runs");
  EXPECT_EQ(prop(m.get(), ".maint.timesremaining"), "5");

  // A later load without a count reads it back.
  s.until = "<until><type>loop</type><loop/></until>";
  auto again = make(30, s);
  EXPECT_EQ(again->remaining, 5u);
  EXPECT_FALSE(again->expired);

  // After a window the count goes down, never below 0; the window counted follows on a second line.
  again->remaining = 1;
  EXPECT_TRUE(again->save_state());
  const std::string counted = "\n" + std::to_string(kJan1 + 9 * kDay + 23 * 3600);
  EXPECT_EQ(state(30), "0" + counted);
  EXPECT_TRUE(again->save_state());
  EXPECT_EQ(again->remaining, 0u);
  EXPECT_EQ(state(30), "0" + counted);
}

// A window is counted once: loaded again in its middle (a restart) or planned afresh after a change
// of its length, it is the window already counted; the next day's window is a new one.
TEST_F(Maintenance, AWindowResumedOrChangedInItsMiddleIsCountedOnce) {
  schedule_text s;
  s.until = "<until><type>loop</type><loop><count>3</count></loop></until>";
  task_planner_fake::clock() = kJan1 + 9 * kDay + 23 * 3600;  // Jan 10, 23:00: the window opens
  auto m = make(32, s);
  EXPECT_FALSE(m->window_counted());
  ASSERT_TRUE(m->save_state());
  EXPECT_EQ(m->remaining, 2u);
  EXPECT_TRUE(m->window_counted());
  // The service starts again at 01:00 on Jan 11: the window of Jan 10 still runs, counted.
  task_planner_fake::clock() = kJan1 + 10 * kDay + 3600;
  s.until = "<until><type>loop</type><loop/></until>";
  auto restarted = make(32, s);
  EXPECT_EQ(restarted->remaining, 2u);
  EXPECT_EQ(restarted->window_end, kJan1 + 10 * kDay + 3 * 3600);
  EXPECT_TRUE(restarted->window_counted());
  // Made an hour longer there, it is still the window counted.
  s.duration = "<duration><hours>5</hours></duration>";
  ASSERT_TRUE(attach(restarted.get(), tree_text(32, s)));
  EXPECT_EQ(restarted->window_end, kJan1 + 10 * kDay + 4 * 3600);
  EXPECT_TRUE(restarted->window_counted());
  // After it, the window of Jan 11 counts.
  restarted->create_time_window(kJan1 + 10 * kDay + 5 * 3600);
  EXPECT_EQ(restarted->window_start, kJan1 + 10 * kDay + 23 * 3600);
  EXPECT_FALSE(restarted->window_counted());
}

TEST_F(Maintenance, StateFileContentDecidesTheRemainingRuns) {
  schedule_text s;
  s.until = "<until><type>loop</type><loop/></until>";
  const struct {
    const char* content;
    uint32_t remaining;
    bool expired;
  } cases[] = {{"3\r\nrest", 3, false}, {"3", 3, false}, {"3x", 0, true}, {"", 0, true}, {nullptr, 0, true}};
  int64_t id = 40;
  for (const auto& c : cases) {
    if (c.content) write_file("state/" + std::to_string(id) + ".state", c.content);
    auto m = make(id, s);
    EXPECT_EQ(m->remaining, c.remaining) << (c.content ? c.content : "no file");
    EXPECT_EQ(m->expired, c.expired) << (c.content ? c.content : "no file");
    EXPECT_EQ(prop(m.get(), ".maint.status"), c.expired ? "expired" : "none");
    ++id;
  }
}

TEST_F(Maintenance, ACountThatCannotBeStoredRefusesTheTree) {
  write_file("state", "a file where the folder belongs");
  schedule_text s;
  s.until = "<until><type>loop</type><loop><count>2</count></loop></until>";
  std::unique_ptr<kx6_maintenance_obj, config_obj_unref> m(new kx6_maintenance_obj(31));
  EXPECT_FALSE(attach(m.get(), tree_text(31, s)));
  EXPECT_EQ(m->tree(), nullptr);
  EXPECT_TRUE(task_planner_fake::schedules().empty());
  // The state file cannot be written: the count in memory stays.
  m->remaining = 4;
  EXPECT_FALSE(m->save_state());
  EXPECT_EQ(m->remaining, 4u);
}

TEST_F(Maintenance, RefusedTreesLeaveTheRecordAsItWas) {
  auto m = make(32, schedule_text{});
  const xml_obj* before = m->tree();
  const std::string good = tree_text(32, schedule_text{});
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string bad[] = {
      replace(good, "<id>32</id>", "<id>33</id>"),                       // another record's id
      replace(good, "<id>32</id>", "<id>3a</id>"),
      replace(good, "<typeid>3899987</typeid>", "<typeid>3899990</typeid>"),
      replace(good, "<actiontype>wait</actiontype>", "<actiontype>sleep</actiontype>"),
      replace(good, "<actiontype>wait</actiontype>", ""),
      replace(good, "<type>daily</type>", ""),
      replace(good, "<daily><recurrence>1</recurrence></daily>", ""),  // the schedule does not parse
  };
  task_planner_fake::reset_calls();
  for (const std::string& text : bad) {
    EXPECT_FALSE(attach(m.get(), text)) << text;
    EXPECT_EQ(m->tree(), before);
  }
  EXPECT_TRUE(task_planner_fake::calls().empty());
}

TEST_F(Maintenance, TaskIsReplacedOnlyWhenModeOrScheduleChange) {
  auto m = make(34, schedule_text{});
  EXPECT_EQ(task_planner_fake::ops(), (std::vector<std::string>{"forbid", "cancel", "schedule", "allow"}));
  auto planned = task_planner_fake::schedules();
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].name, "maintdowait");
  EXPECT_EQ(planned[0].task, &task_planner_fake::begin);
  EXPECT_EQ(planned[0].completion, &task_planner_fake::finish);
  EXPECT_EQ(planned[0].due, kJan1 + 9 * kDay + 23 * 3600);  // tonight 23:00
  EXPECT_EQ(planned[0].interval, 0u);
  EXPECT_FALSE(planned[0].caller_flag);
  EXPECT_EQ(planned[0].key, 34);
  ASSERT_NE(planned[0].user, nullptr);
  EXPECT_EQ(static_cast<maintenance_task_data*>(planned[0].user)->schedule_id, 34);
  EXPECT_EQ(m->window_start, planned[0].due);
  EXPECT_EQ(m->window_end, planned[0].due + 4 * 3600);
  EXPECT_EQ(prop(m.get(), ".maint.nextRun"), std::to_string(planned[0].due));

  task_planner_fake::reset_calls();
  EXPECT_TRUE(attach(m.get(), tree_text(34, schedule_text{})));
  EXPECT_TRUE(task_planner_fake::calls().empty());

  schedule_text longer;
  longer.duration = "<duration><hours>5</hours></duration>";
  EXPECT_TRUE(attach(m.get(), tree_text(34, longer)));
  EXPECT_EQ(task_planner_fake::ops(), (std::vector<std::string>{"forbid", "cancel", "schedule", "allow"}));

  task_planner_fake::reset_calls();
  longer.action = "doaction";
  EXPECT_TRUE(attach(m.get(), tree_text(34, longer)));
  planned = task_planner_fake::schedules();
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].name, "maintdoaction");
  EXPECT_EQ(planned[0].task, &task_planner_fake::actions);
  EXPECT_EQ(m->mode, 1);
  EXPECT_EQ(m->schedule().duration, 0u);  // actions have no window length
}

TEST_F(Maintenance, NothingIsPlannedWithoutRoutinesOrWindowsOrWhenRefused) {
  task_planner_fake::install(false);
  task_planner_fake::clock() = kJan1 + 9 * kDay + 12 * 3600;
  auto m = make(35, schedule_text{});
  EXPECT_TRUE(task_planner_fake::schedules().empty());
  EXPECT_EQ(task_planner_fake::ops().back(), "allow");

  task_planner_fake::install();
  task_planner_fake::clock() = kJan1 + 9 * kDay + 12 * 3600;
  schedule_text ended;
  ended.until = "<until><type>date</type><date>2024/01/05</date></until>";
  auto old = make(36, ended);
  EXPECT_TRUE(old->expired);
  EXPECT_EQ(old->window_start, 0u);
  EXPECT_TRUE(task_planner_fake::schedules().empty());
  EXPECT_EQ(prop(old.get(), ".maint.until"), "date");

  task_planner_fake::refuse() = true;
  std::unique_ptr<kx6_maintenance_obj, config_obj_unref> m2(new kx6_maintenance_obj(37));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(attach(m2.get(), tree_text(37, schedule_text{})));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to create maintenance task 37\n"), std::string::npos);
}

TEST_F(Maintenance, WindowStillRunningAtTheFirstLoad) {
  const uint32_t now = kJan1 + 9 * kDay + 3600;  // Jan 10, 01:00: yesterday's 23:00 window runs to 03:00
  task_planner_fake::clock() = now;
  auto m = make(38, schedule_text{});
  EXPECT_EQ(m->window_start, now - 1);
  EXPECT_EQ(m->window_end, kJan1 + 8 * kDay + 27 * 3600);
  ASSERT_EQ(task_planner_fake::schedules().size(), 1u);
  EXPECT_EQ(task_planner_fake::schedules()[0].due, now - 1);

  // On a later load the running window starts a minute from now.
  schedule_text longer;
  longer.duration = "<duration><hours>5</hours></duration>";
  EXPECT_TRUE(attach(m.get(), tree_text(38, longer)));
  EXPECT_EQ(m->window_start, now + 60);
  EXPECT_EQ(m->window_end, kJan1 + 8 * kDay + 28 * 3600);

  // The finish routine asks from the next minute: the next window is tonight's.
  m->create_time_window(now + 4 * 3600);
  EXPECT_EQ(m->window_start, kJan1 + 9 * kDay + 23 * 3600);
  EXPECT_FALSE(m->expired);
}

// A one-time window that is over has ended as planned: the schedule expires without the failure line.
TEST_F(Maintenance, AnEndedOneTimeWindowExpiresQuietly) {
  task_planner_fake::clock() = kJan1 + 9 * kDay + 12 * 3600;
  schedule_text once;
  once.type = "once";
  once.kind = "";
  testing::internal::CaptureStdout();
  auto m = make(39, once);
  m->create_time_window(kJan1 + 9 * kDay + 12 * 3600);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(m->expired);
  EXPECT_EQ(m->window_start, 0u);
  EXPECT_EQ(printed.find("failed to create time window"), std::string::npos) << printed;
}

TEST_F(Maintenance, ScheduleKeys) {
  schedule_text weekly;
  weekly.type = "weekly";
  weekly.kind = "<weekly><recurrence>2</recurrence><sunday>false</sunday><monday>true</monday><tuesday>false</tuesday>"
                "<wednesday>false</wednesday><thursday>false</thursday><friday>true</friday><saturday>false</saturday></weekly>";
  auto w = make(50, weekly);
  EXPECT_EQ(prop(w.get(), ".maint.ondays"), ",mon,,,,fri,,");
  EXPECT_EQ(prop(w.get(), ".MAINT.type"), "weekly");
  EXPECT_EQ(prop(w.get(), ".maint.interval"), "2");
  EXPECT_EQ(prop(w.get(), ".maint.starttime"), "82800");
  EXPECT_EQ(prop(w.get(), ".maint.duration"), "14400");
  EXPECT_EQ(prop(w.get(), ".maint.startday"), std::to_string(kJan1));
  EXPECT_EQ(prop(w.get(), ".maint.until"), "indefinite");
  EXPECT_EQ(prop(w.get(), ".maint.lastrun"), "0");
  EXPECT_EQ(prop(w.get(), ".maint.nv/actiontype"), "wait");
  EXPECT_EQ(prop(w.get(), "nv/actiontype"), "<none>");

  schedule_text monthly;
  monthly.type = "monthly";
  monthly.kind = "<monthly><recurrence>1</recurrence><seltype>wday</seltype><wday><name>tue</name><pos>2</pos></wday></monthly>";
  EXPECT_EQ(prop(make(51, monthly).get(), ".maint.ondays"), "Second,Tuesday");
  monthly.kind = "<monthly><recurrence>1</recurrence><seltype>wday</seltype><wday><name>sun</name><pos>5</pos></wday></monthly>";
  EXPECT_EQ(prop(make(52, monthly).get(), ".maint.ondays"), "Last,Sunday");
  monthly.kind = "<monthly><recurrence>1</recurrence><seltype>day</seltype><day>15</day></monthly>";
  auto by_day = make(53, monthly);
  EXPECT_EQ(prop(by_day.get(), ".maint.ondays"), "15");
  EXPECT_EQ(prop(make(54, schedule_text{}).get(), ".maint.ondays"), "");
}

TEST_F(Maintenance, CoverageAndCollectedMonitors) {
  config_obj* m1 = add(cfg_monitors(), 5, 100, kx_test::monitor_fields);
  config_obj* m2 = add(cfg_monitors(), 5, 101, kx_test::monitor_fields);
  add(cfg_monitors(), 5, 102, kx_test::monitor_fields);
  auto* outer = dynamic_cast<kx6_group_obj*>(add(cfg_containers(), T::group, 200));
  auto* inner = dynamic_cast<kx6_group_obj*>(add(cfg_containers(), T::group, 201));
  config_obj* root = add(cfg_containers(), T::root_group, 1);
  ASSERT_TRUE(outer && inner);
  outer->children().insert(inner);
  inner->set_parent_id(200);
  inner->children().insert(m2);

  schedule_text s;
  s.extra = "<actions><i0><creds>77</creds></i0><i1><creds>-5</creds></i1></actions>";
  auto m = make(60, s);
  m->listing.insert(m1);
  m->listing.insert(outer);
  EXPECT_EQ(prop(m.get(), ".maint.within.mon.100"), "true");
  EXPECT_EQ(prop(m.get(), ".maint.within.mon.101"), "false");  // only inside a listed group
  EXPECT_EQ(prop(m.get(), ".maint.within.grp.200"), "true");
  EXPECT_EQ(prop(m.get(), ".maint.within.grp.201"), outer->covers(inner, 0, false) ? "true" : "false");
  EXPECT_EQ(prop(m.get(), ".maint.within.grp.999"), "false");
  EXPECT_EQ(prop(m.get(), ".maint.within.cred.77"), "true");
  EXPECT_EQ(prop(m.get(), ".maint.within.cred.-5"), "true");
  EXPECT_EQ(prop(m.get(), ".maint.within.cred.78"), "false");

  MemQ ids;
  EXPECT_TRUE(m->collect_monitor_ids(&ids));
  const std::string bytes = ids.to_string();
  ASSERT_EQ(bytes.size(), 16u);
  int64_t first = 0, second = 0;
  std::memcpy(&first, bytes.data(), 8);
  std::memcpy(&second, bytes.data() + 8, 8);
  EXPECT_EQ(first, 100);
  EXPECT_EQ(second, 101);
  EXPECT_FALSE(m->collect_monitor_ids(nullptr));

  m->listing.insert(root);  // the root group stands for every monitor
  MemQ all;
  m->collect_monitor_ids(&all);
  EXPECT_EQ(all.to_string().size(), 5u * 8u);

  xml_ptr saved = m->copy_for_save();
  EXPECT_EQ(std::string(xml_get_text(saved.get(), "listing/u0", "")), "100");
  EXPECT_EQ(xml_count_elements(saved.get(), "listing"), 1u);
  EXPECT_EQ(xml_find_child(saved.get(), "listing")->count, 3u);

  EXPECT_EQ(config_listing_of(m.get()), &m->listing);
  EXPECT_EQ(config_listing_of(m1), nullptr);
}
