// The file property probe: checksum, times and sizes against Python's stdlib, the tests and the
// change tracking of the state file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "config/record_file.h"
#include "harness/temp_folder.h"
#include "monitors/file_probe_path.h"
#include "monitors/file_probe_state.h"
#include "monitors/file_property_probe.h"
#include "probe_test_util.h"

using kx_probe_test::entries;
using kx_probe_test::settings;

namespace {

std::string python(const std::string& code) {
  std::string out;
  FILE* p = ::popen(("/usr/bin/python3 -c '" + code + "'").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

struct fileprop_fixture : ::testing::Test {
  kx_test::temp_folder tmp;
  std::string file;
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    config_set_store_root(tmp.path);
    file = tmp.path + "/data.bin";
  }
  void TearDown() override { config_set_store_root("."); }
  xml_ptr monitor(std::initializer_list<std::pair<const char*, std::string>> extra = {}) {
    auto s = settings({{"id", "91"}, {"nv/dir", tmp.path}, {"nv/file", "data.bin"}});
    for (auto& [path, value] : extra) xml_set_value_at_path(s.get(), path, value.c_str());
    return s;
  }
};

const char* var(const xml_obj* tree, const char* name) {
  const xml_obj* m = xml_find_child(tree, "match");
  for (unsigned i = 0; const xml_obj* v = xml_find_child(m, "var", i); ++i)
    if (std::string(xml_get_text(v, "name", "")) == name) return xml_get_text(v, "value", "");
  return "?";
}

}  // namespace

TEST_F(fileprop_fixture, ChecksumAndTimesMatchPython) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += char(i * 7 + (i >> 9));  // past several 64 KB blocks
  write_file(file, data);
  file_properties p;
  bool os_error = true;
  uint32_t err = 1;
  ASSERT_TRUE(file_properties_read(p, mon_file_path(tmp.path, "data.bin"), true, os_error, err));
  EXPECT_FALSE(os_error);
  const std::string py = python("import zlib,os,time; d=open(\"" + file +
                                "\",\"rb\").read(); t=int(os.stat(\"" + file +
                                "\").st_mtime); print(zlib.crc32(d) ^ 0xFFFFFFFF); print(t); "
                                "print(time.asctime(time.gmtime(t)))");
  char crc[32], utc[32];
  ASSERT_EQ(std::sscanf(py.c_str(), "%31s %31s", crc, utc), 2) << py;
  EXPECT_EQ(std::to_string(p.checksum), crc);
  EXPECT_EQ(std::to_string(p.modified), utc);
  EXPECT_EQ(p.size, int64_t(data.size()));
  p.test_checksum = true;
  xml_ptr tree = file_properties_tree(p, file_properties{}, "12", tmp.path.c_str(), "data.bin");
  const std::string date = py.substr(py.find('\n', py.find('\n') + 1) + 1);  // asctime line with "\n"
  EXPECT_EQ(xml_get_text(tree.get(), "date", ""), date);
  EXPECT_EQ(xml_get_text(tree.get(), "utc", ""), std::string(utc));
  EXPECT_EQ(xml_get_text(tree.get(), "checksum", ""), std::string(crc));
  EXPECT_STREQ(xml_get_text(tree.get(), "sizefmt", ""), "200,000");
  EXPECT_STREQ(xml_get_text(xml_find_child(tree.get(), "match"), "cgen", ""), "12");
  EXPECT_STREQ(var(tree.get(), "checksum"), "passed");
  EXPECT_STREQ(var(tree.get(), "previousexist"), "no");
  EXPECT_STREQ(var(tree.get(), "previoussize"), "");
  EXPECT_NE(xml_find_child(tree.get(), "matches"), nullptr);
}

