// Reports: the mode from "subtype", the defaults of e-mailed reports, and the planning of disk and
// e-mail deliveries against a recording planner and a set clock.
#include <gtest/gtest.h>

#include <string>

#include "base/timezone.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/record_factory.h"
#include "config/report_obj.h"
#include "config/type_ids.h"
#include "store_test_support.h"
#include "task_planner_fake.h"

namespace T = config_typeid;
using kx_test::task_planner_fake;

namespace {

// 2024-01-01 00:00 UTC, a Monday; the GMT zone keeps winter time in January.
constexpr uint32_t kJan1 = 1704067200;
constexpr uint32_t kDay = 86400;
constexpr uint32_t kHour = 3600;

// The "tz" element of a report holds a zone's id from the table, not its index, so the index is
// turned into id text here.
std::string gmt() { return std::to_string(tz_zone_table[kTzGmtZone].id); }

// Each test gets a fresh store, a recording planner and a clock it can move. A report plans itself
// while its tree is attached, so the clock and any state file have to be set before make() or
// email() is called.
class Report : public kx_test::store_fixture {
 protected:
  void SetUp() override {
    kx_test::store_fixture::SetUp();
    task_planner_fake::install();
    // 10:00 lies after the 08:00 start that most tests use. Today's slot is therefore already
    // gone, and a daily or weekly report first comes due on a later day.
    task_planner_fake::clock() = kJan1 + 10 * kHour;  // Monday 10:00
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the planner goes first, while the store it was
    // installed over is still there.
    task_planner_fake::uninstall();
    kx_test::store_fixture::TearDown();
  }

  using report_ptr = std::unique_ptr<kx6_report_obj, config_obj_unref>;
  // The parsed tree is released into attach_tree before the result is known, so this helper does
  // not free it even when the record refuses it.
  static bool attach(config_obj* r, const std::string& text) {
    xml_ptr t(xml_parse(text.c_str()));
    EXPECT_TRUE(t) << text;
    return r->attach_tree(t.release(), true);
  }
  // The id and type are written from the arguments and not read from a record, so a test can build
  // a tree that contradicts the object it is attached to.
  static std::string tree_text(int64_t id, uint32_t type, const std::string& body) {
    return "<r><id>" + std::to_string(id) + "</id><typeid>" + std::to_string(type) + "</typeid>" + body + "</r>";
  }
  report_ptr make(int64_t id, const std::string& body, uint32_t type = T::email_report) {
    report_ptr r(new kx6_report_obj(id, type));
    EXPECT_TRUE(attach(r.get(), tree_text(id, type, body)));
    return r;
  }
  // An e-mailed report in GMT, active from January 1, sent at 08:00.
  report_ptr email(int64_t id, const std::string& body) {
    // The start time is already part of this text, so a body that brings its own "start" has to go
    // through make() instead.
    return make(id, "<subtype>email</subtype><tz>" + gmt() + "</tz><activefrom>" + std::to_string(kJan1) +
                        "</activefrom><start><hours>8</hours><minutes>0</minutes></start>" + body);
  }
  static std::string prop(config_obj* r, const char* key) {
    sz_ptr out;
    return r->get_property(key, out) && out ? std::string(out.get()) : "<none>";
  }
  // The due time of the latest recorded plan. Zero means that nothing was planned at all.
  static uint32_t due() {
    auto s = task_planner_fake::schedules();
    return s.empty() ? 0 : s.back().due;
  }
};

}  // namespace

