/*
 * Checks how device records read IPv4 addresses, answer property keys and decide whether they lie
 * in an address range. The parsing of dotted texts is tested alone first, since the range tests
 * use the same function to build their bounds. The other tests work on records made through the
 * fixture or the record factory and reach the device class with config_as_device, which answers
 * null for other containers. Range checks look at the main address first and then at the further
 * addresses.
 */
#include "config/device_obj.h"

#include <gtest/gtest.h>

#include <string>

#include "container_fixture.h"

namespace {

using namespace config_typeid;

class Devices : public kx_test::container_fixture {};

// Meant for literals in the tests. A text that is refused is recorded as a failure and gives 0.
uint32_t ip(const char* text) {
  uint32_t v = 0;
  EXPECT_TRUE(config_ipv4_host_order(text, v)) << text;
  return v;
}

}  // namespace

TEST(DeviceAddresses, DottedTextsOnly) {
  const struct {
    const char* text;
    bool valid;
    uint32_t value;
  } cases[] = {
      {"10.0.0.5", true, 0x0A000005u},          {"255.255.255.255", true, 0xFFFFFFFFu},
      {"0.0.0.0", true, 0},                     {" \t192.168.1.10 ", true, 0xC0A8010Au},
      {"010.000.000.001", true, 0x0A000001u},   {"", false, 0},
      {"server1", false, 0},                    {"10.1", false, 0},
      {"10.0.0", false, 0},                     {"10.0.0.256", false, 0},
      {"10.0.0.1.2", false, 0},                 {"1.2.3.4/24", false, 0},
      {"10.0.0.5:80", false, 0},                {"10..0.5", false, 0},
      {"0x0a.0.0.1", false, 0},                 {"1.2.3.0004", false, 0},
      {"-1.2.3.4", false, 0},                   {"1.2.3.4 x", false, 0},
  };
  for (const auto& c : cases) {
    // A start value that none of the valid cases produces, so a write on refusal would be seen.
    uint32_t v = 12345;
    EXPECT_EQ(config_ipv4_host_order(c.text, v), c.valid) << c.text;
    EXPECT_EQ(v, c.valid ? c.value : 12345u) << c.text;  // untouched when refused
  }
  uint32_t v = 0;
  EXPECT_FALSE(config_ipv4_host_order(nullptr, v));
}

TEST_F(Devices, FactoryMakesTheDeviceClass) {
  config_ref r(config_create_object(device, 5));
  kx8_device_obj* d = config_as_device(r.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type_id(), device);
  EXPECT_EQ(d->kind_code(), 9);
  EXPECT_EQ(d->icon_number(), 4);
  config_ref g(config_create_object(group, 6));
  EXPECT_EQ(config_as_device(g.get()), nullptr);
}

// A monitor's templates address their device with the keys the device itself answers.
TEST_F(Devices, PropertyKeys) {
  kx6_group_obj* top = add(group, 1);
  // Long enough that ".mon.parent." (12 characters), this name and "/x" make a key of 74
  // characters, well past the length of 55 tested at the end.
  const std::string long_name(60, 'a');
  kx6_group_obj* d = add(device, 2, top,
                         "<nv><ui><name>web01</name></ui></nv><props><ip>10.0.0.5</ip></props><" + long_name +
                             "><x>deep</x></" + long_name + ">");
  add_monitor(10, MONITOR_UP, d);
  add_monitor(11, MONITOR_UP, d);
  const struct {
    const char* key;
    const char* want;
  } cases[] = {
      {".device.nv/ui/name", "web01"},
      {"device.nv/ui/name", "web01"},
      {".DEVICE.props/ip", "10.0.0.5"},
      {"devicename", "web01"},
      {".devicename", "web01"},
      {"mon.parent.name", "web01"},
      {".mon.parent.name", "web01"},
      {".grp.name", "web01"},
      {".grp.NAME", "web01"},
      {".mon.parent.sortn", "9"},
      {".mon.parent.iconn", "4"},
      {".mon.parent.type", "Device"},
      {".mon.parent.parentid", "0"},  // linking and adoption leave a device's own parent alone
      {".mon.parent.iconhint", "6_9"},
      {".grp.iconhint", "6_9"},
      {".mon.parent.status.text", "up"},
      {".mon.parent.within.mon.10", "true"},
      {".mon.parent.within.mon.99", "false"},
      {".mon.parent.props/ip", "10.0.0.5"},
      {".device.nosuch", "<none>"},
      {"device.", "<none>"},
      {".mon.parent", "<none>"},
      {".mon.parentid", "<none>"},
      {"props/ip", "<none>"},  // neither a device key nor a container key
      {".grp.sortn", "9"},
  };
  for (const auto& c : cases) EXPECT_EQ(prop(d, c.key), c.want) << c.key;
  // Both prefixes must lead to the same aggregation. The two monitors added above are up, which
  // gives the totals of 2 in the text below.
  EXPECT_EQ(prop(d, ".mon.parent.status"), prop(d, ".grp.status"));
  EXPECT_EQ(prop(d, ".grp.status"), "severity: 6, m_total: 2, m_ok: 2, m_up: 2, m_online: 2");
  // A rewritten key beyond 55 characters is answered in full, never cut to a different key.
  const std::string long_key = ".mon.parent." + long_name + "/x";
  EXPECT_EQ(prop(d, long_key.c_str()), "deep");
}

