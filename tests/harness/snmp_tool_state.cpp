// Net-SNMP's tools keep their state (engineBoots, oldEngineID) in one file per machine, which each
// run rewrites without a lock. Tools run side by side by parallel tests leave it with two lines of
// each, and from then on every tool warns on stderr and an SNMPv3 request times out, until some run
// rewrites the file cleanly. So every test process gives the tools it starts a folder of their own.
//
// The folder belongs to the run of the tests, not to the process image: it is made when the tests
// begin and removed when they end, by GoogleTest. A copy of a test binary that never runs its tests
// (a double that waits to be killed), a forked child that ends by _exit, and the order in which
// static objects go at exit therefore leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "harness/temp_folder.h"

namespace {

class snmp_tool_state : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<kx_test::temp_folder>();
    if (folder_->path.empty()) return;
    // Made beforehand, or each tool says on stderr that it created it.
    ::mkdir((folder_->path + "/cert_indexes").c_str(), 0700);
    ::setenv("SNMP_PERSISTENT_DIR", folder_->path.c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<kx_test::temp_folder> folder_;
};

// GoogleTest owns the environment and calls it around the tests.
[[maybe_unused]] ::testing::Environment* const state = ::testing::AddGlobalTestEnvironment(new snmp_tool_state);

}  // namespace
