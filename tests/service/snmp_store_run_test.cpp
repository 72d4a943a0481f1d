// The real kxservice program running stored SNMP monitors against Debian's snmpd on loopback: agent
// checks in v1 and v2c, value checks in text and math mode (a name resolved through the
// installation's MIB database, a difference of two runs), and the failures a community, a version
// or an object the agent lacks give, read back from the statistics file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "monitors/snmp_agent_fixture.h"
#include "store_records.h"
#include "test_support.h"
#include "tlog_reader.h"
#include "harness/test_paths.h"

using kxtest::installation;
using kxtest::monitor_record;
using kxtest::read_all;
using kxtest::wait_for;
using kxtest::write_record;

namespace {

class SnmpStoreRun : public kx_snmp_test::snmp_agent {};

enum : int64_t {
  v1_check = 30, v2_check, wrong_community, version4, v3_without_credential,
  location_text, value_delta, uptime_by_name, missing_object, value_wrong_community,
};

std::string math_list(const char* mode, const char* value) {
  return std::string("<math><g><c><mode>") + mode + "</mode><value>" + value + "</value></c></g></math>";
}

}  // namespace

TEST_F(SnmpStoreRun, StoredMonitorsTestTheAgentOnScheduleAndWriteTheirStatistics) {
  const std::string built = kx_test::binary_path("install/internal/mib_base.bxml");
  ASSERT_TRUE(std::filesystem::exists(built)) << "the build writes " << built;
  installation inst;
  std::filesystem::create_directories(inst.dir + "/internal");
  std::filesystem::copy_file(built, inst.dir + "/internal/mib_base.bxml");

  auto nv = [this](const char* version, const std::string& more = "", const char* community = "public") {
    return "<addr>127.0.0.1</addr><port>" + std::to_string(port_) + "</port><community>" + community +
           "</community><snmpver>" + version + "</snmpver>" + more;
  };
  const std::string location = "<oid>1.3.6.1.2.1.1.6.0</oid><compmode>text</compmode><usedelta>true</usedelta>"
                               "<text><g><c><mode>seek</mode><value>(row 2.b)</value></c></g></text>";
  config_set_store_root(inst.dir);
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
               "<col><u0>2</u0></col></group>");
  std::string members;
  for (int64_t id = v1_check; id <= value_wrong_community; ++id)
    members += "<u" + std::to_string(id - v1_check) + ">" + std::to_string(id) + "</u" + std::to_string(id - v1_check) + ">";
  write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>agent</name></ui><addr>127.0.0.1</addr></nv>"
               "<col>" + members + "</col></device>");
  write_record(monitor_record(v1_check, 29, "v1 check", nv("1")));
  write_record(monitor_record(v2_check, 29, "v2c check", nv("2")));
  // A community the agent ignores: no answer until the one-second deadline ends the resends.
  write_record(monitor_record(wrong_community, 29, "wrong community", nv("2", "", "wrong"), 1));
  write_record(monitor_record(version4, 29, "version 4", nv("4")));
  write_record(monitor_record(v3_without_credential, 29, "v3 without credential", nv("3")));
  write_record(monitor_record(location_text, 24, "location", nv("2", location)));
  write_record(monitor_record(value_delta, 24, "value delta",
                              nv("2", "<oid>" + value_oid(3) + "</oid><usedelta>true</usedelta>" + math_list("eq", "0"))));
  write_record(monitor_record(uptime_by_name, 24, "uptime",
                              nv("1", "<oid>SNMPv2-MIB.sysUpTime.0</oid>" + math_list("gt", "0"))));
  write_record(monitor_record(missing_object, 24, "missing object",
                              nv("1", "<oid>1.3.6.1.2.1.1.99.0</oid>" + math_list("gt", "0"))));
  write_record(monitor_record(value_wrong_community, 24, "value wrong community",
                              nv("1", "<oid>" + value_oid(3) + "</oid>" + math_list("gt", "0"), "wrong"), 1));
  config_set_store_root(".");
  set_value(3, 17);

  const std::string out = inst.tmp.path + "/out.txt";
  // The flush every second: the records can be counted in the file while the service runs.
  const kxtest::env_setting flush("KX_STATS_FLUSH_SECONDS", "1");
  pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  // Until both wrong-community monitors failed, and every passing monitor has two tests and every
  // failing one a test in the file.
  const auto written = [&] {
    std::map<int64_t, int> n = kxtest::tlog_test_counts(inst.dir + "/dbtmp");
    for (int64_t id : {v1_check, v2_check, location_text, value_delta, uptime_by_name})
      if (n[id] < 2) return false;
    for (int64_t id : {wrong_community, version4, v3_without_credential, missing_object, value_wrong_community})
      if (n[id] < 1) return false;
    return true;
  };
  const bool ran = wait_for([&] {
    return inst.log_has("name(wrong community) type(29) id(32)") &&
           inst.log_has("name(value wrong community) type(24) id(39)") && written();
  }, 60000);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(installation::wait_exit(pid), 0) << read_all(out);
  ASSERT_TRUE(ran) << read_all(out) << inst.log();

  const std::vector<std::string> files = kxtest::tlog_names(inst.dir + "/dbtmp");
  ASSERT_EQ(files.size(), 1u);
  const tlog_reader::tlog_file f = tlog_reader::read_tlog(inst.dir + "/dbtmp/" + files[0]);
  ASSERT_EQ(f.error, "");
  EXPECT_TRUE(f.ended);
  std::map<int64_t, std::vector<const tlog_reader::test_rec*>> runs;
  for (const auto& t : f.tests) runs[t.id].push_back(&t);

  const struct {
    int64_t id;
    bool pass;
    uint32_t code;
  } table[] = {
      {v1_check, true, 0},          {v2_check, true, 0},        {wrong_community, false, 138},
      {version4, false, 0},         {v3_without_credential, false, 341},
      {location_text, true, 0},     {value_delta, true, 0},     {uptime_by_name, true, 0},
      {missing_object, false, 183}, {value_wrong_community, false, 138},
  };
  for (const auto& x : table) {
    SCOPED_TRACE("monitor " + std::to_string(x.id));
    const auto& list = runs[x.id];
    ASSERT_GE(list.size(), x.pass ? 2u : 1u);
    for (const tlog_reader::test_rec* t : list) {
      EXPECT_EQ(t->pass, x.pass);
      EXPECT_EQ(t->after, x.pass ? 0 : 2);
      if (!x.pass) {
        EXPECT_TRUE(t->has_result);
        EXPECT_EQ(t->code, x.code);
      }
    }
  }
  // The agent's reply time of a passing check is well inside a second.
  EXPECT_LT(runs[v2_check][0]->metric2, 1000u);
  const std::string log = inst.log();
  EXPECT_EQ(log.find("name(v1 check)"), std::string::npos) << log;
  EXPECT_EQ(log.find("name(uptime)"), std::string::npos) << log;
}
