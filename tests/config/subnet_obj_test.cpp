#include "config/subnet_obj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/device_obj.h"
#include "container_fixture.h"

namespace {

using namespace config_typeid;
using ids = std::vector<int64_t>;

std::string range(const char* start, const char* end) {
  std::string s;
  if (start) s += std::string("<start>") + start + "</start>";
  if (end) s += std::string("<end>") + end + "</end>";
  return s;
}

std::string at(const char* address) { return std::string("<props><ip>") + address + "</ip></props>"; }

class Subnets : public kx_test::container_fixture {
 protected:
  // The subnets group with subnet 50 (10.0.0.0 to 10.0.0.255), and devices:
  // 2 at 10.0.0.255 (in), 3 at 10.0.1.1 (out), 4 at 192.168.1.10 with an ipv4 address 10.0.0.5 (in),
  // 5 without "props/ip" but with that ipv4 address (out), a group 6 "at" 10.0.0.3 (out: no device).
  // Monitors 20, 21 on device 2, 22 on device 4, 23 on device 3.
  void SetUp() override {
    top = add(subnets_group, 1);
    net = config_as_subnet(add(subnet, 50, top, range("10.0.0.0", "10.0.0.255")));
    ASSERT_NE(net, nullptr);
    owner = add(group, 7);
    kx6_group_obj* d2 = add(device, 2, owner, at("10.0.0.255"));
    kx6_group_obj* d3 = add(device, 3, owner, at("10.0.1.1"));
    kx6_group_obj* d4 = add(device, 4, owner, at("192.168.1.10") + "<addresses><ipv4>10.0.0.5</ipv4></addresses>");
    add(device, 5, owner, "<addresses><ipv4>10.0.0.5</ipv4></addresses>");
    add(group, 6, owner, at("10.0.0.3"));
    add_monitor(20, MONITOR_UP, d2);
    add_monitor(21, MONITOR_WARN, d2);
    add_monitor(22, MONITOR_UP, d4);
    add_monitor(23, MONITOR_LOST, d3);
  }

  kx6_group_obj* top = nullptr;
  kx8_subnet_obj* net = nullptr;
  kx6_group_obj* owner = nullptr;
};

}  // namespace

TEST_F(Subnets, MembersAreTheDevicesInTheRange) {
  EXPECT_EQ(ids_of(net->member_devices()), (ids{2, 4}));
  EXPECT_EQ(ids_of(net->list_effective_children(0)), (ids{2, 4}));
  EXPECT_TRUE(net->list_effective_children(1).empty());
  EXPECT_TRUE(net->holds(cfg_containers().find(2).get()));
  EXPECT_FALSE(net->holds(cfg_containers().find(3).get()));
  EXPECT_FALSE(net->holds(cfg_containers().find(6).get()));
  EXPECT_FALSE(net->holds(nullptr));
  uint32_t low = 0, high = 0;
  ASSERT_TRUE(net->address_range(low, high));
  EXPECT_EQ(low, 0x0A000000u);
  EXPECT_EQ(high, 0x0A0000FFu);

  // Nothing is cached: an address change moves the device at once.
  xml_set_value_at_path(cfg_containers().find(3)->tree(), "props/ip", "10.0.0.1");
  xml_set_value_at_path(cfg_containers().find(2)->tree(), "props/ip", "10.0.2.1");
  EXPECT_EQ(ids_of(net->member_devices()), (ids{3, 4}));
}

TEST_F(Subnets, CoversNothing) {
  for (int64_t id : {2, 4})
    for (int mode : {0, 1, 2})
      for (bool recurse : {false, true}) EXPECT_FALSE(net->covers(cfg_containers().find(id).get(), mode, recurse));
  EXPECT_FALSE(net->covers(cfg_monitors().find(20).get(), 0, true));
  // Nor is anything covered through it from above.
  EXPECT_TRUE(top->covers(net, 1, true));
  EXPECT_FALSE(top->covers(cfg_containers().find(2).get(), 1, true));
}

