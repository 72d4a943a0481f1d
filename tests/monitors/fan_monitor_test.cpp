// The fan monitor against snmpsim devices of the four vendors, over SNMPv1 and v2c.
#include <gtest/gtest.h>

#include "monitors/fan_monitor.h"
#include "probe_test_util.h"
#include "sensor_test_support.h"

namespace {

using kx_probe_test::entries;
using kx_sensor_test::candidates;
using kx_sensor_test::first;
using kx_sensor_test::instances;
using kx_sensor_test::k_versions;
using kx_sensor_test::weights;

const kx_resource_test::device_map& fan_devices() {
  static const kx_resource_test::device_map d = {
      {"dell",
       {{"1.3.6.1.4.1.674.10892.1.700.12.1.8.1.1", 4, "CPU fan"},
        {"1.3.6.1.4.1.674.10892.1.700.12.1.8.1.2", 4, "Rear fan"},
        {"1.3.6.1.4.1.674.10892.1.700.12.1.5.1.1", 2, "3"},
        {"1.3.6.1.4.1.674.10892.1.700.12.1.5.1.2", 2, "4"},
        {"1.3.6.1.4.1.674.10892.1.700.12.1.4.1.1", 2, "4200"},
        {"1.3.6.1.4.1.674.10892.1.700.12.1.4.1.2", 2, "0"}}},
      {"hp",
       {{"1.3.6.1.4.1.232.6.2.6.7.1.3.1", 2, "13"},
        {"1.3.6.1.4.1.232.6.2.6.7.1.3.2", 2, "0"},
        {"1.3.6.1.4.1.232.6.2.6.7.1.3.3", 2, "14"},
        {"1.3.6.1.4.1.232.6.2.6.7.1.3.4", 2, "11"},
        {"1.3.6.1.4.1.232.6.2.6.7.1.6.1", 2, "2"},
        {"1.3.6.1.4.1.232.6.2.6.7.1.6.2", 2, "2"},
        {"1.3.6.1.4.1.232.6.2.6.7.1.6.3", 2, "2"},
        {"1.3.6.1.4.1.232.6.2.6.7.1.6.4", 2, "3"}}},
      {"ibm",
       {{"1.3.6.1.4.1.2.6.159.1.1.80.5.1.1.1", 4, "Fan A"},
        {"1.3.6.1.4.1.2.6.159.1.1.80.5.1.1.2", 4, "Fan B"},
        {"1.3.6.1.4.1.2.6.159.1.1.80.5.1.20.1", 4, "ok"},
        {"1.3.6.1.4.1.2.6.159.1.1.80.5.1.20.2", 4, "OK"}}},
      {"cisco",
       {{"1.3.6.1.4.1.9.9.13.1.4.1.2.1", 4, "Chassis"},
        {"1.3.6.1.4.1.9.9.13.1.4.1.3.1", 2, "1"},
        {"1.3.6.1.4.1.9.9.13.1.4.1.3.2", 2, "2"}}},
  };
  return d;
}

class FanSnmpsim : public kx_sensor_test::sensor_fixture {
 protected:
  void SetUp() override {
    sensor_fixture::SetUp();
    serve(fan_devices());
  }
  monitor_result_buffer probe(xml_ptr s) { return kx_sensor_test::run_probe(mon_fan_probe, std::move(s)); }
};

TEST_F(FanSnmpsim, ProbeJudgesTheVendorsGoodState) {
  struct row {
    const char* community;
    const char* tactic;
    const char* handle;
    const char* want;
  };
  const row rows[] = {
      {"dell", "snmp_dell", ".1", "{0,1} {2,t}"},
      {"dell", "SNMP_DELL", ".2", "{0,0} {1,229} {2,t}"},
      {"dell", "snmp_dell", ".9", "{0,0} {1,118}"},
      {"dell", "snmp_dell", ".1x", "{0,0} {1,118}"},
      {"hp", "snmp_hp", ".1", "{0,1} {2,t}"},
      {"hp", "snmp_hp", ".4", "{0,0} {1,229} {2,t}"},
      // The probe compares the text exactly, while the lister ignores case.
      {"ibm", "snmp_ibm", ".1", "{0,0} {1,229} {2,t}"},
      {"ibm", "snmp_ibm", ".2", "{0,1} {2,t}"},
      {"cisco", "snmp_cisco", ".1", "{0,1} {2,t}"},
      {"cisco", "snmp_cisco", ".2", "{0,0} {1,229} {2,t}"},
      // A tactic outside the four is refused like a missing setting.
      {"dell", "snmp_sun", ".1", "{0,0} {1,101}"},
      // No such device: snmpsim stays silent.
      {"nothing", "snmp_dell", ".1", "{0,0} {1,138}"},
  };
  for (const std::string& version : k_versions)
    for (const row& c : rows) {
      EXPECT_EQ(entries(probe(device(c.community, version, {{"nv/tactic", c.tactic}, {"nv/instance/handle", c.handle}}))),
                c.want)
          << c.community << " " << c.handle << " v" << version;
    }
}

TEST_F(FanSnmpsim, ProbeRefusesIncompleteSettings) {
  EXPECT_EQ(entries(probe(device("dell", "2", {{"nv/tactic", "snmp_dell"}}))), "{0,0} {1,101}");
  auto no_addr = kx_probe_test::settings({{"nv/tactic", "snmp_dell"}, {"nv/instance/handle", ".1"}});
  EXPECT_EQ(entries(probe(std::move(no_addr))), "{0,0} {1,101}");
  auto bad_host = kx_probe_test::settings(
      {{"nv/addr", "no-such-host.invalid"}, {"nv/tactic", "snmp_dell"}, {"nv/instance/handle", ".1"}});
  EXPECT_EQ(entries(probe(std::move(bad_host))), "{0,0} {1,103}");
  EXPECT_EQ(entries(probe(device("dell", "3", {{"nv/tactic", "snmp_dell"}, {"nv/instance/handle", ".1"}}))),
            "{0,0} {1,341}");
  EXPECT_EQ(entries(probe(device("dell", "2c", {{"nv/tactic", "snmp_dell"}, {"nv/instance/handle", ".1"}}))),
            "{0,0} {1,0}");
}

TEST_F(FanSnmpsim, ListerShowsEachVendorsFans) {
  struct row {
    const char* community;
    const char* tactic;
    const char* want;
  };
  const row rows[] = {
      {"dell", "snmp_dell", "u1*,.1,CPU fan,true|u2,.2,Rear fan,false|"},
      // Location 13 is the bridge card; 0 and 14 drop the fan.
      {"hp", "snmp_hp", "u4,.4,ambient,false|u1*,.1,bridge card,true|"},
      {"ibm", "snmp_ibm", "u1*,.1,Fan A,true|u2,.2,Fan B,true|"},
      {"cisco", "snmp_cisco", "u1*,.1,Chassis,true|u2,.2,no description,false|"},
  };
  for (const std::string& version : k_versions)
    for (const row& c : rows) {
      xml_ptr list = candidates({c.tactic}, ".1");
      mon_fan_enum_instances(device(c.community, version).get(), 5, list.get());
      EXPECT_EQ(weights(list.get()), std::string(c.tactic) + ":" + std::to_string(&c - rows) + ":-|") << version;
      EXPECT_EQ(instances(first(list), {"status"}), c.want) << c.community << " v" << version;
    }
}

TEST_F(FanSnmpsim, ListerWeighsTheTacticsOfOneDevice) {
  for (const std::string& version : k_versions) {
    xml_ptr list = candidates({"snmp_cisco", "snmp_sun", "snmp_hp", "snmp_ibm", "snmp_dell"});
    mon_fan_enum_instances(device("dell", version).get(), 5, list.get());
    EXPECT_EQ(weights(list.get()), "snmp_dell:0:-|snmp_hp:11:118|snmp_ibm:12:118|snmp_cisco:13:118|snmp_sun:14:|")
        << version;
  }
  // A refused version weighs 15.
  xml_ptr v3 = candidates({"snmp_dell"});
  mon_fan_enum_instances(device("dell", "3").get(), 5, v3.get());
  EXPECT_EQ(weights(v3.get()), "snmp_dell:15:341|");
}

TEST(FanLister, WithoutAddressOrHostLeavesTheCandidatesAlone) {
  for (const char* addr : {"", "no-such-host.invalid"}) {
    xml_ptr list = candidates({"snmp_hp", "snmp_dell"});
    auto s = kx_probe_test::settings({{"nv/community", "dell"}});
    if (*addr) xml_set_value_at_path(s.get(), "nv/addr", addr);
    mon_fan_enum_instances(s.get(), 5, list.get());
    EXPECT_EQ(weights(list.get()), "snmp_hp:-:-|snmp_dell:-:-|") << addr;
    EXPECT_EQ(instances(first(list)), "none");
  }
}

TEST_F(FanSnmpsim, ListInstancesEntryDefaultsToDell) {
  xml_ptr out;
  mon_fan_list_instances(device("dell", "2", {{"nv/instance/handle", ".2"}}).get(), 5, out);
  ASSERT_TRUE(out);
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/tactic", ""), "snmp_dell");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/weight", ""), "0");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/instances/u2/selected", ""), "true");
}

}  // namespace

namespace {

class FanSnmpsimV3 : public kx_sensor_test::sensor_v3_fixture {};

TEST_F(FanSnmpsimV3, ProbeAndListerOverSnmpV3) {
  serve_v3(fan_devices());
  if (IsSkipped()) return;
  xml_ptr s = device_v3("dell", {{"nv/tactic", "snmp_dell"}, {"nv/instance/handle", ".2"}});
  monitor_result_buffer r = kx_sensor_test::run_probe(mon_fan_probe, std::move(s));
  EXPECT_EQ(entries(r), "{0,0} {1,229} {2,t}");
  xml_ptr list = candidates({"snmp_hp"});
  mon_fan_enum_instances(device_v3("hp").get(), 5, list.get());
  EXPECT_EQ(weights(list.get()), "snmp_hp:1:-|");
  EXPECT_EQ(instances(first(list), {"status"}), "u4,.4,ambient,false|u1,.1,bridge card,true|");
}

}  // namespace