TEST(FilePropertyText, DigitsGrouped) {
  struct {
    int64_t v;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-1234567, "-1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(digits_grouped(c.v), c.text);
}

TEST_F(fileprop_fixture, TestsOnAFirstRun) {
  write_file(file, std::string(100, 'a'));
  struct {
    std::initializer_list<std::pair<const char*, std::string>> extra;
    bool present;
    const char* want;
  } cases[] = {
      {{}, true, "{0,1} {2,t}"},
      {{}, false, "{0,1} {2,t}"},  // default threshold "exists" asks nothing
      {{{"nv/thresholds/exist", "notexist"}}, true, "{0,0} {1,230} {2,t}"},
      {{{"nv/thresholds/exist", "notexist"}}, false, "{0,1} {2,t}"},
      {{{"nv/thresholds/exist", "exist"}}, false, "{0,0} {1,121} {9,2}"},
      {{{"nv/tests/size", "1"}, {"nv/thresholds/size/mode", "GT"}, {"nv/thresholds/size/value", "100"}}, true,
       "{0,0} {1,233} {2,t} {8,100}"},
      {{{"nv/tests/size", "1"}, {"nv/thresholds/size/mode", "gte"}, {"nv/thresholds/size/value", "100"}}, true,
       "{0,1} {2,t} {8,100}"},
      {{{"nv/tests/size", "true"}, {"nv/thresholds/size/mode", "about"}}, true, "{0,0} {1,101}"},
      {{{"nv/tests/date", "true"}, {"nv/thresholds/utc", "5"}}, true, "{0,0} {1,231} {2,t} {66,T}"},
      {{{"nv/tests/checksum", "true"}, {"nv/thresholds/checksum", "5"}}, true, "{0,0} {1,232} {2,t} {7,C}"},
  };
  for (const auto& c : cases) {
    std::remove((tmp.path + "/state/91.state").c_str());
    if (c.present) write_file(file, std::string(100, 'a'));
    else std::remove(file.c_str());
    auto s = monitor(c.extra);
    monitor_result_buffer r = kx_probe_test::stale_buffer();
    EXPECT_EQ(mon_fileprop_probe(s, 10, r), nullptr);  // a first run returns no tree
    std::string got = entries(r);
    struct stat st {};
    ::stat(file.c_str(), &st);
    std::string want = c.want;
    if (auto at = want.find('T'); at != std::string::npos) want.replace(at, 1, std::to_string(st.st_mtime));
    if (auto at = want.find('C'); at != std::string::npos) {
      const std::string crc = python("import zlib; print(zlib.crc32(b\"a\"*100) ^ 0xFFFFFFFF, end=\"\")");
      want.replace(at, 1, crc);
    }
    EXPECT_EQ(got, want) << c.want;
  }
}

TEST_F(fileprop_fixture, ChangesSinceThePreviousRun) {
  write_file(file, "abc");
  auto s = monitor({{"nv/notify/size", "true"}, {"nv/tests/checksum", "true"}, {"nv/tests/exist", "false"},
                    {"nv/thresholds/checksum", "0"}, {"nv/cgen", "4"}});
  monitor_result_buffer r;
  EXPECT_EQ(mon_fileprop_probe(s, 10, r), nullptr);
  EXPECT_EQ(mon_fileprop_probe(s, 10, r), nullptr);  // nothing changed
  std::string state;
  mon_open_state_file_by_id(91).read(state);
  EXPECT_EQ(mon_state_lines(state).size(), 5u);  // the checksum line is kept

  write_file(file, "abcdef");
  xml_ptr tree = mon_fileprop_probe(s, 10, r);
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(xml_get_text(tree.get(), "found", ""), "1");
  EXPECT_STREQ(var(tree.get(), "previoussize"), "3");
  EXPECT_STREQ(var(tree.get(), "size"), "6");
  EXPECT_STREQ(var(tree.get(), "filename"), "data.bin");

  // Same size, other bytes: only the checksum changed, which the user did not ask to hear about.
  write_file(file, "abcdeX");
  tree = mon_fileprop_probe(s, 10, r);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(xml_find_value(tree.get(), "found"), nullptr);
  EXPECT_EQ(mon_fileprop_probe(s, 10, r), nullptr);

  xml_ptr out;
  mon_fileprop_scan_now(s, 10, out);
  EXPECT_STREQ(xml_get_text(out.get(), "exist", ""), "true");
  EXPECT_EQ(xml_find_value(out.get(), "found"), nullptr);
  auto missing = settings({{"nv/file", "x"}});
  mon_fileprop_scan_now(missing, 10, out);
  EXPECT_STREQ(xml_get_text(out.get(), "errorcode", ""), "101");
}
