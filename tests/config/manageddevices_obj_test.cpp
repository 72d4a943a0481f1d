#include "config/manageddevices_obj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_fixture.h"

namespace {

using namespace config_typeid;
using ids = std::vector<int64_t>;

class ManagedDevices : public kx_test::container_fixture {
 protected:
  void SetUp() override {
    root = add(root_group, 1);
    cfg_root_group_id() = 1;
    root->set_parent_id(1);
    all = add(managed_devices, 2, root);
    ASSERT_NE(dynamic_cast<kx8_managed_devices_obj*>(all), nullptr);
  }
  kx6_group_obj* root = nullptr;
  kx6_group_obj* all = nullptr;
};

}  // namespace

TEST_F(ManagedDevices, EmptyWithoutDevices) {
  EXPECT_EQ(prop(all, ".grp.name"), "All Managed Devices");
  kx6_group_obj* g = add(group, 3, root);
  kx6_monitor_obj* m = add_monitor(10, MONITOR_UP, g);
  EXPECT_TRUE(all->list_effective_children(0).empty());
  config_obj_table t;
  all->table_child_containers(t, true);
  EXPECT_EQ(t.count(), 0u);
  EXPECT_FALSE(all->covers(m, 0, true));
  EXPECT_FALSE(all->covers(g, 1, true));
  EXPECT_EQ(kx6_group_obj::group_status(all, nullptr, true), 8);
}

TEST_F(ManagedDevices, HoldsEveryDevice) {
  kx6_group_obj* g = add(group, 3, root);
  kx6_group_obj* smart = add(smart_group, 4, root);
  kx6_group_obj* d1 = add(device, 5, g);
  add_monitor(10, MONITOR_UP, d1);
  add_monitor(11, MONITOR_WARN, g);
  add_monitor(12, MONITOR_UP);  // in no container

  EXPECT_EQ(ids_of(all->list_effective_children(0)), (ids{5}));
  EXPECT_TRUE(all->list_effective_children(1).empty());
  // A device added to the store is a member at once, wherever it lies.
  kx6_group_obj* d2 = add(device, 6);
  add_monitor(13, MONITOR_DOWN, d2);
  EXPECT_EQ(ids_of(all->list_effective_children(0)), (ids{5, 6}));

  for (int mode : {0, 1, 2}) {
    EXPECT_TRUE(all->covers(d1, mode, false));
    EXPECT_TRUE(all->covers(d2, mode, true));
    EXPECT_FALSE(all->covers(g, mode, true));      // holds a device, still not covered
    EXPECT_FALSE(all->covers(smart, mode, true));
    EXPECT_FALSE(all->covers(cfg_monitors().find(10).get(), mode, true));
  }
  EXPECT_FALSE(all->covers(nullptr, 0, true));
  EXPECT_EQ(prop(all, std::string(".grp.within.grp.5").c_str()), "true");

  config_obj_table containers;
  all->table_child_containers(containers, false);
  EXPECT_EQ(sorted_ids(containers), (ids{5, 6}));
  all->table_child_containers(containers, false);
  EXPECT_EQ(containers.count(), 2u);
  config_obj_table none, monitors;
  all->table_child_monitors(none, false);
  EXPECT_EQ(none.count(), 0u);
  all->table_child_monitors(monitors, true);
  EXPECT_EQ(sorted_ids(monitors), (ids{10, 11, 12, 13}));

  config_id_set child_set, dependency_set{99};
  EXPECT_TRUE(all->collect_monitor_ids(child_set, dependency_set));
  EXPECT_TRUE(child_set.empty());
  EXPECT_TRUE(all->collect_container_ids(child_set, dependency_set));
  EXPECT_EQ(sorted(child_set), (ids{5, 6}));
  EXPECT_EQ(sorted(dependency_set), (ids{99}));

  // The status is the worst of the devices' statuses.
  EXPECT_EQ(kx6_group_obj::group_status(all, nullptr, false), 1);
  EXPECT_EQ(prop(all, ".grp.iconhint"), "1_2");
  EXPECT_EQ(prop(all, ".grp.status.text"), "down");
}
