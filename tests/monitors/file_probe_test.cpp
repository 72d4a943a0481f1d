// The file content probe: appended lines read from the stored offset, the pattern matcher's
// captures and limits, and the state file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "config/record_file.h"
#include "harness/temp_folder.h"
#include "monitors/file_probe.h"
#include "monitors/file_probe_path.h"
#include "monitors/file_probe_state.h"
#include "monitors/line_matcher.h"
#include "monitors/resource_frame.h"
#include "probe_test_util.h"

using kx_probe_test::settings;

namespace {

void write_file(const std::string& path, const std::string& text, bool append = false) {
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f << text;
}

struct file_fixture : ::testing::Test {
  kx_test::temp_folder tmp;
  std::string log;
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    config_set_store_root(tmp.path);
    log = tmp.path + "/app.log";
  }
  void TearDown() override { config_set_store_root("."); }
  xml_ptr monitor(const char* pattern = "ERROR (\\w+)") {
    auto s = settings({{"id", "77"}, {"nv/dir", tmp.path}, {"nv/file", "app.log"}});
    xml_obj* m = xml_add_new_child(xml_make_path(s.get(), "nv/matches"), "m");
    xml_set_value(m, "value", pattern);
    xml_set_value(m, "cgen", "5");
    return s;
  }
  std::string state() {
    std::string t;
    mon_open_state_file_by_id(77).read(t);
    return t;
  }
  std::string path() { return mon_file_path(tmp.path, "app.log"); }
};

const char* var_offset(const xml_obj* match) {
  return xml_get_text(xml_find_child(match, "var"), "value", "");
}

}  // namespace

