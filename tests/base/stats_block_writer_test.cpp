// The statistics block writer's close as the kernel sees it: strace records the system calls of a
// child process of this binary that writes and closes one file.
#include "base/stats_block_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/temp_folder.h"

extern char** environ;

namespace {

constexpr const char* strace = "/usr/bin/strace";

}  // namespace

// A closed file is flushed to disk before its handle goes: the promotion renames closed day files
// and then deletes the files they were made from, and a crash in between must not find them empty.
TEST(StatsBlockWriter, CloseFlushesTheFileToDiskBeforeItsHandleGoes) {
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  kx_test::temp_folder tmp;
  ASSERT_FALSE(tmp.path.empty());
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string trace = tmp.path + "/trace";
  std::vector<std::string> args{strace, "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,syncfs,close", "-o", trace,
                                self, "--gtest_filter=StatsBlockWriter.DISABLED_CloseChild",
                                "--gtest_also_run_disabled_tests"};
  // LeakSanitizer cannot run under ptrace: the traced child leaves leak checks to the other tests.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> env_text{"KX_STATS_CLOSE_DIR=" + tmp.path,
                                    std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env_text.emplace_back(*e);
  std::vector<char*> argv, env;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, strace, &quiet, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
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
