// The humidity monitor against snmpsim appliances (APC, NetBotz, Sensatronics, Tripp Lite), over
// SNMPv1 and v2c.
#include <gtest/gtest.h>

#include "monitors/humidity_monitor.h"
#include "monitors/sensor_snmp.h"
#include "probe_test_util.h"
#include "sensor_test_support.h"

namespace {

using kx_probe_test::entries;
using kx_sensor_test::candidates;
using kx_sensor_test::first;
using kx_sensor_test::instances;
using kx_sensor_test::k_versions;
using kx_sensor_test::weights;

// Feeds the humidity monitor simulated device answers and checks the probe that tests one reading
// against limits, the lister that offers the sensors of a tactic, and the test-instance call. The
// map keys rows of OID, value type and value by community name, so the community in a test's
// settings picks the device. The fixture serves the map before a test body runs; the test then
// calls the monitor and compares a result buffer or candidate list flattened to text. Expected
// values further down depend on these rows, so a changed row affects several tables.
const kx_resource_test::device_map& humidity_devices() {
  static const kx_resource_test::device_map d = {
      {"apc",
       {{"1.3.6.1.4.1.318.1.1.10.2.3.2.1.2.1", 4, "Room"},
        {"1.3.6.1.4.1.318.1.1.10.2.3.2.1.2.2", 4, "Cellar"},
        {"1.3.6.1.4.1.318.1.1.10.2.3.2.1.6.1", 2, "100"},
        {"1.3.6.1.4.1.318.1.1.10.2.3.2.1.6.2", 2, "70"}}},
      {"netbotz",
       {{"1.3.6.1.4.1.5528.100.4.1.2.1.1.1", 4, "nbHumidity 1"}, {"1.3.6.1.4.1.5528.100.4.1.2.1.2.1", 2, "455"}}},
      {"sensatronics",
       {{"1.3.6.1.4.1.16174.1.1.3.3.1.1.0", 4, "Full"},
        {"1.3.6.1.4.1.16174.1.1.3.3.1.6.0", 4, "100.0"},
        {"1.3.6.1.4.1.16174.1.1.3.3.2.1.0", 4, "Wet"},
        {"1.3.6.1.4.1.16174.1.1.3.3.2.6.0", 4, "100.5"},
        {"1.3.6.1.4.1.16174.1.1.3.3.3.1.0", 4, "Not fitted"},
        {"1.3.6.1.4.1.16174.1.1.3.3.3.6.0", 4, "-999"},
        {"1.3.6.1.4.1.16174.1.1.3.3.4.1.0", 4, "Percent"},
        {"1.3.6.1.4.1.16174.1.1.3.3.4.6.0", 4, "45%"}}},
      {"tripplite", {{"1.3.6.1.4.1.850.10.2.2.1.9.2", 4, "Probe"}, {"1.3.6.1.4.1.850.10.2.3.1.1.6.2.8", 4, "41.5"}}},
  };
  return d;
}

class HumiditySnmpsim : public kx_sensor_test::sensor_fixture {
 protected:
  void SetUp() override {
    sensor_fixture::SetUp();
    serve(humidity_devices());
  }
  // Limits are passed as text, as the settings hold them. The tree is built for this call and
  // moved into run_probe, so one row cannot inherit settings from the row before.
  monitor_result_buffer probe(const std::string& community, const std::string& version, const char* tactic,
                              const std::string& handle, const char* max, const char* min) {
    xml_ptr s = device(community, version,
                       {{"nv/tactic", tactic}, {"nv/instance/handle", handle}, {"nv/thold/avgmax", max},
                        {"nv/thold/avgmin", min}});
    return kx_sensor_test::run_probe(mon_humidity_probe, std::move(s));
  }
};

TEST_F(HumiditySnmpsim, ProbeTestsTheReading) {
  struct row {
    const char* community;
    const char* tactic;
    // Owns its text because one row builds its handle at run time; a pointer into that temporary
    // would dangle once the table is made.
    std::string handle;
    const char* max;
    const char* min;
    // Entries as {id,value}: 0 is pass or fail, 1 the error code, 2 the elapsed time (shown as t)
    // and 64 the humidity.
    const char* want;
    double humidity;
  };
  // A reading equal to the maximum passes: 100 against 100. With limits 60 and 80, a reading of 70
  // breaks both and reports 227, the code for the maximum; with 90 and 80 it reports 228. The text
  // "45%" is refused with 109 here, although the lister shows it as 45.
  const row rows[] = {
      {"apc", "snmp_apc", ".1", "100", "0", "{0,1} {2,t} {64,100}", 100.0},
      // Inverted limits: the maximum is tested first.
      {"apc", "snmp_apc", ".2", "60", "80", "{0,0} {1,227} {2,t} {64,70}", 70.0},
      {"apc", "snmp_apc", ".2", "90", "80", "{0,0} {1,228} {2,t} {64,70}", 70.0},
      // A handle longer than the OID takes is refused like one that makes no OID.
      {"apc", "snmp_apc", "." + std::string(32, '1'), "90", "0", "{0,0} {1,118}", -1},
      {"apc", "snmp_apc", ".1a", "90", "0", "{0,0} {1,118}", -1},
      {"netbotz", "SNMP_NetBotz", ".1", "90", "0", "{0,1} {2,t} {64,45}", 45.0},
      {"sensatronics", "snmp_sensatronics", ".1", "100", "0", "{0,1} {2,t} {64,100}", 100.0},
      {"sensatronics", "snmp_sensatronics", ".2", "110", "0", "{0,0} {1,109} {2,t}", -1},
      {"sensatronics", "snmp_sensatronics", ".4", "110", "0", "{0,0} {1,109}", -1},
      // Tripp Lite has one sensor: the handle does not matter.
      {"tripplite", "snmp_tripplite", "anything", "50", "0", "{0,1} {2,t} {64,41}", 41.5},
      {"tripplite", "snmp_dell", ".1", "50", "0", "{0,0} {1,101}", -1},
      {"nothing", "snmp_apc", ".1", "50", "0", "{0,0} {1,138}", -1},
  };
  for (const std::string& version : k_versions)
    for (const row& c : rows) {
      monitor_result_buffer r = probe(c.community, version, c.tactic, c.handle, c.max, c.min);
      EXPECT_EQ(entries(r), c.want) << c.community << " " << c.handle << " v" << version;
      const result_entry* e = r.find(64);
      // The flattened text drops the fraction, 41 for 41.5, so the reading is compared again as a
      // double. -1 stands for a buffer without entry 64.
      EXPECT_EQ(e ? e->value : -1, c.humidity) << c.handle;
    }
}

TEST_F(HumiditySnmpsim, ProbeRefusesIncompleteSettings) {
  // Each pass blanks one setting of an otherwise complete set. An empty value counts as missing
  // and gives 101; the reading of 100 is above the maximum of 40, so a check that let it through
  // would not end in 101.
  for (const char* missing : {"nv/addr", "nv/instance/handle", "nv/thold/avgmax", "nv/thold/avgmin", "nv/tactic"}) {
    xml_ptr s = device("apc", "2",
                       {{"nv/tactic", "snmp_apc"}, {"nv/instance/handle", ".1"}, {"nv/thold/avgmax", "40"},
                        {"nv/thold/avgmin", "0"}});
    xml_set_value_at_path(s.get(), missing, "");
    EXPECT_EQ(entries(kx_sensor_test::run_probe(mon_humidity_probe, std::move(s))), "{0,0} {1,101}") << missing;
  }
}

TEST_F(HumiditySnmpsim, ListerShowsTheSensors) {
  struct row {
    const char* community;
    const char* tactic;
    // One sensor is written as key, handle, name and value, with * on the key when its handle is
    // the chosen one. Keys count the sensors that are kept, so .4 becomes u3 after the unfitted .3
    // is dropped. Values are whole numbers, with the halves here ending on the even side: 45.5
    // gives 46, 41.5 gives 42 and 100.5 gives 100.
    const char* want;
  };
  // In weight order.
  const row rows[] = {
      {"apc", "snmp_apc", "u2,.2,Cellar,70|u1*,.1,Room,100|"},
      // -999 marks a sensor that is not fitted; the lister reads the leading number.
      {"sensatronics", "snmp_sensatronics", "u1*,.1,Full,100|u3,.4,Percent,45|u2,.2,Wet,100|"},
      {"netbotz", "snmp_netbotz", "u1*,.1,nbHumidity 1,46|"},
      {"tripplite", "snmp_tripplite", "u1,SensHumd,Probe,42|"},
  };
  for (const std::string& version : k_versions)
    for (const row& c : rows) {
      xml_ptr list = candidates({c.tactic}, ".1");
      mon_humidity_enum_instances(device(c.community, version).get(), 5, list.get());
      // The row's index doubles as the expected weight, 0 for snmp_apc up to 3 for snmp_tripplite,
      // so reordering or inserting rows changes what is expected.
      EXPECT_EQ(weights(list.get()), std::string(c.tactic) + ":" + std::to_string(&c - rows) + ":-|") << version;
      EXPECT_EQ(instances(first(list), {"humd"}), c.want) << c.community << " v" << version;
    }
}

TEST_F(HumiditySnmpsim, ListerWeighsTheTactics) {
  for (const std::string& version : k_versions) {
    xml_ptr list = candidates({"snmp_tripplite", "snmp_apc", "snmp_dell"});
    mon_humidity_enum_instances(device("apc", version).get(), 5, list.get());
    // The list comes back sorted by weight, not in the order given. The APC device has no Tripp
    // Lite OIDs, so that tactic gets 13 with code 118, and snmp_dell follows at 14 with an empty
    // code.
    EXPECT_EQ(weights(list.get()), "snmp_apc:0:-|snmp_tripplite:13:118|snmp_dell:14:|") << version;
  }
  xml_ptr v3 = candidates({"snmp_apc"});
  mon_humidity_enum_instances(device("apc", "3").get(), 5, v3.get());
  EXPECT_EQ(weights(v3.get()), "snmp_apc:15:341|");
  // Without an address the candidates stay as they were.
  xml_ptr bare = candidates({"snmp_apc"});
  mon_humidity_enum_instances(kx_probe_test::settings({}).get(), 5, bare.get());
  EXPECT_EQ(weights(bare.get()), "snmp_apc:-:-|");
}

TEST_F(HumiditySnmpsim, TestInstanceDefaultsToApc) {
  xml_ptr out;
  // The settings name no tactic, so the result must hold snmp_apc, with the second sensor selected
  // because its handle is .2.
  mon_humidity_test_instance(device("apc", "1", {{"nv/instance/handle", ".2"}}).get(), 5, out);
  ASSERT_TRUE(out);
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/tactic", ""), "snmp_apc");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/instances/u2/selected", ""), "true");
}