TEST(FileProbePath, SeparatorsAndRuns) {
  struct {
    const char *dir, *file, *path;
  } cases[] = {
      {"C:/tools//", "check.exe", "C:\\tools\\check.exe"},
      {"\\\\server\\\\share", "x", "\\\\server\\share\\x"},
      {"/tmp//a/", "b.log", "\\tmp\\a\\b.log"},
      {"", "b.log", "\\b.log"},
      {".", "b.log", ".\\b.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(mon_file_path(c.dir, c.file), c.path) << c.dir;
}

TEST_F(file_fixture, FirstRunStoresEndThenAppendedLinesWithOffsets) {
  write_file(log, std::string(100000, 'x') + "\nERROR old\n");
  auto s = monitor();
  monitor_result_buffer r;
  EXPECT_EQ(mon_file_probe(s, 10, r), nullptr);
  EXPECT_EQ(kx_probe_test::entries(r), "{0,1} {2,t}");
  const int64_t end = 100000 + 11;
  EXPECT_EQ(state(), path() + "\r\n" + std::to_string(end) + "\r\n");

  const std::string long_line = "ERROR long " + std::string(9000, 'y');  // spans three 4096-byte blocks
  write_file(log, "noise\r\nERROR disk\r\n" + long_line + "\nERROR tail", true);
  xml_ptr tree = mon_file_probe(s, 10, r);
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(xml_get_text(tree.get(), "found", ""), "3");
  ASSERT_EQ(xml_count_elements(tree.get(), "match"), 3u);
  const xml_obj* m0 = xml_find_child(tree.get(), "match", 0);
  EXPECT_STREQ(xml_get_text(m0, "cgen", ""), "5");
  EXPECT_STREQ(xml_get_text(xml_find_child(m0, "capture"), "name", ""), "1");
  EXPECT_STREQ(xml_get_text(xml_find_child(m0, "capture"), "value", ""), "disk");  // no "\r"
  EXPECT_EQ(var_offset(m0), std::to_string(end + 7));
  const xml_obj* m1 = xml_find_child(tree.get(), "match", 1);
  EXPECT_EQ(var_offset(m1), std::to_string(end + 7 + 12));
  const xml_obj* m2 = xml_find_child(tree.get(), "match", 2);
  EXPECT_STREQ(xml_get_text(xml_find_child(m2, "capture"), "value", ""), "tail");
  const int64_t final_end = end + 7 + 12 + int64_t(long_line.size()) + 1 + 10;
  EXPECT_EQ(var_offset(m2), std::to_string(final_end - 10));
  EXPECT_EQ(state(), path() + "\r\n" + std::to_string(final_end) + "\r\n");  // past the unterminated line

  EXPECT_EQ(mon_file_probe(s, 10, r), nullptr);  // nothing new
  EXPECT_TRUE(r.passed());
}

TEST_F(file_fixture, TruncatedFileIsReadFromTheStart) {
  write_file(log, "ERROR a\nERROR b\nERROR c\n");
  auto s = monitor();
  monitor_result_buffer r;
  mon_file_probe(s, 10, r);
  write_file(log, "");
  write_file(log, "ERROR x\nERROR y\n", true);
  xml_ptr tree = mon_file_probe(s, 10, r);
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(xml_get_text(tree.get(), "found", ""), "2");
  EXPECT_STREQ(var_offset(xml_find_child(tree.get(), "match", 0)), "0");
  EXPECT_STREQ(var_offset(xml_find_child(tree.get(), "match", 1)), "8");
}

TEST_F(file_fixture, FortyMatchesRecordFifteenAndExclusionsDrop) {
  write_file(log, "");
  auto s = monitor();
  xml_obj* ex = xml_add_new_child(xml_make_path(s.get(), "nv/exclusions"), "e");
  xml_set_value(ex, "value", "skip");
  monitor_result_buffer r;
  mon_file_probe(s, 10, r);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "ERROR n" + std::to_string(i) + "\nERROR skip\n";
  write_file(log, text, true);
  xml_ptr tree = mon_file_probe(s, 10, r);
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(xml_get_text(tree.get(), "found", ""), "40");
  EXPECT_EQ(xml_count_elements(tree.get(), "match"), mon_file_match_nodes);
}

TEST_F(file_fixture, RenamedFileStartsAtItsEnd) {
  write_file(log, "ERROR a\n");
  write_file(tmp.path + "/other.log", "ERROR b\n");
  auto s = monitor();
  monitor_result_buffer r;
  mon_file_probe(s, 10, r);
  xml_set_value_at_path(s.get(), "nv/file", "other.log");
  EXPECT_EQ(mon_file_probe(s, 10, r), nullptr);
  std::string t;
  mon_open_state_file_by_id(77).read(t);
  EXPECT_EQ(t, mon_file_path(tmp.path, "other.log") + "\r\n8\r\n");
}

TEST_F(file_fixture, FailuresAndTheEditPageScan) {
  monitor_result_buffer r;
  auto none = settings({{"id", "77"}, {"nv/file", "x"}});
  EXPECT_EQ(mon_file_probe(none, 10, r), nullptr);
  EXPECT_EQ(kx_probe_test::entries(r), "{0,0} {1,101}");
  auto missing = monitor();
  EXPECT_EQ(mon_file_probe(missing, 10, r), nullptr);
  EXPECT_EQ(kx_probe_test::entries(r), "{0,0} {1,121}");
  xml_ptr empty;
  EXPECT_EQ(mon_file_probe(empty, 10, r), nullptr);
  EXPECT_EQ(kx_probe_test::entries(r), "{0,0} {1,101}");

  // A second run of the same monitor while one holds the state file is refused.
  write_file(log, "ERROR z\n");
  {
    auto s = monitor();
    mon_state_claim busy(s.get());
    ASSERT_TRUE(busy.ok());
    EXPECT_EQ(mon_file_probe(s, 10, r), nullptr);
    EXPECT_EQ(kx_probe_test::entries(r), "{0,0} {1,139}");
  }

  auto s = monitor();
  xml_ptr out;
  mon_file_scan_now(s, 10, out);  // the whole file, no state
  EXPECT_STREQ(xml_get_text(out.get(), "found", ""), "1");
  mon_file_scan_now(missing = settings({{"nv/dir", tmp.path}, {"nv/file", "gone.log"}}), 10, out);
  EXPECT_STREQ(xml_get_text(out.get(), "errorcode", ""), "121");
  auto nothing = monitor("NEVER");
  mon_file_scan_now(nothing, 10, out);
  EXPECT_STREQ(xml_get_text(out.get(), "found", ""), "0");
}

TEST_F(file_fixture, AFifoInPlaceOfTheFileFailsAtOnce) {
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  auto run = [&](auto&& body) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
      // Stuck in the open: a writer that comes and goes lets it on to the end of the FIFO, so
      // the test reports instead of hanging.
      int w = ::open(log.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      done.wait();
      ADD_FAILURE() << "the probe waited for a writer of the FIFO";
    }
    return done.get();
  };
  auto s = monitor();
  EXPECT_EQ(run([&] {
              monitor_result_buffer r;
              mon_file_probe(s, 10, r);
              return kx_probe_test::entries(r);
            }),
            "{0,0} {1,121}");
  EXPECT_EQ(run([&] {
              xml_ptr out;
              mon_file_scan_now(s, 10, out);
              return std::string(xml_get_text(out.get(), "errorcode", ""));
            }),
            "121");
}

TEST(LineMatcher, PatternsLimitsAndCaptures) {
  xml_ptr m(xml_new()), e(xml_new());
  xml_add_value(m.get(), "text", "not a node");
  xml_set_value(xml_add_new_child(m.get(), "p"), "value", "");
  xml_set_value(xml_add_new_child(m.get(), "p"), "value", "(unclosed");
  xml_set_value(xml_add_new_child(m.get(), "p"), "value", "(.*?)");
  for (int i = 0; i < 30; ++i) xml_set_value(xml_add_new_child(m.get(), "p"), "value", "x");
  xml_set_value(xml_add_new_child(e.get(), "p"), "value", "^#");
  line_matcher lm(m.get(), e.get());
  EXPECT_EQ(lm.include_count(), 20u);
  xml_ptr results(xml_new());
  xml_obj* node = nullptr;
  ASSERT_TRUE(lm.match("whole line", results.get(), &node));
  ASSERT_NE(node, nullptr);
  // "(.*?)" became "(.*)": the capture is the whole line, not the empty text.
  EXPECT_STREQ(xml_get_text(xml_find_child(node, "capture"), "value", ""), "whole line");
  EXPECT_FALSE(xml_find_value(node, "cgen"));
  EXPECT_FALSE(lm.match("# comment", results.get(), &node));
  EXPECT_EQ(node, nullptr);
  line_matcher empty(nullptr, nullptr);
  EXPECT_FALSE(empty.match("anything", nullptr, nullptr));
}
