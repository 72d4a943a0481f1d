// The temperature monitor against snmpsim sensor devices of several vendors, over SNMPv1 and v2c.
#include <gtest/gtest.h>

#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "monitors/temperature_monitor.h"
#include "probe_test_util.h"
#include "sensor_test_support.h"

namespace {

using kx_probe_test::entries;
using kx_sensor_test::candidates;
using kx_sensor_test::first;
using kx_sensor_test::instances;
using kx_sensor_test::k_versions;
using kx_sensor_test::weights;

const kx_resource_test::device_map& temperature_devices() {
  static const kx_resource_test::device_map d = {
      {"dell", {{"1.3.6.1.4.1.674.10892.1.700.20.1.8.1.1", 4, "CPU1 Temp"}, {"1.3.6.1.4.1.674.10892.1.700.20.1.6.1.1", 2, "254"}}},
      {"apc",
       {{"1.3.6.1.4.1.318.1.1.10.2.3.2.1.2.1", 4, "Probe 1"},
        {"1.3.6.1.4.1.318.1.1.10.2.3.2.1.2.2", 4, "Probe K"},
        {"1.3.6.1.4.1.318.1.1.10.2.3.2.1.4.1", 2, "77"},
        {"1.3.6.1.4.1.318.1.1.10.2.3.2.1.4.2", 2, "300"},
        {"1.3.6.1.4.1.318.1.1.10.2.3.2.1.5.1", 2, "2"},
        {"1.3.6.1.4.1.318.1.1.10.2.3.2.1.5.2", 2, "3"},
        {"1.3.6.1.4.1.318.1.1.1.1.1.2.0", 4, "UPS room"},
        {"1.3.6.1.4.1.318.1.1.1.2.2.2.0", 66, "31"}}},
      {"sensatronics",
       {{"1.3.6.1.4.1.16174.1.1.3.2.3.1.0", 4, "C"},
        {"1.3.6.1.4.1.16174.1.1.3.3.1.1.0", 4, "Rack"},
        {"1.3.6.1.4.1.16174.1.1.3.3.1.2.0", 4, "unused"},
        {"1.3.6.1.4.1.16174.1.1.3.3.1.3.0", 4, "21.5"},
        {"1.3.6.1.4.1.16174.1.1.3.3.2.1.0", 4, "Not fitted"},
        {"1.3.6.1.4.1.16174.1.1.3.3.2.3.0", 4, "-999.0"},
        {"1.3.6.1.4.1.16174.1.1.3.3.3.1.0", 4, "Door"},
        {"1.3.6.1.4.1.16174.1.1.3.3.3.3.0", 4, "-998.9"}}},
      {"hp",
       {{"1.3.6.1.4.1.232.6.2.6.8.1.3.1.1", 2, "11"},
        {"1.3.6.1.4.1.232.6.2.6.8.1.3.1.2", 2, "0"},
        {"1.3.6.1.4.1.232.6.2.6.8.1.4.1.1", 2, "30"},
        {"1.3.6.1.4.1.232.6.2.6.8.1.4.1.2", 2, "20"}}},
      {"hpbad", {{"1.3.6.1.4.1.232.6.2.6.8.1.3.1.1", 2, "14"}, {"1.3.6.1.4.1.232.6.2.6.8.1.4.1.1", 2, "30"}}},
      // Sensor objects only, no battery ones.
      {"tripplite",
       {{"1.3.6.1.4.1.850.10.2.2.1.9.2", 4, "Probe"}, {"1.3.6.1.4.1.850.10.2.3.1.1.6.2.4", 4, "23.0"}}},
      {"cisco", {{"1.3.6.1.4.1.9.9.13.1.3.1.2.1", 4, "Inlet"}, {"1.3.6.1.4.1.9.9.13.1.3.1.3.1", 66, "24"}}},
  };
  return d;
}

class TemperatureSnmpsim : public kx_sensor_test::sensor_fixture {
 protected:
  void SetUp() override {
    sensor_fixture::SetUp();
    serve(temperature_devices());
  }
  monitor_result_buffer probe(const std::string& community, const std::string& version, const char* tactic,
                              const char* handle, const char* metric, const char* max, const char* min) {
    xml_ptr s = device(community, version,
                       {{"nv/tactic", tactic}, {"nv/instance/handle", handle}, {"nv/thold/metric", metric},
                        {"nv/thold/avgmax", max}, {"nv/thold/avgmin", min}});
    return kx_sensor_test::run_probe(mon_temperature_probe, std::move(s));
  }
};

double metric(const monitor_result_buffer& r, int32_t id) {
  const result_entry* e = r.find(id);
  return e ? e->value : -1000.0;
}

TEST_F(TemperatureSnmpsim, ProbeConvertsAndTestsTheLimits) {
  struct row {
    const char* community;
    const char* tactic;
    const char* handle;
    const char* metric;
    const char* max;
    const char* min;
    const char* want;
    double celsius, fahrenheit;
  };
  const row rows[] = {
      {"dell", "snmp_dell", ".1.1", "C", "30", "10", "{0,1} {2,t} {62,25} {63,77}", 25.4, 77.72},
      {"dell", "snmp_dell", ".1.1", "c", "25", "10", "{0,0} {1,225} {2,t} {62,25} {63,77}", 25.4, 77.72},
      {"dell", "snmp_dell", ".1.1", "F", "100", "78", "{0,0} {1,226} {2,t} {62,25} {63,77}", 25.4, 77.72},
      // Fahrenheit from the device, limits in Fahrenheit; equal to the limit passes.
      {"apc", "snmp_apc", "smartslot,.1", "F", "77", "0", "{0,1} {2,t} {62,25} {63,77}", 25.0, 77.0},
      {"apc", "snmp_apc", "smartslot,.1", "F", "76", "0", "{0,0} {1,225} {2,t} {62,25} {63,77}", 25.0, 77.0},
      {"apc", "SNMP_APC", "internal,.0", "C", "40", "0", "{0,1} {2,t} {62,31} {63,87}", 31.0, 87.8},
      // A reading in no known unit, and limits in no known unit.
      {"apc", "snmp_apc", "smartslot,.2", "C", "40", "0", "{0,0} {1,109} {2,t}", -1000, -1000},
      {"dell", "snmp_dell", ".1.1", "K", "400", "0", "{0,0} {1,101} {2,t}", -1000, -1000},
      {"apc", "snmp_apc", "outside,.1", "C", "40", "0", "{0,0} {1,101}", -1000, -1000},
      {"apc", "snmp_apc", "smartslot.1", "C", "40", "0", "{0,0} {1,101}", -1000, -1000},
      {"tripplite", "snmp_tripplite", "SensTemp", "C", "40", "0", "{0,1} {2,t} {62,23} {63,73}", 23.0, 73.4},
      {"tripplite", "snmp_tripplite", "senstemp", "C", "40", "0", "{0,0} {1,101}", -1000, -1000},
      {"tripplite", "snmp_tripplite", "BattTemp", "C", "40", "0", "{0,0} {1,109}", -1000, -1000},
      {"sensatronics", "snmp_sensatronics", ".1", "C", "40", "0", "{0,1} {2,t} {62,21} {63,70}", 21.5, 70.7},
      {"hp", "snmp_hp", ".1.1", "C", "40", "0", "{0,1} {2,t} {62,30} {63,86}", 30.0, 86.0},
      {"cisco", "snmp_cisco", ".1", "C", "40", "0", "{0,1} {2,t} {62,24} {63,75}", 24.0, 75.2},
      {"cisco", "snmp_cisco", ".7", "C", "40", "0", "{0,0} {1,109}", -1000, -1000},
      {"cisco", "snmp_sun", ".1", "C", "40", "0", "{0,0} {1,101}", -1000, -1000},
  };
  for (const std::string& version : k_versions)
    for (const row& c : rows) {
      monitor_result_buffer r = probe(c.community, version, c.tactic, c.handle, c.metric, c.max, c.min);
      // SNMPv1 reports an unknown object as an error of the whole request: 118.
      std::string want = c.want;
      if (version == "1" && want == "{0,0} {1,109}" && std::string(c.tactic) != "snmp_sun") want = "{0,0} {1,118}";
      EXPECT_EQ(entries(r), want) << c.community << " " << c.handle << " " << c.metric << " v" << version;
      EXPECT_NEAR(metric(r, 62), c.celsius, 1e-9) << c.handle;
      EXPECT_NEAR(metric(r, 63), c.fahrenheit, 1e-9) << c.handle;
    }
}

TEST_F(TemperatureSnmpsim, ProbeRefusesIncompleteSettings) {
  for (const char* missing : {"nv/addr", "nv/instance/handle", "nv/thold/metric", "nv/thold/avgmax", "nv/thold/avgmin"}) {
    xml_ptr s = device("dell", "2",
                       {{"nv/tactic", "snmp_dell"}, {"nv/instance/handle", ".1.1"}, {"nv/thold/metric", "C"},
                        {"nv/thold/avgmax", "40"}, {"nv/thold/avgmin", "0"}});
    xml_set_value_at_path(s.get(), missing, "");
    EXPECT_EQ(entries(kx_sensor_test::run_probe(mon_temperature_probe, std::move(s))), "{0,0} {1,101}") << missing;
  }
}

TEST_F(TemperatureSnmpsim, ListerShowsTheSensorsInTheDisplayUnit) {
  struct row {
    const char* community;
    const char* tactic;
    const char* metric;  // null: the server's unit (Fahrenheit unless set to "C")
    const char* want;
  };
  const row rows[] = {
      {"dell", "snmp_dell", "C", "u1*,.1.1,CPU1 Temp,C,25|"},
      {"dell", "snmp_dell", nullptr, "u1*,.1.1,CPU1 Temp,F,78|"},
      // An APC device lists its environmental probes and its UPS battery; Probe K has no unit.
      {"apc", "snmp_apc", "c", "u1,smartslot,.1,Probe 1,C,25|u2,smartslot,.2,Probe K,C,-|u3,internal,.0,UPS room,C,31|"},
      {"apc", "snmp_apc", "K", "u1,smartslot,.1,Probe 1,-,-|u2,smartslot,.2,Probe K,-,-|u3,internal,.0,UPS room,-,-|"},
      // -999.0 marks a missing sensor; -998.9 is a reading.
      {"sensatronics", "snmp_sensatronics", "C", "u2,.3,Door,C,-999|u1*,.1,Rack,C,22|"},
      {"hp", "snmp_hp", "C", "u1,.1.1,ambient,C,30|u2,.1.2,no description,C,20|"},
      {"tripplite", "snmp_tripplite", "C", "u1,SensTemp,Probe,C,23|"},
      {"cisco", "snmp_cisco", "F", "u1*,.1,Inlet,F,75|"},
  };
  for (const std::string& version : k_versions)
    for (const row& c : rows) {
      xml_ptr list = candidates({c.tactic}, c.community == std::string("dell") ? ".1.1" : ".1");
      xml_ptr s = device(c.community, version);
      if (c.metric) xml_set_value_at_path(s.get(), "nv/thold/metric", c.metric);
      mon_temperature_enum_instances(s.get(), 5, list.get());
      EXPECT_EQ(xml_get_text(first(list), "errorcode", "-"), std::string("-")) << c.community << " v" << version;
      EXPECT_EQ(instances(first(list), {"frmt", "temp"}), c.want) << c.community << " v" << version;
    }
}

TEST_F(TemperatureSnmpsim, ListerFollowsTheServersUnit) {
  config_ref site(new kx6_sitesettings_obj(1));
  xml_ptr t(xml_new());
  xml_set_value_at_path(t.get(), "units/temp/metric", "C");
  ASSERT_TRUE(site->attach_tree(t.release(), true));
  cfg_singleton_set(KX6_SITESETTINGS_TYPEID, site.get());
  xml_ptr list = candidates({"snmp_dell"});
  mon_temperature_enum_instances(device("dell", "2").get(), 5, list.get());
  cfg_singleton_set(KX6_SITESETTINGS_TYPEID, nullptr);
  EXPECT_EQ(instances(first(list), {"frmt", "temp"}), "u1,.1.1,CPU1 Temp,C,25|");
}

TEST_F(TemperatureSnmpsim, ListerWeighsTheTactics) {
  for (const std::string& version : k_versions) {
    xml_ptr list = candidates({"snmp_apc", "snmp_cisco", "snmp_sun"});
    mon_temperature_enum_instances(device("cisco", version).get(), 5, list.get());
    EXPECT_EQ(weights(list.get()), "snmp_cisco:9:-|snmp_apc:10:118|snmp_sun:20:|") << version;
    // Sensor objects without battery ones still answer.
    xml_ptr trip = candidates({"snmp_tripplite"});
    mon_temperature_enum_instances(device("tripplite", version).get(), 5, trip.get());
    EXPECT_EQ(weights(trip.get()), "snmp_tripplite:7:-|") << version;
    // A location code above 13 fails the whole HP candidate.
    xml_ptr hp = candidates({"snmp_hp"});
    mon_temperature_enum_instances(device("hpbad", version).get(), 5, hp.get());
    EXPECT_EQ(weights(hp.get()), "snmp_hp:13:109|") << version;
    EXPECT_EQ(instances(first(hp)), "none");
  }
  xml_ptr v3 = candidates({"snmp_dell"});
  mon_temperature_enum_instances(device("dell", "3").get(), 5, v3.get());
  EXPECT_EQ(weights(v3.get()), "snmp_dell:21:341|");
}

TEST(TemperatureLister, WithoutAddressOrHostEveryCandidateFails) {
  struct row {
    const char* addr;
    const char* want;
  };
  for (const row& c : {row{"", "snmp_dell:12:101|snmp_hp:13:101|snmp_sun:20:|"},
                       row{"no-such-host.invalid", "snmp_dell:12:103|snmp_hp:13:103|snmp_sun:20:|"}}) {
    xml_ptr list = candidates({"snmp_sun", "snmp_hp", "snmp_dell"});
    auto s = kx_probe_test::settings({});
    if (*c.addr) xml_set_value_at_path(s.get(), "nv/addr", c.addr);
    mon_temperature_enum_instances(s.get(), 5, list.get());
    EXPECT_EQ(weights(list.get()), std::string(c.want)) << c.addr;
  }
}

TEST_F(TemperatureSnmpsim, TestInstanceDefaultsToApc) {
  xml_ptr out;
  mon_temperature_test_instance(device("apc", "2", {{"nv/instance/handle", "SMARTSLOT,.1"}}).get(), 5, out);
  ASSERT_TRUE(out);
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/tactic", ""), "snmp_apc");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/weight", ""), "0");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/instances/u1/selected", ""), "true");
}

}  // namespace

namespace {

class TemperatureSnmpsimV3 : public kx_sensor_test::sensor_v3_fixture {};

TEST_F(TemperatureSnmpsimV3, ProbeAndListerOverSnmpV3) {
  serve_v3(temperature_devices());
  if (IsSkipped()) return;
  xml_ptr s = device_v3("apc", {{"nv/tactic", "snmp_apc"}, {"nv/instance/handle", "smartslot,.1"}, {"nv/thold/metric", "F"},
                                {"nv/thold/avgmax", "76"}, {"nv/thold/avgmin", "0"}});
  monitor_result_buffer r = kx_sensor_test::run_probe(mon_temperature_probe, std::move(s));
  EXPECT_EQ(entries(r), "{0,0} {1,225} {2,t} {62,25} {63,77}");
  xml_ptr list = candidates({"snmp_sensatronics"});
  mon_temperature_enum_instances(device_v3("sensatronics", {{"nv/thold/metric", "C"}}).get(), 5, list.get());
  EXPECT_EQ(weights(list.get()), "snmp_sensatronics:1:-|");
  EXPECT_EQ(instances(first(list), {"frmt", "temp"}), "u2,.3,Door,C,-999|u1,.1,Rack,C,22|");
}

}  // namespace
