#include "config/change_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/xml.h"
#include "config/collection.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/netscan_pending.h"
#include "config/quirks.h"
#include "config/record_factory.h"
#include "config/record_file.h"
#include "config/report_obj.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "harness/temp_folder.h"
#include "platform/errors.h"

namespace fs = std::filesystem;
namespace tid = config_typeid;

namespace {

// A record that lists others, as maintenance schedules and alert profiles do, and covers them.
class listing_record : public config_obj {
 public:
  listing_record(int64_t id, uint32_t type) : config_obj(id, type) {}
  bool covers(config_obj* r, int, bool) override { return r && listing.contains(r->id()); }
  config_obj_collection listing;
};

config_obj_collection* listing_of(config_obj* r) {
  auto* l = dynamic_cast<listing_record*>(r);
  return l ? &l->listing : nullptr;
}

// Report templates in the tests: a listing_record whose listing is its data sources.
bool rtemplate_remove(config_obj* t, int64_t id, bool& emptied) {
  auto* l = dynamic_cast<listing_record*>(t);
  if (!l || !l->listing.remove(id)) return false;
  emptied = l->listing.count() == 0;
  return true;
}

xml_ptr record_tree(int64_t id, uint32_t type, const char* name) {
  xml_ptr t(xml_new());
  xml_set_value(t.get(), "id", std::to_string(id).c_str());
  xml_set_value(t.get(), "typeid", std::to_string(type).c_str());
  xml_set_value_at_path(t.get(), "nv/ui/name", name);
  return t;
}

kx6_group_obj* as_group(const config_ref& r) { return config_as_group(r.get()); }

class ChangeSet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    config_set_store_root(tmp_.path);
    netscan_pending_updates_create();
    config_changeset_hooks_table() = {listing_of, rtemplate_remove};

    // My Network (1) holds the system containers and the groups A (10) > B (11), C (12);
    // device D (20) under A holds monitors m1 (100) and m3 (102); B holds monitor m2 (101);
    // C lists m3 as a child too, and has m1 as a member.
    root_ = container(tid::root_group, 1, "My Network", nullptr);
    as_group(root_)->set_parent_id(1);
    orphans_ = container(tid::orphaned_group, 2, "Orphaned Objects", root_.get());
    cfg_singleton_set(tid::orphaned_group, orphans_.get());
    managed_ = container(tid::managed_devices, 3, "All Managed Devices", root_.get());
    cfg_singleton_set(tid::managed_devices, managed_.get());
    subnets_ = container(tid::subnets_group, 4, "Subnets", root_.get());
    system_ = container(tid::system_group, 5, "System", root_.get());
    a_ = container(tid::group, 10, "A", root_.get());
    b_ = container(tid::group, 11, "B", a_.get());
    c_ = container(tid::group, 12, "C", root_.get());
    d_ = container(tid::device, 20, "D", a_.get());
    m1_ = monitor(100, "Disk C", d_.get());
    m2_ = monitor(101, "Ping", b_.get());
    m3_ = monitor(102, "Web", d_.get());
    as_group(c_)->adopt(m3_.get());
    as_group(c_)->dependencies().insert(m1_.get());
  }
  void TearDown() override {
    for (config_obj_collection* r : {&cfg_containers(), static_cast<config_obj_collection*>(&cfg_monitors()), &cfg_maints(), &cfg_profiles(),
                                     &cfg_rtemplates(), &cfg_reports(), &cfg_credentials()})
      r->clear();
    cfg_singletons_clear();
    quirks_reset_for_tests();
    netscan_pending_updates_free();
    config_changeset_hooks_table() = {};
    config_set_store_root(".");
  }

  config_ref container(uint32_t type, int64_t id, const char* name, config_obj* parent) {
    config_ref r(config_create_object(type, id));
    EXPECT_TRUE(r && config_as_group(r.get()));
    EXPECT_TRUE(r->attach_tree(record_tree(id, type, name).release(), true));
    cfg_containers().insert(r.get());
    if (parent) config_as_group(parent)->adopt(r.get());
    return r;
  }

  config_ref monitor(int64_t id, const char* name, config_obj* parent) {
    xml_ptr t = record_tree(id, 16, name);
    for (const char* v : {"testing/up", "testing/warn", "testing/down", "testing/lost"})
      xml_set_value_at_path(t.get(), v, "300");
    xml_set_value(t.get(), "notifyfailures", "3");
    xml_set_value(t.get(), "maxalerts", "3");
    xml_set_value(t.get(), "maxtest", "120");
    xml_set_value(t.get(), "enabled", "true");
    xml_set_value(t.get(), "parentid", std::to_string(parent->id()).c_str());
    config_ref r(config_create_object(16, id));
    EXPECT_TRUE(dynamic_cast<kx6_monitor_obj*>(r.get()));
    EXPECT_TRUE(r->attach_tree(t.release(), true));
    static_cast<kx6_monitor_obj*>(r.get())->parentid = parent->id();
    cfg_monitors().insert(r.get());
    config_as_group(parent)->adopt(r.get());
    return r;
  }

  static int64_t parent_of(const config_ref& r) {
    if (auto* g = config_as_group(r.get())) return g->parent_id();
    return static_cast<kx6_monitor_obj*>(r.get())->parentid;
  }
  static bool child_of(const config_ref& parent, const config_ref& child) {
    return config_as_group(parent.get())->children().contains(child->id());
  }
  // The record file's path in the host's form.
  static std::string native(const config_ref& r) {
    std::string p = config_record_path(r->type_id(), r->id());
    for (char& c : p)
      if (c == '\\') c = '/';
    return p;
  }
  bool file_of(const config_ref& r) const {
    std::string p = config_record_path(r->type_id(), r->id()).substr(tmp_.path.size() + 1);
    for (char& c : p)
      if (c == '\\') c = '/';
    return fs::exists(fs::path(tmp_.path) / p);
  }

  kx_test::temp_folder tmp_;
  config_ref root_, orphans_, managed_, subnets_, system_, a_, b_, c_, d_, m1_, m2_, m3_;
};

}  // namespace

