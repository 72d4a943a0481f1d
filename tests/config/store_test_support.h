// A store rooted in a temporary folder, for the start-up load tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/memq.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/hierarchy_link.h"
#include "config/quirks.h"
#include "config/record_file.h"
#include "config/store_init.h"
#include "config/store_load.h"
#include "harness/small_fs.h"
#include "harness/temp_folder.h"

namespace kx_test {

// The settings a monitor record needs to take its tree.
inline const std::string monitor_fields = "<enabled>true</enabled><testing><up>300</up><warn>60</warn><down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>1</maxtest>";

class store_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    std::filesystem::create_directories(dir.path + "/config");
    config_set_store_root(dir.path);
    config_store_reset_for_tests();
    quirks_reset_for_tests();
    config_ids_reset(1700000000);
  }
  void TearDown() override {
    config_store_reset_for_tests();
    config_set_store_root(".");
  }

  std::string native(const std::string& relative) const { return dir.path + "/" + relative; }
  // The designed path of a file below the root, as the loaders name it in their lines.
  std::string designed(const std::string& relative) const {
    std::string p = dir.path + "\\" + relative;
    for (size_t i = dir.path.size(); i < p.size(); ++i)
      if (p[i] == '/') p[i] = '\\';
    return p;
  }

  // A hand-made (plain XML) record file.
  void write_file(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(native(relative)).parent_path());
    std::ofstream(native(relative), std::ios::binary) << text;
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(native(relative)); }
  std::vector<std::string> files_in(const std::string& relative) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(native(relative), ec))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  xml_ptr read_record(const std::string& relative, int64_t* id = nullptr) const {
    uint32_t type = 0;
    const char* error = nullptr;
    return config_read_object_file(native(relative), id, &type, &error);
  }

  // Runs `body` with .\config on a tmpfs of 1 MB (in a mount namespace of the test's own), for the
  // disk-full cases; skips where no tmpfs can be mounted (not root).
  void on_small_config(const std::function<void(small_fs&)>& body) {
    std::string why;
    bool mounted = false;
    const bool entered = run_in_private_mounts(
        [&] {
          small_fs fs(dir.path + "/fs", 1 << 20);
          why = fs.why();
          if (!fs.ok() || !fs.bind("config", native("config"))) return;
          mounted = true;
          body(fs);
        },
        why);
    if (!entered || !mounted) GTEST_SKIP() << why;
  }

  // The bytes of every file below `relative`, by path.
  std::map<std::string, std::string> contents(const std::string& relative) const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(native(relative), ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  // The queue's lines with the time prefix "[<digits>] " taken off; line ends kept.
  static std::vector<std::string> lines(const MemQ& q) {
    std::vector<std::string> out;
    const std::string text = q.to_string();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(start, end - start);
      size_t digits = line.size() > 1 && line[0] == '[' ? line.find_first_not_of("0123456789", 1) : 1;
      const bool prefixed = digits > 1 && digits + 1 < line.size() && line[digits] == ']' && line[digits + 1] == ' ';
      EXPECT_TRUE(prefixed) << line;
      out.push_back(prefixed ? line.substr(digits + 2) : line);
      start = end;
    }
    return out;
  }

  temp_folder dir;
};

// An empty store as start-up leaves it: the singletons and system groups made and linked.
class linked_store_fixture : public store_fixture {
 protected:
  void SetUp() override {
    store_fixture::SetUp();
    uint32_t build = 0;
    ASSERT_TRUE(config_store_init(nullptr, build));
    ASSERT_TRUE(config_link_hierarchy());
  }
};

}  // namespace kx_test
