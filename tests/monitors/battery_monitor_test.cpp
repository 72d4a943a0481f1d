// The battery monitor against snmpsim UPS devices (UPS-MIB, APC, XUPS), over SNMPv1 and v2c.
#include <gtest/gtest.h>

#include "monitors/battery_monitor.h"
#include "probe_test_util.h"
#include "sensor_test_support.h"

namespace {

using kx_probe_test::entries;
using kx_sensor_test::candidates;
using kx_sensor_test::first;
using kx_sensor_test::instances;
using kx_sensor_test::k_versions;
using kx_sensor_test::weights;

const kx_resource_test::device_map& ups_devices() {
  static const kx_resource_test::device_map d = {
      // A UPS-MIB device counting hundredths of a percent, as Powerware devices do.
      {"powerware",
       {{"1.3.6.1.2.1.33.1.1.1.0", 4, "Eaton"},
        {"1.3.6.1.2.1.33.1.1.2.0", 4, "POWERWARE 9355"},
        {"1.3.6.1.2.1.33.1.2.1.0", 2, "2"},
        {"1.3.6.1.2.1.33.1.2.4.0", 2, "9500"},
        {"1.3.6.1.2.1.33.1.2.7.0", 2, "25"}}},
      {"ups101",
       {{"1.3.6.1.2.1.33.1.1.2.0", 4, "Smart-UPS"},
        {"1.3.6.1.2.1.33.1.2.1.0", 2, "3"},
        {"1.3.6.1.2.1.33.1.2.4.0", 2, "101"}}},
      {"nomodel", {{"1.3.6.1.2.1.33.1.2.1.0", 2, "2"}, {"1.3.6.1.2.1.33.1.2.4.0", 2, "70"}}},
      {"apc",
       {{"1.3.6.1.4.1.318.1.1.1.1.1.1.0", 4, "Smart-UPS 1500"},
        {"1.3.6.1.4.1.318.1.1.1.2.1.1.0", 2, "4"},
        {"1.3.6.1.4.1.318.1.1.1.2.2.1.0", 66, "80"}}},
      {"xups",
       {{"1.3.6.1.4.1.534.1.1.2.0", 4, "PW9130"},
        {"1.3.6.1.4.1.534.1.2.4.0", 2, "60"},
        {"1.3.6.1.4.1.534.1.2.5.0", 2, "3"}}},
  };
  return d;
}

class BatterySnmpsim : public kx_sensor_test::sensor_fixture {
 protected:
  void SetUp() override {
    sensor_fixture::SetUp();
    serve(ups_devices());
  }
  monitor_result_buffer probe(xml_ptr s) { return kx_sensor_test::run_probe(mon_battery_probe, std::move(s)); }
};

TEST_F(BatterySnmpsim, ProbeReportsChargeAndStatus) {
  struct row {
    const char* community;
    const char* tactic;
    const char* handle;
    const char* minimum;
    const char* want;
  };
  const row rows[] = {
      {"powerware", "snmp_ups", ".0", "96", "{0,0} {1,119} {2,t} {26,2} {25,95}"},
      {"powerware", "snmp_ups", ".0", "95", "{0,1} {2,t} {26,2} {25,95}"},
      {"ups101", "snmp_ups", ".0", "10", "{0,0} {1,109} {26,3}"},
      // APC's status 4 has no counterpart: unknown.
      {"apc", "SNMP_APC", ".0", "50", "{0,1} {2,t} {26,1} {25,80}"},
      {"xups", "snmp_xups", ".0", "60.0", "{0,1} {2,t} {26,2} {25,60}"},
      {"xups", "snmp_xups", ".0", "60.5", "{0,0} {1,119} {2,t} {26,2} {25,60}"},
      // A handle of a row that is not there, or of no row at all.
      {"xups", "snmp_xups", ".1", "10", "{0,0} {1,183}"},
      {"xups", "snmp_xups", nullptr, "10", "{0,0} {1,183}"},
      {"apc", "snmp_ups", ".0", "10", "{0,0} {1,118}"},
      {"apc", "snmp_apc", ".0", nullptr, "{0,0} {1,101}"},
      {"apc", nullptr, ".0", "10", "{0,0} {1,101}"},
      {"apc", "snmp_mge", ".0", "10", "{0,0} {1,101}"},
      {"nothing", "snmp_apc", ".0", "10", "{0,0} {1,138}"},
  };
  for (const std::string& version : k_versions)
    for (const row& c : rows) {
      xml_ptr s = device(c.community, version);
      if (c.tactic) xml_set_value_at_path(s.get(), "nv/tactic", c.tactic);
      if (c.handle) xml_set_value_at_path(s.get(), "nv/instance/handle", c.handle);
      if (c.minimum) xml_set_value_at_path(s.get(), "nv/thold/avgmin", c.minimum);
      EXPECT_EQ(entries(probe(std::move(s))), c.want) << c.community << " " << (c.tactic ? c.tactic : "-") << " v"
                                                       << version;
    }
  // A refused version text is a failure whose code is 0.
  EXPECT_EQ(entries(probe(device("apc", "2c", {{"nv/tactic", "snmp_apc"}, {"nv/thold/avgmin", "1"}}))),
            "{0,0} {1,0}");
}

TEST_F(BatterySnmpsim, ListerShowsModelCapacityAndStatus) {
  struct row {
    const char* community;
    const char* tactic;
    int weight;
    const char* want;
  };
  const row rows[] = {
      {"powerware", "snmp_ups", 0, "u1*,.0,POWERWARE 9355,95,normal|"},
      {"apc", "snmp_apc", 1, "u1*,.0,Smart-UPS 1500,80,unknown|"},
      {"xups", "snmp_xups", 2, "u1*,.0,PW9130,60,floating|"},
      // An agent without a model object lists nothing, and still answered.
      {"nomodel", "snmp_ups", 0, ""},
  };
  for (const std::string& version : k_versions)
    for (const row& c : rows) {
      xml_ptr list = candidates({c.tactic}, ".0");
      mon_battery_enum_instances(device(c.community, version).get(), 5, list.get());
      EXPECT_EQ(weights(list.get()), std::string(c.tactic) + ":" + std::to_string(c.weight) + ":-|") << version;
      EXPECT_EQ(instances(first(list), {"capacity", "status"}), c.want) << c.community << " v" << version;
    }
}

TEST_F(BatterySnmpsim, ListerOrdersTheTacticsOfAnApcDevice) {
  for (const std::string& version : k_versions) {
    xml_ptr list = candidates({"snmp_xups", "snmp_ups", "snmp_apc", "snmp_mge"});
    mon_battery_enum_instances(device("apc", version).get(), 5, list.get());
    EXPECT_EQ(weights(list.get()), "snmp_apc:1:-|snmp_ups:10:118|snmp_xups:12:118|snmp_mge:13:|") << version;
  }
  // Every candidate does its own set-up: without an address each one fails with 101.
  xml_ptr list = candidates({"snmp_xups", "snmp_ups"});
  auto s = kx_probe_test::settings({{"nv/community", "apc"}});
  mon_battery_enum_instances(s.get(), 5, list.get());
  EXPECT_EQ(weights(list.get()), "snmp_ups:10:101|snmp_xups:12:101|");
}

TEST_F(BatterySnmpsim, ListInstancesEntryDefaultsToUpsMib) {
  xml_ptr out;
  mon_battery_list_instances(device("powerware", "1").get(), 5, out);
  ASSERT_TRUE(out);
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/tactic", ""), "snmp_ups");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/instances/u1/capacity", ""), "95");
}

}  // namespace

namespace {

class BatterySnmpsimV3 : public kx_sensor_test::sensor_v3_fixture {};

TEST_F(BatterySnmpsimV3, ProbeAndListerOverSnmpV3) {
  serve_v3(ups_devices());
  if (IsSkipped()) return;
  xml_ptr s = device_v3("powerware", {{"nv/tactic", "snmp_ups"}, {"nv/instance/handle", ".0"}, {"nv/thold/avgmin", "96"}});
  monitor_result_buffer r = kx_sensor_test::run_probe(mon_battery_probe, std::move(s));
  EXPECT_EQ(entries(r), "{0,0} {1,119} {2,t} {26,2} {25,95}");
  xml_ptr list = candidates({"snmp_xups", "snmp_apc"});
  mon_battery_enum_instances(device_v3("xups").get(), 5, list.get());
  EXPECT_EQ(weights(list.get()), "snmp_xups:2:-|snmp_apc:11:118|");
  EXPECT_EQ(instances(first(list), {"capacity", "status"}), "u1,.0,PW9130,60,floating|");
}

}  // namespace
