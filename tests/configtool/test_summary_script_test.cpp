// scripts/test_summary.sh, which closes scripts/test.sh: from ctest's output it counts what passed,
// failed and was skipped, names the tests that still failed after the rerun, adds the checks that
// failed outside ctest, and ends with the run's code.
#include "harness/command_output.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kRerunLeavesOne =
    "Test project /b\n"
    " 1/3 Test #1: A.One ....   Passed    0.01 sec\n"
    " 2/3 Test #2: A.Two ....***Failed    0.01 sec\n"
    " 3/3 Test #3: B.Three ..***Timeout   0.01 sec\n\n"
    "33% tests passed, 2 tests failed out of 3\n\n"
    "The following tests FAILED:\n"
    "\t  2 - A.Two (Failed)\n"
    "\t  3 - B.Three (Timeout)\n"
    "Errors while running CTest\n"
    "Test project /b\n"
    " 1/2 Test #2: A.Two ....   Passed    0.01 sec\n"
    " 2/2 Test #3: B.Three ..***Timeout   0.01 sec\n\n"
    "50% tests passed, 1 test failed out of 2\n\n"
    "The following tests FAILED:\n"
    "\t  3 - B.Three (Timeout)\n"
    "Errors while running CTest\n";

constexpr const char* kAllPassed =
    "Test project /b\n"
    " 1/2 Test #1: A.One ....   Passed    0.01 sec\n"
    " 2/2 Test #2: A.Two ....   Passed    0.01 sec\n\n"
    "100% tests passed, 0 tests failed out of 2\n";

TEST(TestSummaryScript, CountsNamesTheFailedAndEndsWithTheRunsCode) {
  struct row {
    const char* log;
    int ctest_rc;
    int outside;
    std::string said;
    int rc;
  };
  const row rows[] = {
      {kRerunLeavesOne, 8, 0, "Failed tests:\n  B.Three (Timeout)\nctest: 2 passed, 1 failed, 0 skipped\n", 8},
      // A failed check outside ctest (a benchmark, the ThreadSanitizer run) counts and fails the run.
      {kAllPassed, 0, 1, "ctest: 2 passed, 1 failed, 0 skipped\n", 1},
      {kAllPassed, 0, 0, "ctest: 2 passed, 0 failed, 0 skipped\n", 0},
  };
  kx_test::temp_folder tmp;
  for (const row& r : rows) {
    kx_test::write_bytes(tmp.path + "/ctest.log", r.log);
    const std::string cmd = "env -u CI bash " + kx_test::source_path("scripts/test_summary.sh") + " " + tmp.path +
                            "/ctest.log " + std::to_string(r.ctest_rc) + " " + std::to_string(r.outside) + " >" +
                            tmp.path + "/out 2>&1; echo $?";
    const std::string rc = kx_test::run_command(cmd);
    EXPECT_EQ(kx_test::read_all(tmp.path + "/out"), r.said);
    EXPECT_EQ(std::stoi(rc), r.rc);
  }
}

}  // namespace