TEST_F(Report, SubtypeChoosesTheMode) {
  // With no "subtype" the record is legacy, and the word is also written into its tree. Such a
  // report plans nothing and gives "0" as its next run.
  report_ptr plain = make(10, "");
  EXPECT_EQ(std::string(xml_get_text(plain->tree(), "subtype", "")), "legacy");
  EXPECT_EQ(plain->mode(), kx6_report_obj::mode_legacy);
  EXPECT_TRUE(task_planner_fake::schedules().empty());
  EXPECT_EQ(prop(plain.get(), ".rpt.nextrun"), "0");

  // Case is ignored: an unknown word would end up as mode_email, as "monthly-mail" does below, but
  // LEGACY is recognised. With the todisk type the result is the root variant.
  report_ptr root = make(11, "<subtype>LEGACY</subtype>", T::todisk_report);
  EXPECT_EQ(root->mode(), kx6_report_obj::mode_legacy_root);
  EXPECT_EQ(prop(root.get(), ".rpt.type"), "todisk report");
  EXPECT_EQ(make(12, "<subtype>disk</subtype>")->mode(), kx6_report_obj::mode_disk);
  // A subtype that is neither legacy nor disk is taken as e-mail.
  EXPECT_EQ(make(13, "<subtype>monthly-mail</subtype>")->mode(), kx6_report_obj::mode_email);

  // The ids must name the record.
  report_ptr r(new kx6_report_obj(14, T::email_report));
  // One tree per reason to refuse: another id, another report type, the type of a template, and a
  // type number with a letter in it. The last check shows that no refused tree stays behind in the
  // record.
  EXPECT_FALSE(attach(r.get(), tree_text(15, T::email_report, "")));
  EXPECT_FALSE(attach(r.get(), tree_text(14, T::todisk_report, "")));
  EXPECT_FALSE(attach(r.get(), tree_text(14, T::report_template, "")));
  EXPECT_FALSE(attach(r.get(), "<r><id>14</id><typeid>38999x2</typeid></r>"));
  EXPECT_EQ(r->tree(), nullptr);
}

TEST_F(Report, EmailedReportsGetTheirDefaults) {
  report_ptr r = make(20, "<subtype>email</subtype>");
  const xml_obj* t = r->tree();
  EXPECT_EQ(std::string(xml_get_text(t, "scheduling", "")), "weekly");
  // The expected zone and day are worked out with the same timezone functions, so the test holds
  // whatever zone the machine is set to.
  int zone = -1;
  ASSERT_TRUE(tz_detect_local(zone));
  EXPECT_EQ(std::string(xml_get_text(t, "tz", "")), std::to_string(tz_zone_table[zone].id));
  tz_calendar cal;
  uint32_t today = 0;
  ASSERT_TRUE(tz_select(cal, zone) && tz_day_start(cal, today, kJan1 + 10 * kHour));
  EXPECT_EQ(std::string(xml_get_text(t, "activefrom", "")), std::to_string(today));

  // An empty "scheduling" stays (and reads as weekly).
  report_ptr empty = make(21, "<subtype>email</subtype><scheduling></scheduling>");
  // The fallback "x" would come back for a missing element, so getting "" proves that the element
  // is there and empty.
  EXPECT_EQ(std::string(xml_get_text(empty->tree(), "scheduling", "x")), "");
}

