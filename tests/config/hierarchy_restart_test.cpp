// Every change-set operation, once committed, leaves the running hierarchy as the next start builds
// it from the files: the same containers and monitors, each container with the same children and
// members, each monitor and container with the same parent.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "config/change_set.h"
#include "config/group_obj.h"
#include "config/singletons.h"
#include "tests/config/hierarchy_restart_fixture.h"

namespace {

// Looks among the containers first, then the monitors, and gives null when neither registry has
// the id. The fixture's container and monitor ids do not overlap, so the order of the two lookups
// decides nothing here. The rows call it inside their lambdas because each case loads the store
// afresh, and a pointer has to come from the load the edit runs on.
config_obj* rec(int64_t id) {
  config_ref r = cfg_containers().find(id);
  if (!r) r = cfg_monitors().find(id);
  return r.get();  // the registry keeps it alive
}

// One row of the table: an edit to queue on an open change set, which the loop below commits. An
// edit must not commit by itself.
struct restart_case {
  const char* name;
  std::function<void(config_changeset&)> edit;
  // Written as kx_test::devices() writes it: sorted ids in brackets, "[20,21]" for both and "[]"
  // for none. Null skips the check.
  const char* devices = nullptr;  // the devices left, when the case is about them
};

using HierarchyRestart = kx_test::hierarchy_restart_fixture;

TEST_F(HierarchyRestart, WhatACommittedEditLeavesInMemoryIsWhatTheNextStartReads) {
  // The ids of the fixture's records, under the letters its comment gives them.
  constexpr int64_t A = 10, B = 11, C = 12, E = 13, D = 20, F = 21, S = 30, m1 = 100, m2 = 101, m3 = 102,
                    m4 = 103, m5 = 104;
  // Asked for when an edit runs: no fixture file stores this group, so its id is known only after
  // the case's load.
  const auto orphans = [] { return cfg_orphaned_group_id(); };
  const restart_case cases[] = {
      {"nothing", [](config_changeset&) {}},
      {"monitor listed in a second group", [&](config_changeset& cs) { cs.move_to_group(rec(C), rec(m2)); }},
      {"orphaned monitor moved to a group", [&](config_changeset& cs) { cs.move_to_group(rec(A), rec(m4)); }},
      {"monitor moved into a device", [&](config_changeset& cs) { cs.move_to_group(rec(D), rec(m2)); }},
      {"monitor moved into the orphans", [&](config_changeset& cs) { cs.move_to_group(rec(orphans()), rec(m5)); }},
      {"device listed in a further group", [&](config_changeset& cs) { cs.move_to_group(rec(B), rec(D)); }},
      {"device moved into the orphans", [&](config_changeset& cs) { cs.move_to_group(rec(orphans()), rec(D)); }},
      {"monitor between groups, to a SmartGroup", [&](config_changeset& cs) { cs.move_between_groups(rec(m2), S, B); }},
      {"monitor between groups, into a device", [&](config_changeset& cs) { cs.move_between_groups(rec(m5), D, C); }},
      {"device between groups, to the orphans", [&](config_changeset& cs) { cs.move_between_groups(rec(D), 0, A); }},
      {"orphaned group moved to a group", [&](config_changeset& cs) { cs.move_to_group(rec(C), rec(E)); }},
      {"subgroup moved to another group", [&](config_changeset& cs) { cs.move_to_group(rec(C), rec(B)); }},
      {"attach by id", [&](config_changeset& cs) { cs.attach_to_group_by_id(rec(B), m5); }},
      {"monitor between groups", [&](config_changeset& cs) { cs.move_between_groups(rec(m2), C, B); }},
      {"monitor between groups, to the orphans", [&](config_changeset& cs) { cs.move_between_groups(rec(m2), 0, B); }},
      {"listed monitor between groups", [&](config_changeset& cs) { cs.move_between_groups(rec(m3), A, C); }},
      {"group between groups", [&](config_changeset& cs) { cs.move_between_groups(rec(B), C, A); }},
      {"device between groups", [&](config_changeset& cs) { cs.move_between_groups(rec(D), B, A); }},
      {"orphaned group between groups", [&](config_changeset& cs) { cs.move_between_groups(rec(E), A, orphans()); }},
      {"monitor out of its group", [&](config_changeset& cs) { cs.remove_object_by_id(B, m2, false); }},
      {"monitor deleted from its group", [&](config_changeset& cs) { cs.remove_object_by_id(B, m2, true); }},
      {"listed monitor out of a group", [&](config_changeset& cs) { cs.remove_object_by_id(C, m3, false); }},
      {"monitor deleted from its device", [&](config_changeset& cs) { cs.remove_object_by_id(D, m1, false); }},
      {"orphaned monitor deleted", [&](config_changeset& cs) { cs.remove_object_by_id(orphans(), m4, false); }},
      {"device out of a group", [&](config_changeset& cs) { cs.remove_object_by_id(C, D, false); }},
      {"device deleted", [&](config_changeset& cs) { cs.remove_object_by_id(C, D, true); }},
      {"subgroup removed", [&](config_changeset& cs) { cs.remove_object_by_id(A, B, false); }},
      {"group deleted with all below", [&](config_changeset& cs) { cs.remove_object_by_id(1, A, true); }},
      {"group removed, monitors kept", [&](config_changeset& cs) { cs.remove_object_by_id(1, C, false); }},
      {"SmartGroup removed", [&](config_changeset& cs) { cs.remove_object_by_id(1, S, false); }},
      {"member added", [&](config_changeset& cs) { cs.add_member(rec(A), rec(m2)); }},
      {"member dropped",
       [&](config_changeset& cs) {
         // This call is not given the change set, so the row must queue C itself. Otherwise the
         // commit would have no word of the change, the file would still name 100 in "depends",
         // and the restart would bring the member back.
         config_group_remove_member(rec(C), m1);
         cs.queue_for_save(rec(C));
       }},
      {"listed monitor taken out", [&](config_changeset& cs) { cs.remove_member(rec(C), rec(m3)); }},
      {"own monitor taken out", [&](config_changeset& cs) { cs.remove_member(rec(B), rec(m2)); }},
      {"subgroup taken out", [&](config_changeset& cs) { cs.remove_member_by_id(rec(A), B); }},
      {"device taken out", [&](config_changeset& cs) { cs.remove_member(rec(C), rec(D)); }},
      {"group cloned", [&](config_changeset& cs) { cs.clone_group(rec(A), false, 0, nullptr); }},
      {"group cloned into another", [&](config_changeset& cs) { cs.clone_group(rec(C), false, A, nullptr); }},
      {"device cloned", [&](config_changeset& cs) { cs.clone_group(rec(D), false, C, nullptr); }},
      {"monitor cloned beside", [&](config_changeset& cs) { cs.clone_monitor(rec(m2), nullptr, 0); }},
      {"monitor cloned into a group", [&](config_changeset& cs) { cs.clone_monitor(rec(m1), nullptr, C); }},
      {"group with a device listed nowhere else removed", [&](config_changeset& cs) { cs.remove_object_by_id(A, B, false); },
       "[20,21]"},
      {"group with a device listed nowhere else deleted", [&](config_changeset& cs) { cs.remove_object_by_id(A, B, true); },
       "[20]"},
      {"parent group of that group removed", [&](config_changeset& cs) { cs.remove_object_by_id(1, A, false); },
       "[20,21]"},
      {"device out of its only group", [&](config_changeset& cs) { cs.remove_object_by_id(B, F, false); }, "[20,21]"},
      {"device taken out of its only group", [&](config_changeset& cs) { cs.remove_member(rec(B), rec(F)); },
       "[20,21]"},
      {"device moved out of its only group", [&](config_changeset& cs) { cs.move_between_groups(rec(F), C, B); },
       "[20,21]"},
      {"device listed twice, both groups removed",
       [&](config_changeset& cs) {
         // D is listed by both C and A, so it still has a place after the first removal and loses
         // its last one with the second. F sits in B, below A. Neither removal asks for deletion,
         // so both devices must survive.
         cs.remove_object_by_id(1, C, false);
         cs.remove_object_by_id(1, A, false);
       },
       "[20,21]"},
      {"device listed twice, both groups deleted",
       [&](config_changeset& cs) {
         // The same two steps with deletion: D goes once its second group is gone, and F goes with
         // B below A, which leaves no device.
         cs.remove_object_by_id(1, C, true);
         cs.remove_object_by_id(1, A, true);
       },
       "[]"},
      {"moves, then removals",
       [&](config_changeset& cs) {
         // The order matters: both removals name C as the group, and C's stored record holds
         // neither m2 nor B until these moves.
         cs.move_to_group(rec(C), rec(m2));
         cs.move_between_groups(rec(B), C, A);
         cs.remove_object_by_id(C, m2, false);
         cs.remove_object_by_id(C, B, false);
       }},
  };
  for (const restart_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case committed, clones included, so that the rows do not depend on
    // each other.
    write_fixture();
    load();
    {
      config_changeset cs;
      c.edit(cs);
      // A failed commit ends the whole test, not just this case. The block closes the change set
      // before the pictures are taken.
      ASSERT_TRUE(cs.commit());
    }
    // The picture is plain text and holds no pointers to records, so it outlives the reset in the
    // second load.
    const std::map<int64_t, std::string> running = kx_test::hierarchy();
    // Comparing the two pictures cannot replace this check: a record lost from every container
    // both in memory and in the files would look the same in each.
    EXPECT_EQ(kx_test::unplaced(), "[]") << "in no container";
    // A device deleted by mistake would be missing from both pictures too, so these rows state the
    // outcome outright.
    if (c.devices) {
      EXPECT_EQ(kx_test::devices(), c.devices);
    }
    const std::map<int64_t, std::string> naming = kx_test::references();
    // Deleting m2, for example, must also take 101 out of the schedule, the profile, the report
    // and the template. If all four kept it, this would read "[101,101,101,101]".
    EXPECT_EQ(kx_test::dangling(), "[]") << "named, but gone: " << ::testing::PrintToString(naming);
    // Stands for the restart: it resets the store and reads back only what the commit left in the
    // files. It also replaces load_lines, so the last check sees this load's messages alone.
    load();
    kx_test::expect_same_hierarchy(running, kx_test::hierarchy());
    kx_test::expect_same_hierarchy(naming, kx_test::references());
    EXPECT_EQ(kx_test::unplaced(), "[]") << "in no container after the restart";
    // The link can ignore an id that names no record, so equal pictures may hide a stale id in a
    // file. The messages of the load are searched for that reason.
    EXPECT_EQ(load_lines.find("refers to missing"), std::string::npos) << load_lines;
  }
}

}  // namespace
