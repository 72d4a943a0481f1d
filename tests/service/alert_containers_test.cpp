// The containers whose alerts a failing test reaches, against each container's own downward walk
// (covers): nested groups, a monitor, a group and a device linked into other groups, the managed
// devices, a subnet that does not hold the device, and an unrelated branch.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "config/container_fixture.h"
#include "config/subnet_obj.h"
#include "config/type_ids.h"
#include "service/alert_containers.h"

namespace {

using namespace config_typeid;

class AlertContainers : public kx_test::container_fixture {};

TEST_F(AlertContainers, TheContainersThatHoldTheMonitorOrItsDeviceHoweverDeepWithTheirAncestors) {
  kx6_group_obj* root = add(root_group, 1);
  cfg_root_group_id() = 1;
  kx6_group_obj* a = add(group, 2, root);
  kx6_group_obj* b = add(group, 3, a);
  kx6_group_obj* d = add(device, 4, b);
  kx6_monitor_obj* m = add_monitor(10, MONITOR_DOWN, d);
  add(group, 5, root)->adopt(m);  // the monitor linked
  add(group, 6, root)->adopt(b);  // a group linked: its parent is now 6
  kx6_group_obj* f = add(group, 7, root);
  add(group, 8, f)->adopt(d);  // the device linked, one level down
  add(managed_devices, 9, root);
  add(subnet, 11, root, "<start>10.9.0.0</start><end>10.9.0.255</end>");
  kx6_group_obj* h = add(group, 12, root);
  kx6_group_obj* d2 = add(device, 13, h);
  kx6_monitor_obj* m2 = add_monitor(14, MONITOR_DOWN, d2);

  // What each container's own walk says, and the ancestors of those that count.
  auto reference = [&](kx6_monitor_obj* monitor, config_obj* parent) {
    std::set<int64_t> counting, expected{parent->id()};
    for (config_obj* c : cfg_containers().get_all()) {
      if (c->type_id() == device) continue;
      const bool counts = c->type_id() == subnet ? static_cast<kx8_subnet_obj*>(c)->holds(parent)
                                                 : c->covers(monitor, 1, true) || c->covers(parent, 1, true);
      if (!counts) continue;
      counting.insert(c->id());
      for (kx6_group_obj* g = config_as_group(c); g && expected.insert(g->id()).second;)
        g = config_as_group(cfg_containers().peek(g->parent_id()));
    }
    return std::make_pair(counting, expected);
  };
  auto found = [](int64_t id) {
    std::set<int64_t> out;
    for (config_obj* c : config_containers_ancestry(id)) out.insert(c->id());
    return out;
  };

  const auto [counting, expected] = reference(m, d);
  EXPECT_EQ(counting, (std::set<int64_t>{1, 2, 3, 5, 6, 7, 8, 9}));
  EXPECT_EQ(found(10), expected);
  const auto [counting2, expected2] = reference(m2, d2);
  EXPECT_EQ(counting2, (std::set<int64_t>{1, 9, 12}));
  EXPECT_EQ(found(14), expected2);
}

}  // namespace