TEST_F(Report, WeeklyDaysDefaultToChosen) {
  // The third row shows that an empty day element still counts as chosen: from Monday 10:00 the
  // next run is Tuesday 08:00. In the fourth row only Monday is left. January 1 at 08:00 has
  // passed and January 8 falls in the skipped week, so the run lands on January 15, which is kJan1
  // + 14 days.
  const struct {
    const char* body;
    uint32_t clock;
    uint32_t due;
  } cases[] = {
      // No days at all: every day, so tomorrow (Tuesday) 08:00.
      {"<weekly></weekly>", kJan1 + 10 * kHour, kJan1 + kDay + 8 * kHour},
      // Saturday 10:00 with only Sunday left out: Monday 08:00.
      {"<weekly><sunday>false</sunday></weekly>", kJan1 + 5 * kDay + 10 * kHour, kJan1 + 7 * kDay + 8 * kHour},
      {"<weekly><sunday>0</sunday><monday>FALSE</monday><tuesday></tuesday><wednesday>no</wednesday>"
       "<thursday>no</thursday><friday>no</friday><saturday>no</saturday></weekly>",
       kJan1 + 10 * kHour, kJan1 + kDay + 8 * kHour},
      // Every second week: Monday of the week after next from the first week of January.
      {"<weekly><recurrence>2</recurrence><sunday>false</sunday><tuesday>false</tuesday><wednesday>false</wednesday>"
       "<thursday>false</thursday><friday>false</friday><saturday>false</saturday></weekly>",
       kJan1 + 10 * kHour, kJan1 + 14 * kDay + 8 * kHour},
  };
  // The ids run from 30 to 33 over the four rows. The checks after the loop rely on 33 being the
  // last one.
  int64_t id = 30;
  for (const auto& c : cases) {
    task_planner_fake::clock() = c.clock;
    report_ptr r = email(id++, c.body);
    EXPECT_EQ(due(), c.due) << c.body;
    EXPECT_EQ(r->next_run(), c.due);
  }
  // The loop has already let go of its reports, so the plan and its context are read without them.
  // The context names its report by id.
  auto planned = task_planner_fake::schedules().back();
  EXPECT_EQ(planned.name, "report-via-email");
  EXPECT_EQ(planned.task, &task_planner_fake::email);
  EXPECT_EQ(planned.completion, &rpt_task_context_free);
  // A calendar date has no fixed step, so the e-mail task carries no repeat interval, unlike the
  // 900 seconds of a disk report.
  EXPECT_EQ(planned.interval, 0u);
  EXPECT_FALSE(planned.caller_flag);
  EXPECT_EQ(planned.key, 33);
  EXPECT_EQ(static_cast<rpt_task_context*>(planned.user)->report_id, 33);
}

TEST_F(Report, DailyAndMonthlyCalendars) {
  // All rows start from Monday 10:00. Every third day from January 1 gives January 4, since the
  // first slot has passed. Day 40 becomes January 31. A missing day counts as the 1st, and as that
  // has passed too, the run moves to February 1. A start of 30:75 becomes 23:59, which is still
  // ahead today.
  const struct {
    const char* body;
    uint32_t due;
  } cases[] = {
      {"<scheduling>daily</scheduling><daily><recurrence>3</recurrence></daily>", kJan1 + 3 * kDay + 8 * kHour},
      // The day of the month is bounded to 31.
      {"<scheduling>monthly</scheduling><monthly><seltype>day</seltype><day>40</day></monthly>",
       kJan1 + 30 * kDay + 8 * kHour},
      {"<scheduling>monthly</scheduling><monthly><seltype>day</seltype></monthly>", kJan1 + 31 * kDay + 8 * kHour},
      // The second Wednesday: January 10.
      {"<scheduling>monthly</scheduling><monthly><wday><name>wed</name><pos>2</pos></wday></monthly>",
       kJan1 + 9 * kDay + 8 * kHour},
      // Hours and minutes are bounded.
      {"<scheduling>daily</scheduling><daily/><start><hours>30</hours><minutes>75</minutes></start>",
       kJan1 + 23 * kHour + 59 * 60},
  };
  int64_t id = 40;
  for (const auto& c : cases) {
    // email() is not used here because one row has its own "start". The 08:00 start is added only
    // to bodies without one.
    report_ptr r = make(id++, std::string("<subtype>email</subtype><tz>") + gmt() + "</tz><activefrom>" +
                                  std::to_string(kJan1) + "</activefrom>" +
                                  (std::string(c.body).find("<start>") == std::string::npos
                                       ? "<start><hours>8</hours></start>"
                                       : "") +
                                  c.body);
    EXPECT_EQ(r->next_run(), c.due) << c.body;
  }
  // No occurrence in the month: no time at all, and nothing stays planned.
  const size_t before = task_planner_fake::calls().size();
  report_ptr none = email(49, "<scheduling>monthly</scheduling><monthly><wday><name>wed</name></wday></monthly>");
  EXPECT_EQ(none->next_run(), 0u);
  // Counting from just before the report was made shows that its planning led to exactly one call,
  // the cancel, with no schedule beside it.
  ASSERT_EQ(task_planner_fake::calls().size(), before + 1);
  EXPECT_EQ(task_planner_fake::calls().back().op, "cancel");
}

