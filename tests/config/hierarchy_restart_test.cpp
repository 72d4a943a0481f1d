// Every change-set operation, once committed, leaves the running hierarchy as the next start builds
// it from the files: the same containers and monitors, each container with the same children and
// members, each monitor and container with the same parent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/change_set.h"
#include "config/group_obj.h"
#include "config/monitor_obj.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "store_test_support.h"

namespace {

using namespace config_typeid;

std::string ids_text(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return "[" + out + "]";
}

std::string ids_text(const config_obj_collection& c) {
  std::vector<int64_t> ids;
  for (const config_obj_collection::entry& e : c.entries()) ids.push_back(e.id);
  return ids_text(ids);
}

// One line per container and monitor, by id. A device's own parent id is left out: the start-up
// link places devices by the containers that list them, never by that id.
std::map<int64_t, std::string> hierarchy() {
  std::map<int64_t, std::string> out;
  for (config_obj* r : cfg_containers().get_all()) {
    kx6_group_obj* g = config_as_group(r);
    if (!g) continue;
    std::string line = "type " + std::to_string(r->type_id());
    if (r->type_id() != device) line += " parent " + std::to_string(g->parent_id());
    line += " children " + ids_text(g->children()) + " members " + ids_text(g->dependencies());
    out[r->id()] = line;
  }
  for (config_obj* r : cfg_monitors().get_all())
    if (auto* m = dynamic_cast<kx6_monitor_obj*>(r)) out[r->id()] = "monitor parent " + std::to_string(m->parentid);
  return out;
}

// Root 1 > groups A 10 > B 11, C 12, SmartGroup S 30; group E 13 names no parent (orphaned).
// Device D 20 is listed by A and C and holds m1 100 and m3 102; B holds m2 101; C holds m5 104,
// lists m3 as a child too and has m1 as a member; m4 103 names no parent (orphaned).
const char* const fixture_files[][2] = {
    {"groups/1.x", "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>My Network</name></ui></nv></group>"},
    {"groups/10.x",
     "<group><id>10</id><typeid>3899997</typeid><nv><ui><name>A</name></ui></nv><parentid>1</parentid>"
     "<col><u0>20</u0></col></group>"},
    {"groups/11.x",
     "<group><id>11</id><typeid>3899997</typeid><nv><ui><name>B</name></ui></nv><parentid>10</parentid></group>"},
    {"groups/12.x",
     "<group><id>12</id><typeid>3899997</typeid><nv><ui><name>C</name></ui></nv><parentid>1</parentid>"
     "<col><u0>20</u0><u1>102</u1></col><depends><u0>100</u0></depends></group>"},
    {"groups/13.x",
     "<group><id>13</id><typeid>3899997</typeid><nv><ui><name>E</name></ui></nv><parentid>0</parentid></group>"},
    {"groups/20.x",
     "<group><id>20</id><typeid>3899973</typeid><nv><ui><name>D</name></ui></nv><parentid>10</parentid></group>"},
    {"filters/30.x",
     "<filter><id>30</id><typeid>3899979</typeid><parentid>1</parentid><nv><ui><name>S</name></ui></nv></filter>"},
};

struct monitor_file {
  int64_t id;
  int64_t parent;
};
constexpr monitor_file fixture_monitors[] = {{100, 20}, {101, 11}, {102, 20}, {103, 0}, {104, 12}};

class HierarchyRestart : public kx_test::store_fixture {
 protected:
  void load() {
    config_store_reset_for_tests();
    MemQ q;
    config_load_store(&q, nullptr);
  }
  void write_fixture() {
    for (const auto& f : fixture_files) write_file(std::string("config/") + f[0], f[1]);
    for (const monitor_file& m : fixture_monitors)
      write_file("config/monitors/" + std::to_string(m.id) + ".x",
                 "<monitor><id>" + std::to_string(m.id) + "</id><typeid>5</typeid>" + kx_test::monitor_fields +
                     "<parentid>" + std::to_string(m.parent) + "</parentid></monitor>");
  }
};

config_obj* rec(int64_t id) {
  config_ref r = cfg_containers().find(id);
  if (!r) r = cfg_monitors().find(id);
  return r.get();  // the registry keeps it alive
}

struct restart_case {
  const char* name;
  std::function<void(config_changeset&)> edit;
};

TEST_F(HierarchyRestart, WhatACommittedEditLeavesInMemoryIsWhatTheNextStartReads) {
  constexpr int64_t A = 10, B = 11, C = 12, E = 13, D = 20, S = 30, m1 = 100, m2 = 101, m3 = 102, m4 = 103,
                    m5 = 104;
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
      {"moves, then removals",
       [&](config_changeset& cs) {
         cs.move_to_group(rec(C), rec(m2));
         cs.move_between_groups(rec(B), C, A);
         cs.remove_object_by_id(C, m2, false);
         cs.remove_object_by_id(C, B, false);
       }},
  };
  for (const restart_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(native("config"));
    write_fixture();
    load();
    {
      config_changeset cs;
      c.edit(cs);
      ASSERT_TRUE(cs.commit());
    }
    const std::map<int64_t, std::string> running = hierarchy();
    load();
    const std::map<int64_t, std::string> restarted = hierarchy();
    for (const auto& [id, line] : running) {
      auto it = restarted.find(id);
      EXPECT_EQ(line, it == restarted.end() ? "(gone)" : it->second) << "record " << id;
    }
    for (const auto& [id, line] : restarted)
      if (!running.count(id)) ADD_FAILURE() << "record " << id << " came back: " << line;
  }
}

}  // namespace
