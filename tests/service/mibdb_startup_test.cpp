// Start-up step 9: kxservice loads the installation's MIB database; without it the service logs
// its one line and runs on.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "test_support.h"
#include "harness/test_paths.h"

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;

namespace {

// Has to match the service's line character for character. The first test requires its presence,
// which gives the absence check in the second its meaning.
const char* const k_missing = "********* mini snmp database not found, snmp tools not available. ************";

// A debug console run until it serves, then stopped; answers its service log.
std::string debug_run(installation& inst) {
  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({"debug"}, out);
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(wait_for([&] { return inst.log_has("Launching service as debug console application..."); }, 60000))
      << read_all(out);
  ::kill(pid, SIGINT);
  // The log is read only after the process has ended, so it includes the lines written during
  // shutdown. Exit code 0 shows that SIGINT led to an orderly stop.
  EXPECT_EQ(installation::wait_exit(pid), 0);
  return inst.log();
}

TEST(MibdbStartup, WithoutTheFileTheServiceLogsAndRunsOn) {
  installation inst;
  std::string log = debug_run(inst);
  EXPECT_NE(log.find(k_missing), std::string::npos) << log;
  // The exit line proves that the service got as far as a regular shutdown without the database.
  EXPECT_NE(log.find("************* process exit ************"), std::string::npos);
}

TEST(MibdbStartup, TheBuildsFileLoads) {
  const std::string built = kx_test::binary_path("install/internal/mib_base.bxml");
  // Stops the test here with a clear message; copy_file would throw on a missing source.
  ASSERT_TRUE(std::filesystem::exists(built)) << "the build writes " << built;
  installation inst;
  std::filesystem::create_directories(inst.dir + "/internal");
  std::filesystem::copy_file(built, inst.dir + "/internal/mib_base.bxml");
  std::string log = debug_run(inst);
  EXPECT_EQ(log.find(k_missing), std::string::npos) << log;
  EXPECT_NE(log.find("************* process exit ************"), std::string::npos);
}

TEST(MibdbStartup, ADamagedFileCountsAsMissing) {
  installation inst;
  std::filesystem::create_directories(inst.dir + "/internal");
  { std::ofstream(inst.dir + "/internal/mib_base.bxml") << "bin"; }
  // Three bytes are no usable database. The service must report it with the same line as an absent
  // file, and debug_run checks that it still starts and stops normally.
  std::string log = debug_run(inst);
  EXPECT_NE(log.find(k_missing), std::string::npos) << log;
}

}  // namespace
