// The real kxservice program over a store with a local memory and a local CPU monitor: a console
// run writes their tests, with the measured values, to the statistics file (read back with the
// independent reader).
#include "base/xml.h"
#include "config/record_file.h"
#include "store_records.h"
#include "test_support.h"
#include "tlog_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

using kxtest::installation;
using kxtest::monitor_record;
using kxtest::write_record;
using kxtest::read_all;

namespace {



enum : int64_t { mon_memory = 20, mon_cpu = 21 };

}  // namespace

TEST(ResourceRun, LocalMemoryAndCpuTestsReachTheStatisticsFile) {
  installation inst;
  config_set_store_root(inst.dir);
  write_record("<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv>"
               "<col><u0>2</u0></col></group>");
  write_record("<device><id>2</id><typeid>3899973</typeid><nv><ui><name>this machine</name></ui>"
               "<addr>127.0.0.1</addr></nv><col><u0>20</u0><u1>21</u1></col></device>");
  // Limits the values never cross: free memory at least 0 %, load at most 101 %.
  write_record(monitor_record(mon_memory, 35, "memory",
                              "<tactic>local</tactic><instance><handle>wired</handle></instance>"
                              "<thold><metric>percent</metric><avgspan>60</avgspan><avgmin>0</avgmin><lvmin>0</lvmin></thold>",
                              20));
  write_record(monitor_record(mon_cpu, 36, "cpu",
                              "<tactic>local</tactic><instance><handle>_Total</handle></instance>"
                              "<thold><avgspan>60</avgspan><avgmax>101</avgmax><lvmax>101</lvmax></thold>",
                              20));
  config_set_store_root(".");

  const std::string out = inst.tmp.path + "/out.txt";
  // The flush every second: the records can be counted in the file while the service runs.
  const kxtest::env_setting flush("KX_STATS_FLUSH_SECONDS", "1");
  const pid_t pid = inst.spawn({"debug"}, out);
  ASSERT_GT(pid, 0);
  // Once the statistics file is open the monitors run; one CPU test takes its 5 s sampling window.
  // The service runs until two memory tests and a CPU test are written out.
  const auto written = [&] {
    std::map<int64_t, int> n = kxtest::tlog_test_counts(inst.dir + "/dbtmp");
    return n[mon_memory] >= 2 && n[mon_cpu] >= 1;
  };
  EXPECT_TRUE(kxtest::wait_for(written, 120000)) << inst.log();
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_EQ(installation::wait_exit(pid), 0) << read_all(out);

  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(inst.dir + "/dbtmp"))
    if (e.path().extension() == ".tlog") files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u);
  const tlog_reader::tlog_file f = tlog_reader::read_tlog(files[0]);
  ASSERT_EQ(f.error, "");
  EXPECT_TRUE(f.ended);

  std::map<int64_t, std::vector<const tlog_reader::test_rec*>> runs;
  for (const auto& t : f.tests) runs[t.id].push_back(&t);
  ASSERT_GE(runs[mon_memory].size(), 2u) << inst.log();
  ASSERT_GE(runs[mon_cpu].size(), 1u) << inst.log();
  for (int64_t id : {int64_t(mon_memory), int64_t(mon_cpu)}) {
    for (const tlog_reader::test_rec* t : runs[id]) {
      SCOPED_TRACE("monitor " + std::to_string(id));
      EXPECT_TRUE(t->pass);
      EXPECT_EQ(t->after, 0);  // up
      // The elapsed time leaves out the CPU sampling window.
      EXPECT_LT(t->metric2, 1000u);
    }
  }
  EXPECT_EQ(inst.log().find("monitor test failed"), std::string::npos) << inst.log();
}