TEST_F(Report, NeverTwiceInOneMinute) {
  // At 08:00:30 the 08:00 slot is still in its own minute, so it is due now and not put off to the
  // next day.
  task_planner_fake::clock() = kJan1 + 8 * kHour + 30;
  report_ptr r = email(50, "<scheduling>daily</scheduling><daily/>");
  EXPECT_EQ(r->next_run(), kJan1 + 8 * kHour);  // due now
  // A last run at 08:00:05 uses up the 08:00 minute. Planning again then has to move on to January
  // 2.
  r->set_last_run(kJan1 + 8 * kHour + 5);
  EXPECT_TRUE(r->load_schedule());
  EXPECT_EQ(r->next_run(), kJan1 + kDay + 8 * kHour);

  // A start that is not a whole minute counts as the next one.
  task_planner_fake::clock() = kJan1 + 7 * kHour;
  // The clock stands at 07:00, so the 08:00 slot is still ahead and only the active-from time can
  // rule it out. 08:00:10 is rounded up to 08:01, which leaves January 2 as the first run.
  report_ptr late = make(51, "<subtype>email</subtype><tz>" + gmt() + "</tz><activefrom>" +
                                 std::to_string(kJan1 + 8 * kHour + 10) +
                                 "</activefrom><start><hours>8</hours></start><scheduling>daily</scheduling><daily/>");
  EXPECT_EQ(late->next_run(), kJan1 + kDay + 8 * kHour);
}

TEST_F(Report, UnknownZoneSchedulesInTheMachineZone) {
  int zone = -1;
  ASSERT_TRUE(tz_detect_local(zone));
  report_ptr unknown = make(55, "<subtype>email</subtype><tz>12345</tz><activefrom>" + std::to_string(kJan1) +
                                    "</activefrom><start><hours>8</hours></start><scheduling>daily</scheduling><daily/>");
  report_ptr machine = make(56, "<subtype>email</subtype><tz>" + std::to_string(tz_zone_table[zone].id) +
                                    "</tz><activefrom>" + std::to_string(kJan1) +
                                    "</activefrom><start><hours>8</hours></start><scheduling>daily</scheduling><daily/>");
  // Without this check, two reports that both failed to get a time would compare equal at 0.
  EXPECT_NE(unknown->next_run(), 0u);
  EXPECT_EQ(unknown->next_run(), machine->next_run());
  EXPECT_EQ(std::string(xml_get_text(unknown->tree(), "tz", "")), "12345");  // kept as written
}

TEST_F(Report, DiskReportsSaveAtTheirInterval) {
  const uint32_t now = kJan1 + 10 * kHour;
  // The last run is read from this file when the report is attached, and the line ending after the
  // number does no harm.
  write_file("state/60.state", std::to_string(now - 2 * kHour) + "\r\n");
  report_ptr r = make(60, "<subtype>disk</subtype><saveevery>0</saveevery>");
  // An interval of 0 falls back to 15 minutes, which the planner receives as 900 seconds.
  EXPECT_EQ(r->save_interval(), 15u);
  EXPECT_EQ(r->last_run(), now - 2 * kHour);
  auto planned = task_planner_fake::schedules();
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].name, "report-to-disk");
  EXPECT_EQ(planned[0].task, &task_planner_fake::todisk);
  EXPECT_EQ(planned[0].due, now + 120);  // overdue: two minutes from now
  EXPECT_EQ(planned[0].interval, 900u);
  EXPECT_TRUE(planned[0].caller_flag);
  EXPECT_EQ(planned[0].key, 60);
  // The due save shows when it was meant to come, not the stale plan.
  EXPECT_EQ(prop(r.get(), ".rpt.nextrun"), std::to_string(now + 120));
  // Once the planned now + 120 has passed, the property switches to last run plus interval: now -
  // 7200 + 900, or now - 6300.
  task_planner_fake::clock() = now + 200;
  EXPECT_EQ(prop(r.get(), ".rpt.nextrun"), std::to_string(now - 2 * kHour + 900));

  // A recent save: the next one an interval after it.
  task_planner_fake::clock() = now;
  write_file("state/61.state", std::to_string(now - 60));
  report_ptr recent = make(61, "<subtype>disk</subtype><saveevery>30</saveevery>");
  // The save was 60 seconds ago and the interval is 1800 seconds, so the next one is 1740 seconds
  // away.
  EXPECT_EQ(recent->next_run(), now - 60 + 1800);
  EXPECT_EQ(task_planner_fake::schedules().back().interval, 1800u);

  // Re-planning replaces the task under the same key (the old context is freed).
  EXPECT_TRUE(recent->load_schedule());
  // The fake keeps every plan it was given: one for report 60 and two for report 61.
  EXPECT_EQ(task_planner_fake::schedules().size(), 3u);
}

