// The directory probe: filters, sizes on disk against statvfs, the test combination, the walk's
// limits and the change tracking.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/record_file.h"
#include "harness/temp_folder.h"
#include "monitors/folder_probe.h"
#include "probe_test_util.h"

using kx_probe_test::entries;
using kx_probe_test::settings;

namespace {

void write_file(const std::string& path, size_t bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << std::string(bytes, 'z');
}

void set_age(const std::string& path, long seconds_ago) {
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = ::time(nullptr) - seconds_ago;
  tv[0].tv_usec = tv[1].tv_usec = 0;
  ::utimes(path.c_str(), tv);
}

struct dir_fixture : ::testing::Test {
  kx_test::temp_folder tmp;
  std::string dir;
  int64_t cluster = 0;
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    config_set_store_root(tmp.path);
    dir = tmp.path + "/watched";
    std::filesystem::create_directory(dir);
    // The allocation unit as Python's os.statvfs reports it.
    FILE* p = ::popen(("/usr/bin/python3 -c 'import os; print(os.statvfs(\"" + dir + "\").f_frsize)'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[32] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
    ::pclose(p);
    cluster = std::stoll(buf);
    ASSERT_GT(cluster, 0);
  }
  void TearDown() override { config_set_store_root("."); }
  xml_ptr monitor(std::initializer_list<std::pair<const char*, std::string>> extra = {}) {
    auto s = settings({{"id", "55"}, {"nv/dir", dir + "/"}, {"nv/filter/mode", "all"}});
    for (auto& [path, value] : extra) xml_set_value_at_path(s.get(), path, value.c_str());
    return s;
  }
  std::string run(xml_ptr s) {
    std::filesystem::remove(tmp.path + "/state/55.state");
    monitor_result_buffer r;
    dir_check(s.get(), 10, r, true);
    return entries(r);
  }
};

}  // namespace

TEST(FolderFilter, Patterns) {
  struct {
    const char *mode, *value, *name;
    bool counted;
  } cases[] = {
      {"suffix", ".log", "a.log", true},     {"suffix", ".log", "a.log.bak", false},
      {"suffix", "..log", "b.log", true},    {"suffix", "l+g", "x.l+g", true},
      {"prefix", "app", "app.1", true},      {"prefix", "app", "myapp.1", true},  // not anchored at the start
      {"prefix", "app", "app", false},       {"all", "", "anything", true},
      {"rx", "^x[0-9]$", "x5", true},        {"rx", "^x[0-9]$", "x55", false},
  };
  for (const auto& c : cases) {
    regex_ptr p = dir_filter_compile(c.mode, c.value);
    ASSERT_NE(p, nullptr);
    regex_capture whole{};
    EXPECT_EQ(regex_search(p.get(), c.name, c.name, std::strlen(c.name), &whole, 1), c.counted)
        << c.mode << " " << c.value << " " << c.name;
  }
  EXPECT_EQ(dir_filter_compile("Suffix", "x"), nullptr);
}

TEST_F(dir_fixture, SizesOnDiskAndTheTests) {
  write_file(dir + "/one.log", 1);
  write_file(dir + "/empty.log", 0);
  write_file(dir + "/big.txt", size_t(cluster) + 1);
  const std::string disk = std::to_string(cluster + 2 * cluster);
  const std::string plain = std::to_string(cluster + 2);
  struct {
    std::initializer_list<std::pair<const char*, std::string>> extra;
    std::string want;
  } cases[] = {
      {{}, "{0,1} {2,t}"},
      {{{"nv/thresholds/logic/filecount", "and"}, {"nv/thresholds/filecount/value", "3"}}, "{0,1} {2,t} {67,3}"},
      {{{"nv/thresholds/logic/filecount", "and"}, {"nv/thresholds/filecount/value", "2"}},
       "{0,0} {1,235} {67,3}"},
      {{{"nv/thresholds/logic/size", "and"}, {"nv/thresholds/size/type", "true"},
        {"nv/thresholds/size/value", disk}}, "{0,1} {2,t} {68," + disk + "}"},
      {{{"nv/thresholds/logic/size", "and"}, {"nv/thresholds/size/value", plain}}, "{0,1} {2,t} {68," + plain + "}"},
      {{{"nv/thresholds/logic/size", "and"}, {"nv/thresholds/size/mode", "lt"}, {"nv/thresholds/size/value", "5"}},
       "{0,0} {1,236} {68," + plain + "}"},
      {{{"nv/thresholds/logic/size", "and"}, {"nv/thresholds/size/type", "maybe"}}, "{0,0} {1,101}"},
      // Count "and" not met, size "or" met: the size decides.
      {{{"nv/thresholds/logic/filecount", "and"}, {"nv/thresholds/filecount/value", "9"},
        {"nv/thresholds/logic/size", "or"}, {"nv/thresholds/size/value", plain}},
       "{0,1} {2,t} {67,3} {68," + plain + "}"},
      {{{"nv/thresholds/logic/filecount", "and"}, {"nv/thresholds/filecount/value", "3"},
        {"nv/thresholds/logic/size", "and"}, {"nv/thresholds/size/value", "1"}},
       "{0,0} {1,236} {67,3} {68," + plain + "}"},
      {{{"nv/filter/mode", "suffix"}, {"nv/filter/value", "log"}, {"nv/thresholds/logic/filecount", "and"},
        {"nv/thresholds/filecount/value", "2"}}, "{0,1} {2,t} {67,2}"},
      {{{"nv/thresholds/logic/exist", "and"}, {"nv/thresholds/exist", "false"}}, "{0,0} {1,234}"},
      {{{"nv/thresholds/logic/exist", "and"}, {"nv/thresholds/exist", "true"}}, "{0,1} {2,t}"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(monitor(c.extra)), c.want);
}

TEST_F(dir_fixture, AgeAndAMissingFolder) {
  write_file(dir + "/old.log", 4);
  set_age(dir + "/old.log", 2 * 86400);
  EXPECT_EQ(run(monitor({{"nv/thresholds/logic/utc_diff", "and"}, {"nv/thresholds/logic/days_diff", "1"}})),
            "{0,0} {1,335}");
  EXPECT_EQ(run(monitor({{"nv/thresholds/logic/utc_diff", "and"}, {"nv/thresholds/logic/days_diff", "3"}})),
            "{0,1} {2,t}");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run(monitor({{"nv/thresholds/logic/exist", "and"}, {"nv/thresholds/exist", "true"}})),
            "{0,0} {1,238}");
  EXPECT_EQ(run(monitor({{"nv/thresholds/logic/exist", "and"}, {"nv/thresholds/exist", "false"}})), "{0,1} {2,t}");
  // A missing folder with only a count test: false with no code of its own reports 238.
  EXPECT_EQ(run(monitor({{"nv/thresholds/logic/filecount", "and"}})), "{0,0} {1,238}");
}

TEST_F(dir_fixture, WalkLimitsAndLinks) {
  std::string deep = dir;
  for (int i = 0; i < 131; ++i) {
    deep += "/d";
    std::filesystem::create_directory(deep);
    write_file(deep + "/a", 1);  // before "d": counted before the descent
  }
  std::filesystem::create_directory_symlink(dir, dir + "/c");  // a loop, listed before "d"
  auto s = monitor({{"nv/recurse", "true"}, {"nv/thresholds/logic/filecount", "and"},
                    {"nv/thresholds/filecount/mode", "gte"}});
  monitor_result_buffer r;
  dir_check(s.get(), 10, r, true);
  // Levels 1..128 are walked, the loop is not followed.
  EXPECT_EQ(entries(r), "{0,1} {2,t} {67,128}");

  // Past maxtest: 104 (a zero budget is passed at the 128th entry).
  std::filesystem::remove(tmp.path + "/state/55.state");
  for (int i = 0; i < 1000; ++i) write_file(dir + "/n" + std::to_string(i), 0);
  dir_check(s.get(), 0, r, true);
  EXPECT_EQ(entries(r), "{0,0} {1,104}");
}

TEST_F(dir_fixture, ChangesReturnTheTree) {
  write_file(dir + "/a", 1);
  auto s = monitor({{"nv/notify/filecount", "1"}, {"nv/thresholds/filecount/value", "1"}, {"nv/cgen", "8"}});
  monitor_result_buffer r;
  EXPECT_EQ(mon_directory_probe(s, 10, r), nullptr);
  EXPECT_EQ(mon_directory_probe(s, 10, r), nullptr);
  write_file(dir + "/b", 1);
  xml_ptr tree = mon_directory_probe(s, 10, r);
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(xml_get_text(tree.get(), "found", ""), "1");
  EXPECT_STREQ(xml_get_text(tree.get(), "filecount", ""), "2");
  EXPECT_STREQ(xml_get_text(xml_find_child(tree.get(), "match"), "cgen", ""), "8");
  xml_ptr out;
  mon_directory_scan_now(s, 10, out);
  EXPECT_STREQ(xml_get_text(out.get(), "standardsize", ""), "2");
  EXPECT_EQ(xml_find_value(out.get(), "errorcode"), nullptr);
}
