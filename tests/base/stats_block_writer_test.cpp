// The statistics block writer as the kernel sees it: strace records the system calls of a child
// process of this binary that writes and closes one file, or kills it at one of them.
#include "base/stats_block_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness/quiet_spawn.h"
#include "harness/temp_folder.h"
#include "platform/temp_files.h"

namespace {

constexpr const char* strace = "/usr/bin/strace";

// Runs the disabled test `child` of this binary under strace with `trace_args`, the folder in
// KX_STATS_CLOSE_DIR; its wait status.
int traced_child(const std::vector<std::string>& trace_args, const std::string& child, const std::string& dir) {
  const std::string self = kx_test::own_program();
  if (self.empty()) return -1;
  std::vector<std::string> args{strace};
  args.insert(args.end(), trace_args.begin(), trace_args.end());
  args.insert(args.end(), {self, "--gtest_filter=StatsBlockWriter." + child, "--gtest_also_run_disabled_tests"});
  // LeakSanitizer cannot run under ptrace: the traced child leaves leak checks to the other tests.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> env{"KX_STATS_CLOSE_DIR=" + dir,
                               std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0"};
  for (std::string& e : kx_test::environment_without({"ASAN_OPTIONS"})) env.push_back(std::move(e));
  return kx_test::spawn_quietly(strace, std::move(args), std::move(env));
}

}  // namespace

// A closed file is flushed to disk before its handle goes: the promotion renames closed day files
// and then deletes the files they were made from, and a crash in between must not find them empty.
TEST(StatsBlockWriter, CloseFlushesTheFileToDiskBeforeItsHandleGoes) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  kx_test::temp_folder tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string trace = tmp.path + "/trace";
  const int status =
      traced_child({"-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,syncfs,close", "-o", trace}, "DISABLED_CloseChild", tmp.path);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ASSERT_TRUE(std::filesystem::exists(tmp.path + "/day.tlog"));

  // The calls on the file, in order: a flush of it comes before its close.
  const std::string file = "<" + tmp.path + "/day.tlog>";
  std::ifstream in(trace);
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    if (line.find(file) == std::string::npos) continue;
    const size_t name = line.find_first_not_of("0123456789 ");
    calls.push_back(line.substr(name, line.find('(', name) - name));
  }
  ASSERT_FALSE(calls.empty()) << "no call on " << file;
  EXPECT_EQ(calls.back(), "close");
  const bool flushed = calls.size() >= 2 && (calls[calls.size() - 2] == "fsync" || calls[calls.size() - 2] == "fdatasync");
  EXPECT_TRUE(flushed) << "the calls on the file: " << testing::PrintToString(calls);
}

// The process CloseFlushesTheFileToDiskBeforeItsHandleGoes traces: one file with one record, closed.
TEST(StatsBlockWriter, DISABLED_CloseChild) {
  const char* dir = std::getenv("KX_STATS_CLOSE_DIR");
  if (!dir) GTEST_SKIP() << "runs only as the child of CloseFlushesTheFileToDiskBeforeItsHandleGoes";
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  stats_block_writer w;
  w.open_header(now, 1, 2);
  ASSERT_TRUE(w.create(std::string(dir) + "/day.tlog"));
  uint16_t slot = 0;
  ASSERT_TRUE(w.slot_of(7, slot));
  const uint8_t record[16] = {stats_kind_value, 1};
  w.queue(record, sizeof record);
  w.widen_range(now, now);
  EXPECT_TRUE(w.close(stats_state_stopped, 1, now));
}

// A file that readers list while it is written (the service's statistics files) is killed at
// the first write of its making, the header's: no file is then under its name shorter than the
// header (the reporting service would take it for a damaged one), and the temporary file the kill
// left is one the next start's sweep removes. Only the child's main thread is traced (no -f),
// so the write killed at is the same in every run.
TEST(StatsBlockWriter, AKillAtTheHeaderLeavesNoShortFileUnderItsName) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  kx_test::temp_folder tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string dir = tmp.path + "/dbtmp", trace = tmp.path + "/trace";
  std::filesystem::create_directories(dir);
  constexpr const char* writes = "trace=write,pwrite64,writev,pwritev,pwritev2";
  int status = traced_child({"-qq", "-y", "-e", writes, "-o", trace}, "DISABLED_WholeChild", dir);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The first write into the folder, as its call's name and its number among the calls so named.
  std::ifstream in(trace);
  std::map<std::string, int> counts;
  std::string call;
  for (std::string line; std::getline(in, line);) {
    const std::string name = line.substr(0, line.find('('));
    const int nth = ++counts[name];
    if (line.find("<" + dir + "/") != std::string::npos) {
      call = name + ":signal=SIGKILL:when=" + std::to_string(nth);
      break;
    }
  }
  ASSERT_FALSE(call.empty()) << "no write into " << dir;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  status = traced_child({"-qq", "-o", "/dev/null", "-e", writes, "-e", "inject=" + call}, "DISABLED_WholeChild", dir);
  ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 137))
      << "status " << status;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename() == "day.tlog") {
      EXPECT_GE(e.file_size(), stats_log_header_size) << "a short file under the name";
    }
  }
  platform::remove_leftover_temp_files(dir, false);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != "day.tlog") left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << testing::PrintToString(left);

  // The name is free or whole: a new file is made beside it or under it.
  stats_block_writer w;
  w.open_header(1700000000, 1, 2);
  EXPECT_TRUE(w.create_whole(dir + "/day.tlog") || std::filesystem::file_size(dir + "/day.tlog") >= stats_log_header_size);
}

// The process AKillAtTheHeaderLeavesNoShortFileUnderItsName kills: one file made whole, then closed.
TEST(StatsBlockWriter, DISABLED_WholeChild) {
  const char* dir = std::getenv("KX_STATS_CLOSE_DIR");
  if (!dir) GTEST_SKIP() << "runs only as the child of AKillAtTheHeaderLeavesNoShortFileUnderItsName";
  stats_block_writer w;
  w.open_header(1700000000, 1, 2);
  ASSERT_TRUE(w.create_whole(std::string(dir) + "/day.tlog"));
  EXPECT_TRUE(w.close(stats_state_stopped, 1, 1700000000));
}
