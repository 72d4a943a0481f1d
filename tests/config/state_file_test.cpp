// Run-state files: whole texts and first lines, replaced whole; missing and unreadable files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/record_file.h"
#include "config/state_file.h"
#include "harness/temp_folder.h"

namespace {

// Writes, reads and refuses run-state files below a temporary store root. The root is a global
// setting, so SetUp points it at the test's folder and TearDown sets it back to the current
// directory. native gives the real path of a state file, for tests that put something there
// without state_file_write.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path.empty());
    config_set_store_root(tmp_.path);
  }
  void TearDown() override { config_set_store_root("."); }
  std::string native(int64_t id) const { return tmp_.path + "/state/" + std::to_string(id) + ".state"; }
  kx_test::temp_folder tmp_;
};

TEST_F(StateFile, WholeTextsAndFirstLines) {
  std::string text = "stale";
  ASSERT_TRUE(state_file_read_all(5, text));  // none yet
  EXPECT_EQ(text, "");
  // A missing file counts as an empty text for read_all but as a failure for read_line, which has
  // no line to give.
  EXPECT_FALSE(state_file_read_line(5, text));
  ASSERT_TRUE(state_file_write(5, "10\r\n20\r\n"));
  ASSERT_TRUE(state_file_read_all(5, text));
  EXPECT_EQ(text, "10\r\n20\r\n");
  ASSERT_TRUE(state_file_read_line(5, text));
  EXPECT_EQ(text, "10");
  // Shorter than the text before it, so any remainder of the old content would show.
  ASSERT_TRUE(state_file_write(5, "7"));
  ASSERT_TRUE(state_file_read_all(5, text));
  EXPECT_EQ(text, "7");
}

TEST_F(StateFile, WhatIsNotAStateTextIsRefused) {
  std::filesystem::create_directories(tmp_.path + "/state");
  std::ofstream(native(6), std::ios::binary) << std::string(70000, '1');
  std::string text = "stale";
  EXPECT_FALSE(state_file_read_all(6, text));
  EXPECT_EQ(text, "");
  // A folder where the file should be cannot be read either.
  std::filesystem::create_directories(native(8));
  EXPECT_FALSE(state_file_read_all(8, text));
}

}  // namespace