TEST_F(Subnets, TablesAndIdSets) {
  config_obj_table containers;
  net->table_child_containers(containers, false);
  EXPECT_EQ(sorted_ids(containers), (ids{2, 4}));
  net->table_child_containers(containers, true);  // present ids are not added twice
  EXPECT_EQ(containers.count(), 2u);

  config_obj_table none;
  net->table_child_monitors(none, false);
  EXPECT_EQ(none.count(), 0u);
  config_obj_table monitors;
  net->table_child_monitors(monitors, true);
  EXPECT_EQ(sorted_ids(monitors), (ids{20, 21, 22}));

  config_id_set child_set, dependency_set{99};
  EXPECT_TRUE(net->collect_container_ids(child_set, dependency_set));
  EXPECT_EQ(sorted(child_set), (ids{2, 4}));
  EXPECT_EQ(sorted(dependency_set), (ids{99}));

  const struct {
    bool recurse, monitors, containers;
    ids want;
  } cases[] = {
      {false, true, true, {2, 4}},
      {true, true, true, {2, 4, 20, 21, 22}},
      {true, true, false, {2, 4, 20, 21, 22}},  // the member devices come with the monitors
      {false, true, false, {2, 4}},
      {true, false, true, {2, 4}},
      {true, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.recurse << c.monitors << c.containers);
    config_obj_collection found;
    EXPECT_TRUE(net->collect_children(&found, c.recurse, c.monitors, c.containers));
    ids got = ids_of(found.get_all());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
    config_obj_table table;
    net->collect_children_table(table, c.recurse, c.monitors, c.containers);
    // The table form adds the devices only when containers are asked for.
    ids want_table;
    if (c.containers) want_table = {2, 4};
    if (c.recurse && c.monitors)
      for (int64_t id : {20, 21, 22}) want_table.push_back(id);
    std::sort(want_table.begin(), want_table.end());
    EXPECT_EQ(sorted_ids(table), want_table);
  }
  EXPECT_FALSE(net->collect_children(nullptr, true, true, true));
}

// The subnets group lists its subnets and, through them, the member devices and their monitors.
TEST_F(Subnets, WalksFromAboveReachTheMembers) {
  ids got = ids_of(top->list_children(true));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (ids{2, 4, 20, 21, 22, 50}));
  EXPECT_EQ(ids_of(top->list_child_containers(false)), (ids{50}));
  EXPECT_EQ(kx6_group_obj::group_status(net, nullptr, true), 2);  // warn on device 2
  EXPECT_EQ(kx6_group_obj::group_status(top, nullptr, true), 2);
  EXPECT_EQ(prop(net, ".grp.status.text"), "warn");
  EXPECT_EQ(prop(net, ".grp.iconhint"), "2_5");
}

TEST_F(Subnets, WithoutAUsableRangeThereAreNoMembers) {
  const struct {
    int64_t id;
    std::string body;
  } cases[] = {
      {60, range("10.0.0.0", nullptr)},
      {61, range(nullptr, "10.0.0.255")},
      {62, range("10.0.0.0", "ten")},
      {63, range("", "10.0.0.255")},
      {64, range("10.0.0.255", "10.0.0.0")},  // start after end: an empty range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto* s = config_as_subnet(add(subnet, c.id, top, c.body));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->member_devices().empty());
    EXPECT_TRUE(s->list_effective_children(0).empty());
    config_id_set child_set, dependency_set;
    EXPECT_TRUE(s->collect_container_ids(child_set, dependency_set));
    EXPECT_TRUE(child_set.empty());
    EXPECT_EQ(kx6_group_obj::group_status(s, nullptr, true), 8);
  }
}

// A device whose main address is no address is not taken by a range that ends at all bits set.
TEST_F(Subnets, NoAddressIsNotTheBroadcastAddress) {
  auto* s = config_as_subnet(add(subnet, 60, top, range("255.255.255.0", "255.255.255.255")));
  add(device, 8, owner, at("printer.local"));
  add(device, 9, owner, at("255.255.255.254"));
  EXPECT_EQ(ids_of(s->member_devices()), (ids{9}));
  auto* broken = config_as_subnet(add(subnet, 61, top, range("bogus", "255.255.255.255")));
  EXPECT_TRUE(broken->member_devices().empty());
}

TEST_F(Subnets, PropertyKeys) {
  EXPECT_EQ(prop(net, ".subnet.start"), "10.0.0.0");
  EXPECT_EQ(prop(net, ".SUBNET.end"), "10.0.0.255");
  EXPECT_EQ(prop(net, ".subnet.nosuch"), "<none>");
  EXPECT_EQ(prop(net, ".grp.sortn"), "5");
  EXPECT_EQ(prop(net, ".grp.type"), "Subnet");
  EXPECT_EQ(prop(net, "start"), "<none>");
}

// A subnet lists its children through its own walk, the devices in its range, as a plain group
// and a device list their own.
TEST_F(Subnets, ChildListingsFollowEachKindsWalk) {
  EXPECT_EQ(ids_of(net->list_children(false)), (ids{2, 4}));
  EXPECT_EQ(ids_of(owner->list_children(false)), (ids{2, 3, 4, 5, 6}));
  EXPECT_EQ(ids_of(config_as_group(cfg_containers().find(2).get())->list_children(false)), (ids{20, 21}));
}