TEST_F(Devices, AddressInRange) {
  const uint32_t low = ip("10.0.0.0"), high = ip("10.0.0.255");
  const struct {
    const char* body;
    bool in;
  } cases[] = {
      {"<props><ip>10.0.0.5</ip></props>", true},
      {"<props><ip>10.0.0.0</ip></props>", true},
      {"<props><ip>10.0.0.255</ip></props>", true},
      {"<props><ip>10.0.1.1</ip></props>", false},
      {"<props><ip>9.255.255.255</ip></props>", false},
      // Without "props/ip" the further addresses do not count.
      {"<addresses><ipv4>10.0.0.5</ipv4></addresses>", false},
      {"<props><ip>192.168.1.10</ip></props><addresses><ipv4>10.0.0.5</ipv4></addresses>", true},
      {"<props><ip>192.168.1.10</ip></props><addresses><IPv4>10.0.0.5</IPv4></addresses>", true},
      {"<props><ip>192.168.1.10</ip></props><addresses><ipv6>10.0.0.5</ipv6></addresses>", false},
      {"<props><ip>192.168.1.10</ip></props><addresses><ipv4>10.0.1.5</ipv4><ipv4>10.0.0.9</ipv4></addresses>",
       true},
      // Only the first "addresses" element is read.
      {"<props><ip>192.168.1.10</ip></props><addresses/><addresses><ipv4>10.0.0.5</ipv4></addresses>", false},
      {"<props><ip>192.168.1.10</ip></props><addresses><ipv4>10.0.0.x</ipv4></addresses>", false},
      // A main address that is a host name lies in no range; the further addresses still count.
      {"<props><ip>server1</ip></props>", false},
      {"<props><ip>server1</ip></props><addresses><ipv4>10.0.0.7</ipv4></addresses>", true},
      {"<props><ip></ip></props>", false},
  };
  int64_t id = 100;
  for (const auto& c : cases) {
    // Each case gets an id of its own, starting at 101, so no record takes the place of an earlier
    // one in the registry.
    kx6_group_obj* g = add(device, ++id, nullptr, c.body);
    auto* d = config_as_device(g);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->address_in_range(low, high), c.in) << c.body;
  }
}

// A text that is no address is not all bits set: it lies not even in a range that ends there.
TEST_F(Devices, NoAddressIsNotTheBroadcastAddress) {
  auto* d = config_as_device(add(device, 2, nullptr, "<props><ip>not an address</ip></props>"));
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->address_in_range(ip("255.255.255.0"), ip("255.255.255.255")));
  // Even the range that holds all 32-bit values is refused. "No address" must therefore stay a
  // separate result and cannot be coded as some number, such as 0 or 0xFFFFFFFF.
  EXPECT_FALSE(d->address_in_range(0, 0xFFFFFFFFu));
  auto* b = config_as_device(add(device, 3, nullptr, "<props><ip>255.255.255.255</ip></props>"));
  EXPECT_TRUE(b->address_in_range(ip("255.255.255.0"), ip("255.255.255.255")));
}
