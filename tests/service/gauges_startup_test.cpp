// Start-up step 7: kxservice loads the installation's gauge styles; a missing or broken file gives
// its one error line and the service runs on.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "test_support.h"
#include "harness/test_paths.h"

using kxtest::installation;
using kxtest::read_all;
using kxtest::wait_for;

namespace {

const char* const k_corrupt = "********* gauges config file is corrupt.************";

// Runs one whole service life and returns its log. The log is read only after the process has
// exited, so it also holds what shutdown wrote, which both tests search for.
std::string debug_run(installation& inst) {
  const std::string out = inst.tmp.path + "/out.txt";
  pid_t pid = inst.spawn({"debug"}, out);
  EXPECT_GT(pid, 0);
  // A timeout here is recorded without returning, so the signal and the wait below still end the
  // child.
  EXPECT_TRUE(wait_for([&] { return inst.log_has("Launching service as debug console application..."); }, 60000))
      << read_all(out);
  ::kill(pid, SIGINT);
  EXPECT_EQ(installation::wait_exit(pid), 0);
  return inst.log();
}

TEST(GaugesStartup, MissingOrBrokenFilesAreLoggedAndTheServiceRunsOn) {
  // nullptr means no file at all, while "" writes an empty one. The cast gives the braced list a
  // single element type, which nullptr beside string literals would not.
  for (const char* text : {static_cast<const char*>(nullptr), "<gauges><Gauge Type=\"Radial\"", ""}) {
    installation inst;
    if (text) {
      std::filesystem::create_directories(inst.dir + "/internal/gauges");
      std::ofstream(inst.dir + "/internal/gauges/gauges.xml") << text;
    }
    const std::string log = debug_run(inst);
    EXPECT_NE(log.find(k_corrupt), std::string::npos) << log;
    EXPECT_NE(log.find("************* process exit ************"), std::string::npos);
    // Only the nullptr round tests this, since the other two create the folder themselves.
    EXPECT_TRUE(std::filesystem::is_directory(inst.dir + "/internal/gauges")) << "the loader makes its folder";
  }
}

TEST(GaugesStartup, TheInstalledStylesLoad) {
  const std::string built = kx_test::binary_path("install/internal/gauges");
  ASSERT_TRUE(std::filesystem::exists(built + "/gauges.xml")) << "the build installs " << built;
  installation inst;
  // The recursive copy creates the gauges folder but not its parent.
  std::filesystem::create_directories(inst.dir + "/internal");
  std::filesystem::copy(built, inst.dir + "/internal/gauges", std::filesystem::copy_options::recursive);
  const std::string log = debug_run(inst);
  EXPECT_EQ(log.find(k_corrupt), std::string::npos) << log;
  EXPECT_NE(log.find("************* process exit ************"), std::string::npos);
}

}  // namespace