TEST_F(ChangeSet, CommitWritesEachQueuedRecordOnceThenDeletes) {
  config_changeset cs;
  EXPECT_TRUE(cs.commit()) << "an empty set";
  EXPECT_FALSE(fs::exists(fs::path(tmp_.path) / "config"));

  // Written first so that the delete has a file to take.
  ASSERT_TRUE(config_write_object_file(c_->copy_for_save(), c_->id()));
  EXPECT_TRUE(cs.add_member(a_.get(), m2_.get()));
  EXPECT_TRUE(cs.add_member_by_id(a_.get(), m3_->id()));
  EXPECT_EQ(cs.save_count(), 1u) << "a record enters the table once";
  EXPECT_TRUE(as_group(a_)->dependencies().contains(m2_->id()));
  EXPECT_FALSE(cs.add_member(m1_.get(), m2_.get())) << "not a container";
  EXPECT_FALSE(cs.add_member(a_.get(), b_.get())) << "not a monitor";
  EXPECT_FALSE(cs.add_member_by_id(a_.get(), 999));

  quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).value = 1;
  quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).set = true;
  EXPECT_TRUE(cs.remove_object(root_.get(), c_.get(), false));
  EXPECT_TRUE(cs.deleting(c_->id()));
  EXPECT_TRUE(cs.commit());
  EXPECT_TRUE(file_of(a_));
  EXPECT_FALSE(file_of(c_));
  EXPECT_TRUE(file_of(root_)) << "the parent that dropped C was queued";
  EXPECT_EQ(cs.save_count() + cs.delete_count(), 0u);

  // The file holds the save image: the new member is listed.
  xml_ptr back = config_read_object_file(config_record_path(a_->type_id(), a_->id()), nullptr, nullptr, nullptr);
  ASSERT_TRUE(back);
  EXPECT_NE(xml_find_value_eq(xml_find_child(back.get(), "depends"), nullptr, "101"), nullptr);

  EXPECT_TRUE(config_group_remove_member(a_.get(), m2_->id()));
  EXPECT_FALSE(config_group_remove_member(a_.get(), m2_->id()));
  EXPECT_FALSE(config_group_remove_member(nullptr, m2_->id()));
}

// A queued record whose file cannot be written (a folder in its place) fails the commit; the other
// records are written all the same.
TEST_F(ChangeSet, CommitSaysWhenAFileCouldNotBeWritten) {
  fs::create_directories(native(a_));
  config_changeset cs;
  EXPECT_TRUE(cs.move_to_group(a_.get(), m2_.get()));
  EXPECT_FALSE(cs.commit());
  EXPECT_TRUE(fs::is_directory(native(a_)));
  EXPECT_TRUE(file_of(m2_)) << "the monitor that moved";
  fs::remove(native(a_));
  EXPECT_TRUE(cs.move_to_group(b_.get(), m2_.get()));
  EXPECT_TRUE(cs.commit());
}

