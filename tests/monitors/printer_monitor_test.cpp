// The printer monitor against snmpsim printers whose error state the record files give as hex
// octets, over SNMPv1 and v2c.
#include <gtest/gtest.h>

#include "monitors/printer_monitor.h"
#include "probe_test_util.h"
#include "sensor_test_support.h"

namespace {

using kx_probe_test::entries;
using kx_sensor_test::candidates;
using kx_sensor_test::first;
using kx_sensor_test::instances;
using kx_sensor_test::k_versions;
using kx_sensor_test::weights;

constexpr const char* k_state = "1.3.6.1.2.1.25.3.5.1.2.1";
constexpr const char* k_level = "1.3.6.1.2.1.43.11.1.1.9.1.1";

const kx_resource_test::device_map& printers() {
  static const kx_resource_test::device_map d = {
      {"lowpaper", {{k_state, 4, "8000", "x"}}},
      {"inputtray", {{k_state, 4, "0080", "x"}}},
      {"everything", {{k_state, 4, "fffe", "x"}}},
      {"door", {{k_state, 4, "08", "x"}}},
      {"notoner", {{k_state, 4, "1000", "x"}}},
      {"values", {{"1.3.6.1.2.1.1.1.0", 4, "Laser 9"}, {k_state, 4, "0000", "x"}, {k_level, 2, "5"}}},
      {"switch", {{"1.3.6.1.2.1.1.1.0", 4, "Switch 24"}}},
  };
  return d;
}

const char* const k_switches[] = {"low_paper",         "no_paper",         "low_toner",
                                  "door_open",         "jammed",           "offline",
                                  "service_requested", "input_tray_missing", "output_tray_missing",
                                  "marker_supply_missing", "output_near_full", "output_full",
                                  "input_tray_empty",  "overdue_prevent_maint"};

class PrinterSnmpsim : public kx_sensor_test::sensor_fixture {
 protected:
  void SetUp() override {
    sensor_fixture::SetUp();
    serve(printers());
  }
  // Settings of the printer with the switches on ("all": every one) and extra checks {oid, mode, value}.
  xml_ptr printer(const std::string& community, const std::string& version, const std::vector<std::string>& on,
                  const std::vector<std::vector<std::string>>& checks = {}) {
    xml_ptr s = device(community, version);
    for (const std::string& name : on)
      if (name == "all")
        for (const char* each : k_switches) xml_set_value_at_path(s.get(), ("nv/thold/" + std::string(each)).c_str(), "true");
      else
        xml_set_value_at_path(s.get(), ("nv/thold/" + name).c_str(), name == "jammed" ? "TRUE" : "true");
    for (const auto& c : checks) {
      xml_obj* check = xml_add_new_child(xml_make_path(s.get(), "nv/oidslist"), "c");
      xml_set_value(check, "oid", c[0].c_str());
      xml_set_value(check, "mode", c[1].c_str());
      xml_set_value(check, "value", c[2].c_str());
    }
    return s;
  }
  monitor_result_buffer probe(xml_ptr s) { return kx_sensor_test::run_probe(mon_printer_probe, std::move(s)); }
};

TEST_F(PrinterSnmpsim, ConditionsThatAreSwitchedOnFailTheTest) {
  struct row {
    const char* community;
    std::vector<std::string> on;
    const char* want;
  };
  const row rows[] = {
      {"lowpaper", {"low_paper"}, "{0,0} {2,t} {310,1}"},
      {"lowpaper", {"no_paper"}, "{0,1} {2,t}"},
      {"inputtray", {"low_paper", "input_tray_missing"}, "{0,0} {2,t} {317,1}"},
      {"everything", {"all"},
       "{0,0} {2,t} {310,1} {311,1} {312,1} {313,1} {314,1} {315,1} {316,1} {317,1} {318,1} {319,1} {320,1} "
       "{321,1} {322,1} {323,1}"},
      // One octet is the high one: door open.
      {"door", {"door_open"}, "{0,0} {2,t} {313,1}"},
      // No toner has no switch.
      {"notoner", {"all"}, "{0,1} {2,t}"},
      // "TRUE" does not switch a condition on.
      {"everything", {"jammed"}, "{0,1} {2,t}"},
      {"switch", {"all"}, "{0,0} {1,183}"},
      {"nothing", {"all"}, "{0,0} {1,138}"},
  };
  for (const std::string& version : k_versions)
    for (const row& c : rows)
      EXPECT_EQ(entries(probe(printer(c.community, version, c.on))), c.want) << c.community << " v" << version;
}

TEST_F(PrinterSnmpsim, ExtraChecksReadAndCompareTheirValues) {
  using checks = std::vector<std::vector<std::string>>;
  struct row {
    checks list;
    const char* want;
  };
  const row rows[] = {
      {{{k_level, "lt", "10"}}, "{0,0} {2,t} {12,5} {1,119}"},
      {{{k_level, "LT", "10"}}, "{0,1} {2,t} {12,5}"},
      {{{k_level, "gte", "5"}, {k_level, "lte", "4"}}, "{0,0} {2,t} {12,5} {1,119}"},
      {{{k_level, "eq", "4"}, {k_level, "neq", "5"}, {k_level, "gt", "5"}}, "{0,1} {2,t} {12,5} {12,5} {12,5}"},
      // A name is skipped; digits with a letter later are refused.
      {{{"prtMarkerSuppliesLevel", "lt", "10"}}, "{0,1} {2,t}"},
      {{{"1.3.6.1.2.1.x3.1", "lt", "10"}, {k_level, "lt", "10"}}, "{0,0} {1,141}"},
      {{{"1.3.6.1.2.1.1.1.0", "lt", "10"}}, "{0,0} {1,160}"},
      {{{"1.3.6.1.4.1.99.1.0", "lt", "10"}}, "{0,0} {1,183}"},
  };
  for (const std::string& version : k_versions)
    for (const row& c : rows)
      EXPECT_EQ(entries(probe(printer("values", version, {"all"}, c.list))), c.want)
          << c.list[0][0] << " " << c.list[0][1] << " v" << version;
}

TEST_F(PrinterSnmpsim, SettingsHaveTheirOwnRules) {
  // Port and community have no defaults; the version defaults to "2".
  for (const char* missing : {"nv/addr", "nv/port", "nv/community"}) {
    xml_ptr s = printer("lowpaper", "2", {"low_paper"});
    xml_set_value_at_path(s.get(), missing, "");
    EXPECT_EQ(entries(probe(std::move(s))), "{0,0} {1,101}") << missing;
  }
  xml_ptr s = printer("lowpaper", "", {"low_paper"});
  EXPECT_EQ(entries(probe(std::move(s))), "{0,0} {2,t} {310,1}");
  EXPECT_EQ(entries(probe(printer("lowpaper", "3", {}))), "{0,0} {1,341}");
}

TEST_F(PrinterSnmpsim, ListerOffersTheOneInstanceWhenThePrinterAnswers) {
  for (const std::string& version : k_versions) {
    xml_ptr list = candidates({"snmp_hostresources", "snmp_other"});
    mon_printer_enum_instances(device("values", version).get(), 5, list.get());
    EXPECT_EQ(weights(list.get()), "snmp_hostresources:-:-|snmp_other:-:-|");
    xml_iter it{list.get()};
    const char* name;
    xml_obj* c;
    xml_value* v;
    while (xml_iter_next(it, &name, &c, &v)) EXPECT_EQ(instances(c), "u1*,hnd1,|") << version;
    // No printer, no port: nothing is written.
    for (const char* community : {"switch", "nothing"}) {
      xml_ptr none = candidates({"snmp_hostresources"});
      mon_printer_enum_instances(device(community, version).get(), 5, none.get());
      EXPECT_EQ(instances(first(none)), "none");
    }
  }
  xml_ptr out;
  mon_printer_test_instance(device("door", "1").get(), 5, out);
  ASSERT_TRUE(out);
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/tactic", ""), "snmp_hostresources");
  EXPECT_STREQ(xml_get_text(out.get(), "set/u0/instances/u1/handle", ""), "hnd1");
}

TEST(PrinterChecks, ErrorBitsAndModes) {
  struct bits_row {
    std::string octets;
    uint16_t bits;
  };
  for (const bits_row& c : {bits_row{"", 0}, bits_row{"\x08", 0x0800}, bits_row{std::string("\x80\x00", 2), 0x8000},
                            bits_row{std::string("\x00\x80", 2), 0x0080}, bits_row{"\xff\xfe\x01", 0xfffe}})
    EXPECT_EQ(mon_printer_error_bits(c.octets.data(), uint32_t(c.octets.size())), c.bits) << c.octets.size();
  struct mode_row {
    const char* mode;
    double value, limit;
    bool fails;
  };
  for (const mode_row& c : {mode_row{"lt", 5, 10, true}, mode_row{"lt", 10, 10, false}, mode_row{"gt", 11, 10, true},
                            mode_row{"lte", 10, 10, true}, mode_row{"gte", 9, 10, false}, mode_row{"eq", 10, 10, true},
                            mode_row{"neq", 10, 10, false}, mode_row{"Lt", 5, 10, false}, mode_row{"", 5, 10, false}})
    EXPECT_EQ(mon_printer_check_fails(c.mode, c.value, c.limit), c.fails) << c.mode << " " << c.value;
}

}  // namespace

namespace {

class PrinterSnmpsimV3 : public kx_sensor_test::sensor_v3_fixture {};

TEST_F(PrinterSnmpsimV3, ProbeAndListerOverSnmpV3) {
  serve_v3(printers());
  if (IsSkipped()) return;
  xml_ptr s = device_v3("values", {{"nv/thold/low_paper", "true"}});
  xml_obj* check = xml_add_new_child(xml_make_path(s.get(), "nv/oidslist"), "c");
  xml_set_value(check, "oid", k_level);
  xml_set_value(check, "mode", "gt");
  xml_set_value(check, "value", "4");
  monitor_result_buffer r = kx_sensor_test::run_probe(mon_printer_probe, std::move(s));
  EXPECT_EQ(entries(r), "{0,0} {2,t} {12,5} {1,119}");
  xml_ptr list = candidates({"snmp_hostresources"});
  mon_printer_enum_instances(device_v3("door").get(), 5, list.get());
  EXPECT_EQ(instances(first(list)), "u1*,hnd1,|");
}

}  // namespace