TEST(HumidityNetbotz, TenthsAreCutToWholePercent) {
  struct row {
    uint32_t tenths;
    double percent;
  };
  // The division cuts and does not round: 459 tenths are 45.9 percent and give 45, and 9 tenths
  // give 0.
  for (const row& c : {row{455, 45.0}, row{459, 45.0}, row{449, 44.0}, row{1000, 100.0}, row{9, 0.0}})
    EXPECT_EQ(mon_humidity_netbotz_percent(c.tenths), c.percent) << c.tenths;
  // A double reading is rounded first (0.5 is above 0.45555): 454.5 -> 455 -> 45.
  for (const double d : {454.5, 454.4})
    EXPECT_EQ(mon_humidity_netbotz_percent(sensor_value_to_uint(tv_from_double(d))), 45.0) << d;
  // 449.4 becomes 449 tenths, then 44. Rounding the percentage itself, 44.94, would give 45.
  EXPECT_EQ(mon_humidity_netbotz_percent(sensor_value_to_uint(tv_from_double(449.4))), 44.0);
}

}  // namespace

namespace {

class HumiditySnmpsimV3 : public kx_sensor_test::sensor_v3_fixture {};

TEST_F(HumiditySnmpsimV3, ProbeAndListerOverSnmpV3) {
  serve_v3(humidity_devices());
  // A skip raised inside serve_v3 leaves only that function, so the test has to return by itself.
  if (IsSkipped()) return;
  xml_ptr s = device_v3("netbotz", {{"nv/tactic", "snmp_netbotz"}, {"nv/instance/handle", ".1"}, {"nv/thold/avgmax", "40"},
                                    {"nv/thold/avgmin", "0"}});
  monitor_result_buffer r = kx_sensor_test::run_probe(mon_humidity_probe, std::move(s));
  // 45 is above the maximum of 40, so the probe fails with 227 but still reports the time and the
  // reading.
  EXPECT_EQ(entries(r), "{0,0} {1,227} {2,t} {64,45}");
  xml_ptr list = candidates({"snmp_tripplite"});
  mon_humidity_enum_instances(device_v3("tripplite").get(), 5, list.get());
  EXPECT_EQ(weights(list.get()), "snmp_tripplite:3:-|");
  EXPECT_EQ(instances(first(list), {"humd"}), "u1,SensHumd,Probe,42|");
}

}  // namespace