// A deleted record whose file stays (a folder in its place) fails the commit, which would otherwise
// be said stored while the next start brings the record back; a file that was never there is none.
TEST_F(ChangeSet, CommitSaysWhenAFileCouldNotBeDeleted) {
  fs::create_directories(native(c_));
  config_changeset cs;
  EXPECT_TRUE(cs.remove_object(root_.get(), c_.get(), false));
  platform::set_last_error(0);
  EXPECT_FALSE(cs.commit());
  EXPECT_NE(platform::last_error(), 0u);
  EXPECT_NE(platform::last_error(), static_cast<uint32_t>(platform::ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(file_of(root_)) << "the parent that dropped C is written all the same";
  fs::remove(native(c_));
  EXPECT_TRUE(cs.remove_object(a_.get(), b_.get(), false));
  EXPECT_TRUE(cs.commit()) << "B had no file";
}

// An undoing set whose commit fails puts every record it changed back, renamed trees included, and
// writes again the files that had taken the change, so that memory and files keep the former state.
TEST_F(ChangeSet, AFailedCommitOfAnUndoingSetPutsEverythingBack) {
  auto ids = [](const config_obj_collection& c) {
    std::string out;
    for (const auto& e : c.entries()) out += std::to_string(e.id) + " ";
    return out;
  };
  auto* m2 = dynamic_cast<kx6_monitor_obj*>(m2_.get());
  ASSERT_TRUE(m2);
  const std::string b_children = ids(as_group(b_)->children()), d_children = ids(as_group(d_)->children()),
                    c_members = ids(as_group(c_)->dependencies());
  const int64_t m2_parent = m2->parentid;
  fs::create_directories(native(b_));  // the group the monitor leaves cannot be written
  config_changeset cs;
  cs.keep_for_undo();
  xml_ptr renamed(xml_clone(m2_->tree()));
  xml_set_value_at_path(renamed.get(), "nv/ui/name", "renamed");
  EXPECT_TRUE(cs.give_tree(m2_.get(), std::move(renamed)));
  EXPECT_TRUE(cs.move_between_groups(m2_.get(), d_->id(), b_->id()));
  EXPECT_TRUE(cs.add_member(c_.get(), m2_.get()));
  EXPECT_FALSE(cs.commit());
  EXPECT_EQ(ids(as_group(b_)->children()), b_children);
  EXPECT_EQ(ids(as_group(d_)->children()), d_children);
  EXPECT_EQ(ids(as_group(c_)->dependencies()), c_members);
  EXPECT_EQ(m2->parentid, m2_parent);
  EXPECT_STREQ(xml_get_text(m2_->tree(), "nv/ui/name", ""), "Ping");
  // The files that were written hold the former state again.
  auto stored = [](const config_ref& r) {
    return config_read_object_file(config_record_path(r->type_id(), r->id()), nullptr, nullptr, nullptr);
  };
  xml_ptr monitor_file = stored(m2_);
  ASSERT_TRUE(monitor_file);
  EXPECT_STREQ(xml_get_text(monitor_file.get(), "nv/ui/name", ""), "Ping");
  EXPECT_EQ(xml_get_int64(monitor_file.get(), "parentid", 0), m2_parent);
  xml_ptr c_file = stored(c_);
  ASSERT_TRUE(c_file);
  EXPECT_EQ(xml_to_string(c_file.get(), "r", false, -1).find(">101<"), std::string::npos);
  // With the file free again the same edits are stored.
  fs::remove(native(b_));
  cs.keep_for_undo();
  EXPECT_TRUE(cs.move_between_groups(m2_.get(), d_->id(), b_->id()));
  EXPECT_TRUE(cs.commit());
  EXPECT_TRUE(as_group(d_)->children().contains(101));
}

TEST_F(ChangeSet, SystemContainersAreNeverRemovedMovedOrGivenAway) {
  for (const config_ref* sys : {&root_, &orphans_, &system_, &subnets_, &managed_}) {
    config_changeset cs;
    config_obj* s = sys->get();
    EXPECT_FALSE(cs.remove_object(root_.get(), s, true)) << s->id();
    EXPECT_FALSE(cs.remove_object_by_id(1, s->id(), false)) << s->id();
    EXPECT_FALSE(cs.remove_member(root_.get(), s)) << s->id();
    EXPECT_FALSE(cs.move_between_groups(s, c_->id(), 1)) << s->id();
    EXPECT_FALSE(cs.move_to_group(c_.get(), s)) << s->id();
    EXPECT_EQ(cs.save_count() + cs.delete_count(), 0u) << s->id();
    EXPECT_TRUE(cfg_containers().contains(s->id()));
    EXPECT_FALSE(child_of(c_, *sys));
  }
  EXPECT_TRUE(child_of(root_, orphans_));
  EXPECT_EQ(as_group(orphans_)->parent_id(), 1);
}

TEST_F(ChangeSet, ContainersNeverMoveBelowThemselves) {
  config_changeset cs;
  EXPECT_FALSE(cs.move_between_groups(a_.get(), b_->id(), 1)) << "into its own subgroup";
  EXPECT_FALSE(cs.move_between_groups(a_.get(), a_->id(), 1)) << "into itself";
  EXPECT_FALSE(cs.move_to_group(b_.get(), a_.get()));
  EXPECT_FALSE(cs.move_to_group(a_.get(), a_.get()));
  EXPECT_FALSE(cs.move_to_group(root_.get(), a_.get())) << "under its current parent";
  EXPECT_EQ(cs.save_count(), 0u);
  EXPECT_FALSE(child_of(b_, a_));
  EXPECT_EQ(parent_of(a_), 1);

  // Into a sibling's subtree it may go: A under C.
  EXPECT_TRUE(cs.move_to_group(c_.get(), a_.get()));
  EXPECT_EQ(parent_of(a_), c_->id());
  EXPECT_TRUE(child_of(c_, a_));
  EXPECT_FALSE(child_of(root_, a_));
  EXPECT_FALSE(child_of(orphans_, a_));
  EXPECT_TRUE(cs.queued(a_->id()) && cs.queued(c_->id()));

  // move_between_groups: B from A to C.
  config_changeset mv;
  EXPECT_FALSE(mv.move_between_groups(b_.get(), c_->id(), 999)) << "no such source";
  EXPECT_TRUE(mv.move_between_groups(b_.get(), c_->id(), a_->id()));
  EXPECT_EQ(parent_of(b_), c_->id());
  EXPECT_TRUE(child_of(c_, b_));
  EXPECT_FALSE(child_of(a_, b_));
  EXPECT_TRUE(mv.queued(a_->id()) && mv.queued(b_->id()) && mv.queued(c_->id()));
  // Target 0 is the orphaned-objects group; moving within one container keeps the object there.
  EXPECT_TRUE(mv.move_between_groups(m2_.get(), 0, b_->id()));
  EXPECT_TRUE(child_of(orphans_, m2_));
  EXPECT_TRUE(mv.move_between_groups(m2_.get(), 0, orphans_->id()));
  EXPECT_TRUE(child_of(orphans_, m2_));
}

TEST_F(ChangeSet, MonitorMovesAndMembership) {
  config_changeset cs;
  // Under the device that already is its parent: nothing changes, both are written.
  const size_t children = as_group(d_)->children().count();
  EXPECT_TRUE(cs.move_to_group(d_.get(), m1_.get()));
  EXPECT_EQ(as_group(d_)->children().count(), children);
  EXPECT_EQ(parent_of(m1_), d_->id());
  EXPECT_TRUE(cs.queued(m1_->id()) && cs.queued(d_->id()));
  cs.commit();
  EXPECT_TRUE(file_of(m1_) && file_of(d_));

  // Under a group: listed there too, its device stays its parent.
  EXPECT_TRUE(cs.attach_to_group_by_id(c_.get(), m1_->id()));
  EXPECT_TRUE(child_of(c_, m1_) && child_of(d_, m1_));
  EXPECT_EQ(parent_of(m1_), d_->id());
  // Under another device: it leaves the first one.
  config_ref d2 = container(tid::device, 21, "D2", a_.get());
  EXPECT_TRUE(cs.move_to_group(d2.get(), m1_.get()));
  EXPECT_EQ(parent_of(m1_), 21);
  EXPECT_FALSE(child_of(d_, m1_));
  EXPECT_TRUE(child_of(d2, m1_));

  config_ref smart = container(tid::smart_group, 30, "S", root_.get());
  EXPECT_FALSE(cs.move_to_group(smart.get(), m2_.get())) << "a SmartGroup takes no children";
  EXPECT_FALSE(cs.move_to_group(m2_.get(), m3_.get()));
  EXPECT_FALSE(cs.attach_to_group_by_id(c_.get(), 999));

  // remove_member: a monitor leaves the given group only.
  config_changeset rm;
  EXPECT_TRUE(rm.remove_member(c_.get(), m3_.get()));
  EXPECT_FALSE(child_of(c_, m3_));
  EXPECT_TRUE(child_of(d_, m3_));
  EXPECT_TRUE(rm.queued(m3_->id()) && rm.queued(c_->id()));
  // A device leaves the group; its own parent id stays.
  EXPECT_TRUE(rm.remove_member_by_id(a_.get(), d_->id()));
  EXPECT_FALSE(child_of(a_, d_));
  EXPECT_FALSE(rm.remove_member(nullptr, m3_.get()));
  EXPECT_FALSE(rm.remove_member_by_id(a_.get(), 999));
}

TEST_F(ChangeSet, SubgroupTakenOutGoesToTheOrphansAndIsDeletedWithoutTheFlag) {
  config_changeset cs;
  EXPECT_TRUE(cs.remove_member(root_.get(), b_.get()));
  EXPECT_EQ(parent_of(b_), orphans_->id());
  EXPECT_TRUE(child_of(orphans_, b_));
  EXPECT_FALSE(child_of(a_, b_));
  EXPECT_TRUE(cs.queued(b_->id()));
  EXPECT_FALSE(cs.remove_member(root_.get(), b_.get())) << "already with the orphans";

  EXPECT_TRUE(cs.remove_object(orphans_.get(), b_.get(), false));
  EXPECT_TRUE(cs.deleting(b_->id()));
  EXPECT_FALSE(cs.queued(b_->id()));
  EXPECT_FALSE(cfg_containers().contains(b_->id()));
  EXPECT_FALSE(child_of(orphans_, b_));
  // Its monitor without the flag left B and lives on among the orphans.
  EXPECT_TRUE(cfg_monitors().contains(m2_->id()));
  EXPECT_FALSE(cs.deleting(m2_->id()));
  EXPECT_TRUE(child_of(orphans_, m2_));
}

// A monitor taken out of the group it lives in (the monitor deletion of the pages and of SOAP
// without the delete flag) goes to the orphaned objects, in memory and in its file: it must neither
// run in no container nor come back into the group at the next start.
TEST_F(ChangeSet, AMonitorTakenOutOfItsOwnGroupGoesToTheOrphans) {
  config_changeset cs;
  EXPECT_TRUE(cs.remove_object_by_id(b_->id(), m2_->id(), false));
  EXPECT_FALSE(cs.deleting(m2_->id()));
  EXPECT_TRUE(cfg_monitors().contains(m2_->id()));
  EXPECT_FALSE(child_of(b_, m2_));
  EXPECT_TRUE(child_of(orphans_, m2_));
  EXPECT_TRUE(cs.queued(m2_->id()));
  cs.commit();
  xml_ptr back = config_read_object_file(config_record_path(m2_->type_id(), m2_->id()), nullptr, nullptr, nullptr);
  ASSERT_TRUE(back);
  EXPECT_STREQ(xml_value_text(back.get(), "parentid"), std::to_string(orphans_->id()).c_str());

  // From the orphans it is deleted, as from a device.
  config_changeset del;
  EXPECT_TRUE(del.remove_object_by_id(orphans_->id(), m2_->id(), false));
  EXPECT_TRUE(del.deleting(m2_->id()));
  EXPECT_FALSE(child_of(orphans_, m2_));
}

TEST_F(ChangeSet, MonitorThatIsOnlyListedInAGroupStays) {
  ASSERT_TRUE(config_write_object_file(m3_->copy_for_save(), m3_->id()));
  config_changeset cs;
  EXPECT_TRUE(cs.remove_object(c_.get(), m3_.get(), false));
  EXPECT_FALSE(child_of(c_, m3_));
  EXPECT_TRUE(cfg_monitors().contains(m3_->id()));
  EXPECT_FALSE(cs.deleting(m3_->id()));
  cs.commit();
  EXPECT_TRUE(file_of(m3_));

  // From its own device it is deleted, and leaves every container that lists it.
  ASSERT_TRUE(as_group(c_)->adopt(m3_.get()));
  config_changeset del;
  EXPECT_TRUE(del.remove_object_by_id(d_->id(), m3_->id(), false));
  EXPECT_TRUE(del.deleting(m3_->id()));
  EXPECT_FALSE(cfg_monitors().contains(m3_->id()));
  EXPECT_FALSE(child_of(c_, m3_) || child_of(d_, m3_));
  EXPECT_TRUE(del.queued(c_->id()) && del.queued(d_->id()));
  EXPECT_EQ(netscan_pending_updates()->count(d_->id()), 1u);
  del.commit();
  EXPECT_FALSE(file_of(m3_));

  config_changeset bad;
  EXPECT_FALSE(bad.remove_object(nullptr, m1_.get(), false)) << "no group and no delete flag";
  EXPECT_FALSE(bad.remove_object(c_.get(), nullptr, true));
  EXPECT_FALSE(bad.remove_object_by_id(999, m1_->id(), true));
}

// A deleted monitor leaves the schedules and profiles that listed it, written at once; one that only
// leaves a group stays listed.
TEST_F(ChangeSet, AMonitorDeletedLeavesTheListingsThatNamedIt) {
  config_ref maint(new listing_record(500, 3899987));
  maint->attach_tree(record_tree(500, 3899987, "Window").release(), true);
  config_ref profile(new listing_record(501, 3899990));
  profile->attach_tree(record_tree(501, 3899990, "Profile").release(), true);
  for (const config_ref* holder : {&maint, &profile})
    for (const config_ref* m : {&m1_, &m2_}) static_cast<listing_record*>(holder->get())->listing.insert(m->get());
  cfg_maints().insert(maint.get());
  cfg_profiles().insert(profile.get());
  config_ref report(config_create_object(3899992, 601));
  ASSERT_TRUE(report->attach_tree(record_tree(601, 3899992, "Report").release(), true));
  auto* r = dynamic_cast<kx6_report_obj*>(report.get());
  ASSERT_NE(r, nullptr);
  r->monitor_listing.insert(m1_.get());
  r->monitor_listing.insert(m2_.get());
  r->group_listing.insert(b_.get());
  cfg_reports().insert(report.get());
  config_changeset cs;
  EXPECT_TRUE(cs.remove_object(c_.get(), m3_.get(), false));  // only a child of C: it stays
  EXPECT_TRUE(cs.remove_object(d_.get(), m1_.get(), false));  // its device: deleted
  EXPECT_TRUE(cs.deleting(m1_->id()));
  for (const config_ref* holder : {&maint, &profile}) {
    const config_obj_collection& listing = static_cast<listing_record*>(holder->get())->listing;
    EXPECT_FALSE(listing.contains(m1_->id())) << (*holder)->id();
    EXPECT_TRUE(listing.contains(m2_->id())) << (*holder)->id();
    EXPECT_TRUE(file_of(*holder)) << (*holder)->id();
  }
  EXPECT_FALSE(r->monitor_listing.contains(m1_->id()));
  EXPECT_TRUE(r->monitor_listing.contains(m2_->id()));
  EXPECT_TRUE(file_of(report));
  EXPECT_TRUE(cs.remove_object(a_.get(), b_.get(), true));  // a group deleted: out of the report's groups
  EXPECT_EQ(r->group_listing.count(), 0u);
  EXPECT_FALSE(r->monitor_listing.contains(m2_->id()));
}

TEST_F(ChangeSet, GroupDeletedWithTheFlagTakesEverythingBelow) {
  // A schedule and a profile listing A and D, a template over m1 and a report made from it.
  config_ref maint(new listing_record(500, 3899987));
  maint->attach_tree(record_tree(500, 3899987, "Window").release(), true);
  static_cast<listing_record*>(maint.get())->listing.insert(a_.get());
  cfg_maints().insert(maint.get());
  config_ref profile(new listing_record(501, 3899990));
  profile->attach_tree(record_tree(501, 3899990, "Profile").release(), true);
  static_cast<listing_record*>(profile.get())->listing.insert(d_.get());
  static_cast<listing_record*>(profile.get())->listing.insert(c_.get());
  cfg_profiles().insert(profile.get());
  config_ref rt(new listing_record(600, 3899977));
  rt->attach_tree(record_tree(600, 3899977, "Template").release(), true);
  static_cast<listing_record*>(rt.get())->listing.insert(m1_.get());
  cfg_rtemplates().insert(rt.get());
  config_ref report(config_create_object(3899992, 601));
  xml_ptr rtree = record_tree(601, 3899992, "Report");
  xml_set_value(rtree.get(), "rtemplate", "600");
  report->attach_tree(rtree.release(), true);
  cfg_reports().insert(report.get());
  ASSERT_TRUE(config_write_object_file(rt->copy_for_save(), 600));
  ASSERT_TRUE(config_write_object_file(report->copy_for_save(), 601));
  quirk(QUIRK_REPORTING_REMOVE_EMPTY_DS).value = 1;
  quirk(QUIRK_REPORTING_REMOVE_EMPTY_DS).set = true;
  for (const config_ref* r : {&a_, &b_, &d_, &m1_, &m2_, &m3_})
    ASSERT_TRUE(config_write_object_file((*r)->copy_for_save(), (*r)->id()));

  config_changeset cs;
  EXPECT_TRUE(cs.remove_object(root_.get(), a_.get(), true));
  for (const config_ref* r : {&a_, &b_, &d_, &m1_, &m2_, &m3_}) {
    EXPECT_TRUE(cs.deleting((*r)->id())) << (*r)->id();
    EXPECT_FALSE(cs.queued((*r)->id())) << (*r)->id();
  }
  for (int64_t id : {10, 11, 20}) EXPECT_FALSE(cfg_containers().contains(id)) << id;
  for (int64_t id : {100, 101, 102}) EXPECT_FALSE(cfg_monitors().contains(id)) << id;
  EXPECT_FALSE(child_of(root_, a_));
  EXPECT_FALSE(child_of(c_, m3_));
  EXPECT_FALSE(as_group(c_)->dependencies().contains(m1_->id()));
  EXPECT_TRUE(cs.queued(root_->id()) && cs.queued(c_->id()));
  EXPECT_EQ(netscan_pending_updates()->count(d_->id()), 1u);

  // Listings dropped and written at once; the emptied template and its report are gone.
  EXPECT_EQ(static_cast<listing_record*>(maint.get())->listing.count(), 0u);
  EXPECT_EQ(static_cast<listing_record*>(profile.get())->listing.count(), 1u);
  EXPECT_TRUE(file_of(maint) && file_of(profile));
  EXPECT_FALSE(cfg_rtemplates().contains(600));
  EXPECT_FALSE(cfg_reports().contains(601));
  EXPECT_FALSE(file_of(rt) || file_of(report));

  cs.commit();
  for (const config_ref* r : {&a_, &b_, &d_, &m1_, &m2_, &m3_}) EXPECT_FALSE(file_of(*r)) << (*r)->id();
  EXPECT_TRUE(file_of(root_) && file_of(c_));
}

TEST_F(ChangeSet, DeviceWithoutTheFlagOnlyLeavesTheGroup) {
  config_changeset cs;
  ASSERT_TRUE(as_group(c_)->adopt(d_.get()));
  EXPECT_FALSE(cs.remove_object(c_.get(), d_.get(), false));
  EXPECT_FALSE(child_of(c_, d_));
  EXPECT_TRUE(child_of(a_, d_));
  EXPECT_TRUE(cfg_containers().contains(d_->id()));
  EXPECT_EQ(cs.delete_count(), 0u);
  // With the flag it leaves every container and goes with its monitors.
  ASSERT_TRUE(as_group(c_)->adopt(d_.get()));
  EXPECT_TRUE(cs.remove_object(c_.get(), d_.get(), true));
  EXPECT_FALSE(child_of(c_, d_) || child_of(a_, d_));
  EXPECT_TRUE(cs.deleting(d_->id()) && cs.deleting(m1_->id()) && cs.deleting(m3_->id()));
  EXPECT_TRUE(cfg_monitors().contains(m2_->id()));
}

TEST_F(ChangeSet, CyclesInADamagedHierarchyEndTheWalks) {
  // B lists A as its child: A > B > A.
  as_group(b_)->children().insert(a_.get());
  config_changeset cs;
  EXPECT_TRUE(cs.remove_object(root_.get(), a_.get(), true));
  EXPECT_TRUE(cs.deleting(a_->id()) && cs.deleting(b_->id()));
  as_group(c_)->children().insert(c_.get());
  config_changeset cl;
  const int64_t id = cl.clone_group(c_.get(), false, root_->id(), nullptr);
  EXPECT_NE(id, 0);
  EXPECT_LT(cfg_containers().count(), 12u) << "one clone, not a chain of them";
  // The test's own cycles hold references to each other: break them.
  for (const config_ref* r : {&a_, &b_, &c_}) as_group(*r)->children().clear();
}

TEST_F(ChangeSet, CloneMonitor) {
  config_ref cred(config_create_object(tid::credential, 900));
  cfg_credentials().insert(cred.get());
  xml_obj* t = m1_->tree();
  xml_set_value_at_path(t, "nv/ui/name", "Disk C  ");
  xml_set_value_at_path(t, "nv/cred/alerting", "900");
  xml_set_value_at_path(t, "nv/cred/monitoring", "0");
  xml_set_value_at_path(t, "tags/tag/name", "owner");

  config_changeset cs;
  const int64_t id = cs.clone_monitor(m1_.get(), nullptr, 0);
  ASSERT_NE(id, 0);
  EXPECT_NE(id, m1_->id());
  config_ref clone = cfg_monitors().find(id);
  ASSERT_TRUE(clone);
  EXPECT_STREQ(xml_get_text(clone->tree(), "nv/ui/name", ""), "Disk C [cloned]");
  EXPECT_STREQ(xml_get_text(clone->tree(), "enabled", ""), "false");
  EXPECT_FALSE(static_cast<kx6_monitor_obj*>(clone.get())->enabled);
  EXPECT_EQ(parent_of(clone), d_->id());
  EXPECT_TRUE(child_of(d_, clone));
  EXPECT_TRUE(file_of(clone)) << "written at once";
  // The recovery credential this user may not use is cleared, with a reminder; other tags went.
  EXPECT_STREQ(xml_get_text(clone->tree(), "nv/cred/alerting", ""), "0");
  EXPECT_STREQ(xml_get_text(clone->tree(), "nv/cred/monitoring", ""), "0");
  xml_obj* tags = xml_find_child(clone->tree(), "tags");
  ASSERT_NE(tags, nullptr);
  ASSERT_EQ(xml_count_elements(tags, "tag"), 1u);
  EXPECT_STREQ(xml_get_text(tags, "tag/name", ""), "reminder(clone)");
  EXPECT_STREQ(xml_get_text(tags, "tag/value", ""), "Credential for Recovery could not be cloned by user.");
  // The source is untouched.
  EXPECT_STREQ(xml_get_text(m1_->tree(), "nv/cred/alerting", ""), "900");

  // Under another parent; an empty name.
  xml_set_value_at_path(m2_->tree(), "nv/ui/name", "");
  const int64_t other = cs.clone_monitor(m2_.get(), nullptr, c_->id());
  config_ref c2 = cfg_monitors().find(other);
  ASSERT_TRUE(c2);
  EXPECT_STREQ(xml_get_text(c2->tree(), "nv/ui/name", ""), "[cloned]");
  EXPECT_EQ(parent_of(c2), c_->id());
  EXPECT_TRUE(child_of(c_, c2));

  // A clone that cannot be written answers 0 and leaves nothing registered.
  const size_t monitors = cfg_monitors().count();
  fs::remove_all(fs::path(tmp_.path) / "config" / "monitors");
  std::ofstream(fs::path(tmp_.path) / "config" / "monitors") << "a file where the folder belongs";
  EXPECT_EQ(cs.clone_monitor(m1_.get(), nullptr, 0), 0);
  EXPECT_EQ(cfg_monitors().count(), monitors);
  EXPECT_EQ(cs.clone_monitor(a_.get(), nullptr, 0), 0) << "not a monitor";
}

TEST_F(ChangeSet, CloneGroupWithItsContents) {
  as_group(a_)->dependencies().insert(m2_.get());
  config_changeset cs;
  const int64_t id = cs.clone_group(a_.get(), true, c_->id(), nullptr);
  ASSERT_NE(id, 0);
  config_ref clone = cfg_containers().find(id);
  ASSERT_TRUE(clone);
  EXPECT_STREQ(xml_get_text(clone->tree(), "nv/ui/name", ""), "A [cloned]");
  EXPECT_EQ(parent_of(clone), c_->id());
  EXPECT_TRUE(child_of(c_, clone));
  EXPECT_TRUE(cs.queued(id) && cs.queued(c_->id()));
  // Subgroup B cloned under the clone, device D attached to it, member m2 added.
  config_obj_array kids = as_group(clone)->list_children(false);
  bool b_clone = false;
  for (config_obj* k : kids) {
    EXPECT_NE(k->id(), b_->id());
    if (k->type_id() == tid::group) {
      b_clone = true;
      EXPECT_STREQ(xml_get_text(k->tree(), "nv/ui/name", ""), "B [cloned]");
      EXPECT_EQ(config_as_group(k)->parent_id(), id);
    }
  }
  EXPECT_TRUE(b_clone);
  EXPECT_TRUE(child_of(clone, d_));
  EXPECT_TRUE(child_of(a_, d_)) << "a device may be listed under several groups";
  EXPECT_TRUE(as_group(clone)->dependencies().contains(m2_->id()));
  EXPECT_TRUE(child_of(a_, b_)) << "the source keeps its contents";

  // A device clone clones its monitors and goes under the managed devices without a target.
  const int64_t dev = cs.clone_group(d_.get(), false, 0, nullptr);
  config_ref dclone = cfg_containers().find(dev);
  ASSERT_TRUE(dclone);
  EXPECT_TRUE(child_of(managed_, dclone));
  config_obj_array mons = as_group(dclone)->list_child_monitors(false);
  EXPECT_EQ(mons.size(), 2u);
  for (config_obj* m : mons) {
    EXPECT_NE(m->id(), m1_->id());
    EXPECT_EQ(static_cast<kx6_monitor_obj*>(m)->parentid, dev);
  }
  EXPECT_EQ(cs.clone_group(root_.get(), false, 0, nullptr), 0) << "system containers are not cloned";
  EXPECT_EQ(cs.clone_group(m1_.get(), false, 0, nullptr), 0);
}
