// The singleton and template records whose behaviour is their key prefix and a little tree care:
// whiteboard, discovery recommendations, monitor templates, internal maintenance.
#include <gtest/gtest.h>

#include <string>

#include "base/xml.h"
#include "config/discovrecs_obj.h"
#include "config/mtemplate_obj.h"
#include "config/record_factory.h"
#include "config/rootmaint_obj.h"
#include "config/whiteboard_obj.h"

namespace {

// get_property's answer, or "<none>".
std::string prop(config_obj& r, const char* key) {
  sz_ptr out;
  if (!r.get_property(key, out)) return "<none>";
  // A key may be answered without any text, which must not look like a refused key.
  return out ? out.get() : "<null>";
}

xml_obj* parse(const char* text) { return xml_parse(text); }

TEST(Whiteboard, AttachAddsEntriesAndKeysNeedThePrefix) {
  kx6_whiteboard_obj wb(11);
  ASSERT_TRUE(wb.attach_tree(parse("<x><nv><ui><name>board</name></ui></nv><dirty>1</dirty></x>"), true));
  ASSERT_NE(xml_find_child(wb.tree(), "entries"), nullptr);
  // A null tree is refused and leaves the record as it was: the keys below still answer from the
  // tree attached before.
  EXPECT_FALSE(wb.attach_tree(nullptr, true));
  EXPECT_EQ(prop(wb, ".WB.type"), "whiteboard");
  EXPECT_EQ(prop(wb, ".wb.nv/ui/name"), "board");
  EXPECT_EQ(prop(wb, "type"), "<none>");
  EXPECT_EQ(prop(wb, "nv/ui/name"), "<none>");
  xml_ptr saved = wb.copy_for_save();
  // The copy made for saving keeps the top-level dirty element instead of stripping it.
  EXPECT_STREQ(xml_get_text(saved.get(), "dirty", ""), "1");
  // An existing list is kept as it is.
  ASSERT_TRUE(wb.attach_tree(parse("<x><entries><e>1</e></entries></x>"), true));
  // Exactly one list shows that no empty second one was added beside it.
  EXPECT_EQ(xml_count_elements(wb.tree(), "entries"), 1u);
  EXPECT_STREQ(xml_get_text(wb.tree(), "entries/e", ""), "1");
}

TEST(DiscoveryRecs, PrefixIsOptional) {
  si_discov_recs_obj recs(12);
  ASSERT_TRUE(recs.attach_tree(parse("<x><nv><ui><name>recs</name></ui></nv></x>"), true));
  // Prefix and key name both match in any case, and the bare key gives the same answer as the
  // prefixed one.
  for (const char* key : {"type", "TYPE", ".discovrecs.type", ".DiscovRecs.Type"})
    EXPECT_EQ(prop(recs, key), "SmartMonitor Settings") << key;
  EXPECT_EQ(prop(recs, ".discovrecs.nv/ui/name"), "recs");
  EXPECT_EQ(prop(recs, "nv/ui/name"), "recs");
  // A path that leads nowhere refuses the key rather than answering with empty text.
  EXPECT_EQ(prop(recs, ".discovrecs.nv/ui/missing"), "<none>");
}

TEST(MonitorTemplate, KeysAndSaveCopy) {
  // The type number given to the constructor decides between the two kinds, as neither tree holds
  // a typeid: 3000007 answers as custom, 3000006 as default.
  kx8_mtemplate_obj custom(13, 3000007), builtin(14, 3000006);
  ASSERT_TRUE(custom.attach_tree(parse("<x><nv><interval>60</interval></nv><dirty>a</dirty></x>"), true));
  ASSERT_TRUE(builtin.attach_tree(parse("<x/>"), true));
  EXPECT_EQ(prop(custom, ".mtemplates.typeid"), "3000007");
  EXPECT_EQ(prop(builtin, ".MTEMPLATES.TypeId"), "3000006");
  EXPECT_EQ(prop(custom, ".mtemplates.type"), "custom monitor template");
  EXPECT_EQ(prop(builtin, ".mtemplates.type"), "default monitor template");
  EXPECT_EQ(prop(custom, ".mtemplates.nv/interval"), "60");
  // Unlike the discovery record, a template refuses keys without its prefix, both the fixed ones
  // and the tree paths.
  EXPECT_EQ(prop(custom, "typeid"), "<none>");
  EXPECT_EQ(prop(custom, "nv/interval"), "<none>");
  xml_ptr saved = custom.copy_for_save();
  EXPECT_STREQ(xml_get_text(saved.get(), "dirty", ""), "a");
  EXPECT_FALSE(custom.covers(&builtin, 0, false));
}

// Takes the weekdays as ready markup, so that a caller can leave days out or give them odd texts;
// the three switches are just the texts of their enabled elements.
xml_obj* maint_tree(const char* days, const char* backup, const char* arc, const char* roll) {
  std::string text = std::string("<x><weekly>") + days + "</weekly><nv><tasks><backup><enabled>" + backup +
                     "</enabled></backup><arclogs><enabled>" + arc + "</enabled></arclogs><rolllogs><enabled>" +
                     roll + "</enabled></rolllogs></tasks></nv></x>";
  return xml_parse(text.c_str());
}

TEST(InternalMaintenance, FlagsFromTheTree) {
  kx6_rootmaint_obj m(15);
  ASSERT_TRUE(m.attach_tree(
      maint_tree("<sunday>yes</sunday><monday>1</monday><tuesday>TRUE</tuesday><wednesday></wednesday>"
                 "<thursday>10</thursday><friday>0</friday>",
                 "true", "false", "1"),
      true));
  // Index 0 is Sunday. The texts 1, TRUE and 10 set a day, while yes, an empty text and 0 don't,
  // and neither does Saturday, which the tree leaves out.
  const bool expected[7] = {false, true, true, false, true, false, false};
  for (int d = 0; d < 7; ++d) EXPECT_EQ(m.day[d], expected[d]) << d;
  EXPECT_TRUE(m.backup);
  EXPECT_FALSE(m.archive_logs);
  EXPECT_TRUE(m.roll_logs);
  // Backup and log roll make 2; archiving is switched off.
  EXPECT_EQ(prop(m, ".rmaint.tasks"), "2");
  EXPECT_EQ(prop(m, ".RMAINT.type"), "internal maintenance");
  EXPECT_EQ(prop(m, "tasks"), "<none>");
  EXPECT_EQ(prop(m, ".rmaint.nv/tasks/backup/enabled"), "true");
  const std::string next = prop(m, ".rmaint.nextRun");
  EXPECT_TRUE(next == "Midnight" || next.find(", 00:00:00") != std::string::npos) << next;
}

TEST(InternalMaintenance, TaskCount) {
  // Backup and archive count only when their switch is on and some weekday is set, whereas the log
  // roll needs just its switch. With all three on, Monday set gives 3 and no weekday gives 1.
  struct row {
    const char* days;
    const char* backup;
    const char* arc;
    const char* roll;
    int32_t tasks;
  } rows[] = {
      {"<monday>1</monday>", "1", "1", "1", 3},
      {"<monday>1</monday>", "0", "0", "0", 0},
      {"", "true", "true", "true", 1},  // no weekday: only the nightly roll counts
      {"", "true", "true", "false", 0},
  };
  for (const row& r : rows) {
    // A new record for each row keeps the flags of one row out of the next.
    kx6_rootmaint_obj m(16);
    ASSERT_TRUE(m.attach_tree(maint_tree(r.days, r.backup, r.arc, r.roll), true));
    EXPECT_EQ(m.enabled_tasks(), r.tasks) << r.days << r.backup << r.arc << r.roll;
  }
}

// The next midnight at which an enabled task runs: every night while the log roll is on, else the
// weekdays of backup and archive; "Never" exactly when no task counts.
TEST(InternalMaintenance, NextRun) {
  // weekday is the day asked about, 0 being Sunday, and the search starts with that day itself.
  // With only Wednesday set for the backup, day 3 gives "Midnight" and day 1 gives "Wed,
  // 00:00:00". Day 5 finds nothing up to Saturday, so the search wraps into the following week and
  // the answer becomes "Next Wed, 00:00:00".
  struct row {
    const char* days;
    const char* backup;
    const char* arc;
    const char* roll;
    int weekday;
    const char* next;
  } rows[] = {
      {"<wednesday>1</wednesday>", "1", "1", "1", 3, "Midnight"},
      {"<wednesday>1</wednesday>", "1", "0", "0", 3, "Midnight"},
      {"<wednesday>1</wednesday>", "1", "0", "0", 1, "Wed, 00:00:00"},
      {"<wednesday>1</wednesday>", "0", "1", "0", 5, "Next Wed, 00:00:00"},
      {"<sunday>1</sunday><saturday>1</saturday>", "1", "0", "0", 6, "Midnight"},
      {"<sunday>1</sunday><saturday>1</saturday>", "1", "0", "0", 3, "Sat, 00:00:00"},
      {"<sunday>1</sunday><saturday>1</saturday>", "1", "0", "0", 0, "Midnight"},
      {"<monday>1</monday><thursday>1</thursday>", "0", "1", "0", 6, "Next Mon, 00:00:00"},
      {"<monday>yes</monday><thursday>TRUE</thursday>", "1", "0", "0", 1, "Thu, 00:00:00"},
      {"<monday>yes</monday>", "1", "1", "0", 1, "Never"},       // "yes" sets no day
      {"<wednesday>1</wednesday>", "1", "1", "1", 9, "Midnight"},  // out of range: from Sunday
      {"<wednesday>1</wednesday>", "1", "0", "0", 9, "Wed, 00:00:00"},
      // The log roll runs at every midnight, with or without a weekday.
      {"", "1", "1", "1", 2, "Midnight"},
      {"", "0", "0", "true", 4, "Midnight"},
      {"<friday>1</friday>", "0", "0", "1", 1, "Midnight"},
      // Nothing enabled runs: a weekday alone times no task.
      {"", "1", "1", "0", 2, "Never"},
      {"", "0", "0", "0", 2, "Never"},
      {"<wednesday>1</wednesday>", "0", "0", "0", 1, "Never"},
  };
  for (const row& r : rows) {
    kx6_rootmaint_obj m(17);
    ASSERT_TRUE(m.attach_tree(maint_tree(r.days, r.backup, r.arc, r.roll), true));
    const std::string where = std::string(r.days) + " backup " + r.backup + " arc " + r.arc + " roll " + r.roll +
                              " on day " + std::to_string(r.weekday);
    EXPECT_EQ(m.next_run(r.weekday), r.next) << where;
    // Ties the two methods together: "Never" and a count of 0 must appear in the same rows, so a
    // change to when a task counts has to be made in both.
    EXPECT_EQ(m.next_run(r.weekday) == "Never", m.enabled_tasks() == 0) << where;
  }
}

// The key takes no day, so a fixed text can be expected only from settings that answer alike on
// every weekday: the log roll on, no task due at all, or all seven days set.
TEST(InternalMaintenance, NextRunKeyReadsTheLocalWeekday) {
  kx6_rootmaint_obj m(18);
  ASSERT_TRUE(m.attach_tree(maint_tree("", "1", "1", "1"), true));
  EXPECT_EQ(prop(m, ".rmaint.nextRun"), "Midnight");
  // The same record takes a second tree, and its flags must be worked out anew. If the log roll
  // stayed on from the first tree, the answer would still be "Midnight".
  ASSERT_TRUE(m.attach_tree(maint_tree("", "1", "1", "0"), true));
  EXPECT_EQ(prop(m, ".rmaint.nextRun"), "Never");
  ASSERT_TRUE(m.attach_tree(
      maint_tree("<sunday>1</sunday><monday>1</monday><tuesday>1</tuesday><wednesday>1</wednesday>"
                 "<thursday>1</thursday><friday>1</friday><saturday>1</saturday>",
                 "1", "0", "0"),
      true));
  EXPECT_EQ(prop(m, ".RMAINT.NEXTRUN"), "Midnight") << "every day set: tonight, whatever day it is";
}

TEST(SmallRecords, FactoryBuildsTheirClasses) {
  // Returns a config_ref so that the new record lives until the end of the statement that tests
  // it; the raw pointer from get() must not be kept beyond that.
  auto made = [](uint32_t type) { return config_ref(config_create_object(type, 99)); };
  // dynamic_cast gives null for a record of another class and also for a null pointer, so one
  // check covers both a wrong and a failed creation.
  EXPECT_NE(dynamic_cast<kx6_whiteboard_obj*>(made(3899982).get()), nullptr);
  EXPECT_NE(dynamic_cast<si_discov_recs_obj*>(made(3899966).get()), nullptr);
  // Two type numbers share this class, which tells them apart by the type it was built with.
  EXPECT_NE(dynamic_cast<kx8_mtemplate_obj*>(made(3000006).get()), nullptr);
  EXPECT_NE(dynamic_cast<kx8_mtemplate_obj*>(made(3000007).get()), nullptr);
  EXPECT_NE(dynamic_cast<kx6_rootmaint_obj*>(made(3899980).get()), nullptr);
}

}  // namespace