TEST_F(Report, NothingIsPlannedWithoutTheRoutine) {
  // This replaces the planner installed by SetUp, and the clock is set again after it.
  task_planner_fake::install(false);
  task_planner_fake::clock() = kJan1 + 10 * kHour;
  report_ptr r = make(62, "<subtype>disk</subtype>");
  EXPECT_TRUE(task_planner_fake::schedules().empty());
  // The time is still worked out when nothing can be handed over. With no saved last run the
  // report counts as overdue, hence two minutes from now.
  EXPECT_EQ(r->next_run(), kJan1 + 10 * kHour + 120);
}

TEST_F(Report, ListingsAndCoverage) {
  config_ref monitor(config_create_object(5, 100));
  ASSERT_TRUE(attach(monitor.get(), "<m><id>100</id><typeid>5</typeid>" + kx_test::monitor_fields + "</m>"));
  cfg_monitors().insert(monitor.get());
  config_ref group(config_create_object(T::group, 200));
  ASSERT_TRUE(attach(group.get(), "<g><id>200</id><typeid>3899997</typeid></g>"));
  cfg_containers().insert(group.get());
  config_ref rtemplate(config_create_object(T::report_template, 300));
  // The template names monitor 100 in its data sources. The records go into their collections so
  // that the report can find them by id.
  ASSERT_TRUE(attach(rtemplate.get(), "<t><id>300</id><typeid>3899977</typeid><datasources><ds><monitors><u0>100</u0>"
                                      "</monitors></ds></datasources></t>"));
  cfg_rtemplates().insert(rtemplate.get());

  // The report's own listing names monitor 1, not 100, so covering 100 can only come from template
  // 300.
  report_ptr r = make(70, "<rtemplate>300</rtemplate><listing_m><u0>1</u0></listing_m>");
  EXPECT_TRUE(r->covers(monitor.get(), 0, false));
  EXPECT_FALSE(r->covers(group.get(), 0, false));
  EXPECT_EQ(prop(r.get(), ".rpt.within.mon.100"), "true");
  EXPECT_EQ(prop(r.get(), ".rpt.within.grp.200"), "false");
  EXPECT_EQ(prop(r.get(), ".rpt.within.mon.7"), "false");
  EXPECT_EQ(prop(r.get(), ".rpt.rtemplate"), "300");
  // A template id that leads to no record covers nothing, and attaching such a report still
  // succeeds.
  report_ptr orphan = make(71, "<rtemplate>999</rtemplate>");
  EXPECT_FALSE(orphan->covers(monitor.get(), 0, false));

  // The saved copy takes its listings from these two members. The listing with monitor 1 from the
  // loaded tree is replaced, not joined by a second one.
  r->monitor_listing.insert(monitor.get());
  r->group_listing.insert(group.get());
  xml_ptr saved = r->copy_for_save();
  EXPECT_EQ(xml_count_elements(saved.get(), "listing_m"), 1u);
  EXPECT_EQ(std::string(xml_get_text(saved.get(), "listing_m/u0", "")), "100");
  EXPECT_EQ(std::string(xml_get_text(saved.get(), "listing_g/u0", "")), "200");
}
