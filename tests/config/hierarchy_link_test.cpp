// The start-up link of a stored hierarchy (orphans, devices in several groups, subnets, SmartGroups,
// loops), the membership sync, container cloning and the clean-up of stored id lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/change_set.h"
#include "config/group_obj.h"
#include "config/hierarchy_link.h"
#include "config/monitor_obj.h"
#include "config/record_factory.h"
#include "config/singletons.h"
#include "config/store_load.h"
#include "config/type_ids.h"
#include "store_test_support.h"
#include "harness/test_paths.h"

namespace {

using namespace config_typeid;

std::vector<int64_t> child_ids(const config_obj_collection& c) {
  std::vector<int64_t> out;
  for (const config_obj_collection::entry& e : c.entries()) out.push_back(e.id);
  return out;
}

kx6_group_obj* container_of(int64_t id) {
  config_ref r = cfg_containers().find(id);
  return config_as_group(r.get());  // the registry keeps it alive
}

int64_t monitor_parent(int64_t id) {
  config_ref r = cfg_monitors().find(id);
  auto* m = dynamic_cast<kx6_monitor_obj*>(r.get());
  return m ? m->parentid : -1;
}

std::vector<std::string> keys(const config_unparented_set& set) {
  std::vector<std::string> out;
  for (const auto& [k, v] : set) {
    EXPECT_EQ(v, "false");
    out.push_back(k);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class LinkFixture : public kx_test::store_fixture {
 protected:
  void load() {
    std::filesystem::copy(kx_test::data_path("link_fixture/config"), native("config"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    MemQ q;
    config_load_store(&q, nullptr);
    orphans = cfg_orphaned_group_id();
    managed = cfg_singleton_get(managed_devices)->id();
    subnets = cfg_singleton_get(subnets_group)->id();
  }
  int64_t orphans = 0, managed = 0, subnets = 0;
};

TEST_F(LinkFixture, StoredIdsBecomeParentsChildrenAndDependencies) {
  load();
  ASSERT_EQ(cfg_root_group_id().load(), 1);
  kx6_group_obj* root = container_of(1);
  ASSERT_NE(root, nullptr);

  // The root is its own parent and holds the system groups; the SmartGroup, the system group and
  // "Servers" name it; the device and a monitor are listed in its "col".
  EXPECT_EQ(root->parent_id(), 1);
  EXPECT_EQ(child_ids(root->children()), (std::vector<int64_t>{20, orphans, managed, subnets, 11, 2, 7, 100}));
  for (int64_t id : {orphans, managed, subnets}) EXPECT_EQ(container_of(id)->parent_id(), 1) << id;

  // Orphans: monitors without a usable parent id, with a missing one or below a SmartGroup, then
  // the containers without a parent, below themselves, below a missing parent or a SmartGroup, and
  // the half of a loop that came second.
  EXPECT_EQ(child_ids(container_of(orphans)->children()),
            (std::vector<int64_t>{103, 104, 105, 106, 107, 10, 4, 5, 6, 9}));
  for (int64_t id : {10, 4, 5, 6, 9}) EXPECT_EQ(container_of(id)->parent_id(), orphans) << id;
  for (int64_t id : {103, 104, 105, 106, 107}) EXPECT_EQ(monitor_parent(id), orphans) << id;
  EXPECT_EQ(keys(config_unparented_monitors()), (std::vector<std::string>{"103", "104", "105"}));
  EXPECT_EQ(keys(config_unparented_containers()), (std::vector<std::string>{"4"}));

  // A loop of two groups: the first keeps the second as parent, the second is cut loose.
  EXPECT_EQ(container_of(8)->parent_id(), 9);
  EXPECT_EQ(child_ids(container_of(9)->children()), (std::vector<int64_t>{8}));

  // "Servers": its monitor by parentid, then its subgroup, then what its "col" adds (the device
  // and a monitor of the device); its one dependency once, missing and bad ids ignored.
  kx6_group_obj* servers = container_of(2);
  EXPECT_EQ(servers->parent_id(), 1);
  EXPECT_EQ(child_ids(servers->children()), (std::vector<int64_t>{100, 3, 7, 102}));
  EXPECT_EQ(child_ids(servers->dependencies()), (std::vector<int64_t>{101}));
  EXPECT_EQ(container_of(3)->parent_id(), 2);
  EXPECT_EQ(child_ids(container_of(3)->children()), (std::vector<int64_t>{101}));
  EXPECT_EQ(child_ids(container_of(3)->dependencies()), (std::vector<int64_t>{102}));

  // The device is a child of both containers listing it and keeps no parent of its own; its own
  // "col" adds nothing. The group whose parent it is lies below it, so that group's "col" entry
  // for the device is refused (it would close a loop of references).
  kx6_group_obj* device = container_of(7);
  EXPECT_EQ(device->parent_id(), 0);
  EXPECT_EQ(child_ids(device->children()), (std::vector<int64_t>{102, 14}));
  EXPECT_EQ(monitor_parent(102), 7);
  EXPECT_EQ(container_of(14)->parent_id(), 7);
  EXPECT_TRUE(container_of(14)->children().entries().empty());
  EXPECT_EQ(container_of(13)->parent_id(), 0);  // a device no container lists stays unplaced

  // Subnets go below the subnets group whatever their file says; the SmartGroup takes nothing.
  EXPECT_EQ(child_ids(container_of(subnets)->children()), (std::vector<int64_t>{12}));
  EXPECT_EQ(container_of(12)->parent_id(), subnets);
  EXPECT_TRUE(container_of(20)->children().entries().empty());
  EXPECT_EQ(container_of(20)->parent_id(), 1);
  EXPECT_EQ(container_of(11)->parent_id(), 1);

  // Saved images carry the live links.
  xml_ptr image = servers->copy_for_save();
  EXPECT_EQ(std::string(xml_get_text(image.get(), "parentid", "")), "1");
  EXPECT_EQ(std::string(xml_get_text(image.get(), "depends/u0", "")), "101");
  EXPECT_EQ(std::string(xml_get_text(image.get(), "col/u3", "")), "102");
}

TEST_F(LinkFixture, SyncMembersChangesOnlyWhatDiffers) {
  load();
  kx6_group_obj* servers = container_of(2);

  {
    config_changeset cs;
    kx6_group_obj::sync_members(servers, {101}, {100, 3, 7, 102}, cs);
    EXPECT_EQ(cs.save_count(), 0u);
    EXPECT_EQ(child_ids(servers->children()), (std::vector<int64_t>{100, 3, 7, 102}));
    EXPECT_EQ(child_ids(servers->dependencies()), (std::vector<int64_t>{101}));
  }
  {
    // A dependency swapped, a monitor and the device dropped, a monitor of the orphans taken in.
    config_changeset cs;
    kx6_group_obj::sync_members(servers, {107}, {100, 3, 103}, cs);
    EXPECT_EQ(child_ids(servers->dependencies()), (std::vector<int64_t>{107}));
    const std::vector<int64_t> children = child_ids(servers->children());
    EXPECT_EQ(children, (std::vector<int64_t>{100, 3, 103}));
    EXPECT_TRUE(cs.queued(2));
    EXPECT_TRUE(cs.queued(103));
    EXPECT_FALSE(container_of(orphans)->children().contains(103));
  }
  {
    // Dropping the last dependency alone is still saved.
    config_changeset cs;
    kx6_group_obj::sync_members(servers, {}, {100, 3, 103}, cs);
    EXPECT_TRUE(servers->dependencies().entries().empty());
    EXPECT_TRUE(cs.queued(2));
    EXPECT_EQ(cs.save_count(), 1u);
  }
}

TEST_F(LinkFixture, CloneCopiesTheRecordWithoutLinks) {
  load();
  const int64_t id = kx6_group_obj::clone_record(container_of(2), false);
  ASSERT_NE(id, 0);
  kx6_group_obj* clone = container_of(id);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->type_id(), config_typeid::group);
  EXPECT_EQ(std::string(xml_get_text(clone->tree(), "nv/ui/name", "")), "Servers [cloned]");
  EXPECT_TRUE(clone->children().entries().empty());
  EXPECT_TRUE(clone->dependencies().entries().empty());
  EXPECT_EQ(clone->parent_id(), 0);
  xml_ptr stored = read_record("config/groups/" + std::to_string(id) + ".x");
  ASSERT_TRUE(stored);
  EXPECT_EQ(xml_find_child(stored.get(), "col")->count, 0u);
  EXPECT_NE(xml_find_child(stored.get(), "tags"), nullptr);

  // An empty name gives the marker alone.
  xml_set_value_at_path(container_of(4)->tree(), "nv/ui/name", "");
  const int64_t second = kx6_group_obj::clone_record(container_of(4), true);
  ASSERT_NE(second, 0);
  EXPECT_EQ(std::string(xml_get_text(container_of(second)->tree(), "nv/ui/name", "")), "[cloned]");
}

TEST(ScanDepends, RepeatedIdsGoFirstOneStays) {
  xml_ptr tree(xml_parse(
      "<group><col><u0>5</u0><u1>7</u1><u2>5</u2><inner><u0>7</u0></inner><u3>007</u3></col>"
      "<depends><u0>9</u0><u1>9</u1><u2>-1</u2><u3>-1</u3></depends><col><u0>5</u0><u1>5</u1></col></group>"));
  ASSERT_TRUE(tree);
  config_tree_scan_depends(tree.get());
  EXPECT_EQ(xml_to_string(tree.get(), "group", false, -1),
            "<group><col><u0>5</u0><u1>7</u1><inner><u0>7</u0></inner></col>"
            "<depends><u0>9</u0><u2>-1</u2></depends><col><u0>5</u0><u1>5</u1></col></group>");
  config_tree_scan_depends(nullptr);
}

}  // namespace
