/*
 * Exercises the naming, creation and sweeping of temporary files whose names carry the pid of the
 * process that writes them. The sweep test fills a folder tree with files of an ended, a running
 * and the current process, sweeps it without and then with subfolders, and compares what is left
 * each time. Its steps share one tree, so the count expected of a later sweep depends on what the
 * earlier ones removed.
 */
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness/temp_folder.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A pid that no process has: a child's, once it has ended and been reaped.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // process.
  if (pid == 0) ::_exit(0);
  // Until waitpid returns, the ended child is a zombie and its pid still counts as existing.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// An age of 0 keeps the fresh times; otherwise access and modification time both move that many
// seconds into the past.
void touch(const fs::path& p, time_t age = 0) {
  // The unnamed stream closes at the end of this statement, so its write can't disturb the times
  // set afterwards.
  std::ofstream(p) << "x";
  if (age) {
    const timeval t[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
    ::utimes(p.c_str(), t);
  }
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

TEST(TempFiles, NamesOfTheTemporaryFormAndTheirWriters) {
  struct Case {
    const char* name;
    bool temp;
    pid_t pid;
  };
  // The accepted names fit a reading from the right: the last dash sets off the counter, the one
  // before it the pid, and the rest after the tilde is the stem. So "~-17-4242-3" has the stem
  // "-17" and the pid 4242. A counter of 4294967295 is accepted, while a pid of 0 or 99999999999
  // is refused.
  const Case cases[] = {
      {"~serversettings-4242-0", true, 4242},
      {"~-17-4242-3", true, 4242},  // a record with a negative id
      {"~-4242-12", true, 4242},    // an empty stem
      {"~kxcredentials-1-4294967295", true, 1},
      {"~a-b-1-2", true, 1},
      {"serversettings-4242-0", false, 0},
      {"~serversettings.x-4242-0", false, 0},  // never carries an extension
      {"~serversettings-4242-", false, 0},
      {"~serversettings--0", false, 0},
      {"~serversettings-42a-0", false, 0},
      {"~serversettings-0-0", false, 0},
      {"~serversettings-99999999999-0", false, 0},
      {"~serversettings-4242", false, 0},
      {"~", false, 0},
      {".newkey.AbC123", false, 0},
  };
  for (const Case& c : cases) {
    pid_t pid = 0;
    EXPECT_EQ(temp_file_writer(c.name, pid), c.temp) << c.name;
    if (c.temp) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
}

TEST(TempFiles, CreatedNamesCarryTheStemAndThisProcessAndNeverRepeat) {
  kx_test::temp_folder tmp;
  // The stem ends at the first dot, not the last: "12.old.x" has to give a name that starts with
  // "~12-".
  const std::string target = tmp.path + "\\12.old.x";
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    std::string temp;
    const int fd = create_temp_file(target, temp);
    ASSERT_GE(fd, 0);
    file_close(fd);
    // Either separator is accepted, as the target mixes the folder's own path with a backslash.
    const std::string name = temp.substr(temp.find_last_of("\\/") + 1);
    EXPECT_TRUE(name.starts_with("~12-" + std::to_string(::getpid()) + "-")) << name;
    pid_t pid = 0;
    EXPECT_TRUE(temp_file_writer(name, pid)) << name;
    EXPECT_EQ(pid, ::getpid());
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_TRUE(fs::exists(tmp.path + "/" + name));
  }
  std::string temp;
  EXPECT_EQ(create_temp_file(tmp.path + "\\missing\\a.x", temp), -1);
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);
}

TEST(TempFiles, TheSweepRemovesLeftoversOfEndedWritersOnly) {
  kx_test::temp_folder tmp;
  const fs::path top = tmp.path, sub = top / "monitors";
  fs::create_directories(sub / "deeper");
  const std::string dead = std::to_string(ended_pid());
  // A writer that still runs: a child that waits until the test ends it.
  const pid_t live_pid = ::fork();
  if (live_pid == 0) {
    ::pause();
    ::_exit(0);
  }
  // A failed fork has to end the test here: with -1 as the pid, the kill further down would signal
  // every process this user may signal.
  ASSERT_GT(live_pid, 0);
  const std::string live = std::to_string(live_pid);
  const std::string self = std::to_string(::getpid());

  // This set is both the list of entries to make and the exact listing expected after each of the
  // first two sweeps, so a name wrongly removed shows up as well as one wrongly left.
  const std::set<std::string> kept = {
      "~serversettings-" + live + "-0",  // its writer runs
      "serversettings.x",
      "~notes.txt",
      "~a-b-c",
      ".newkey.Fresh1",                  // an earlier build's key temporary, just made
      "~dir-" + dead + "-0",             // a folder, not a file
      "monitors",
  };
  for (const std::string& n : kept) {
    if (n.starts_with("~dir") || n == "monitors") fs::create_directories(top / n);
    else touch(top / n);
  }
  for (const std::string& n : {"~serversettings-" + dead + "-0", "~credentials-" + dead + "-7",
                               "~serversettings-" + self + "-1"})  // this process's own: an earlier run's pid
    touch(top / n);
  // The name holds no pid, so only its age of an hour sets it apart from ".newkey.Fresh1", which
  // stays.
  touch(top / ".newkey.Old123", 3600);
  touch(sub / ("~12-" + dead + "-1"));
  touch(sub / "12.x");
  touch(sub / "deeper" / ("~13-" + dead + "-1"));

  // Without subfolders only the top folder is swept.
  temp_sweep one = remove_leftover_temp_files(tmp.path, false);
  // The four are the two names with the ended pid, the one with this process's own pid and the
  // hour-old ".newkey" file.
  EXPECT_EQ(one.removed, 4u);
  EXPECT_EQ(one.failed, 0u);
  EXPECT_EQ(names_in(top), kept);
  EXPECT_EQ(names_in(sub), (std::set<std::string>{"~12-" + dead + "-1", "12.x", "deeper"}));

  temp_sweep two = remove_leftover_temp_files(tmp.path, true);
  // The top folder has nothing more to give, so the one removal is the "~12-" file in "monitors".
  EXPECT_EQ(two.removed, 1u);
  EXPECT_EQ(names_in(top), kept);
  EXPECT_EQ(names_in(sub), (std::set<std::string>{"12.x", "deeper"}));
  EXPECT_EQ(names_in(sub / "deeper"), std::set<std::string>{"~13-" + dead + "-1"}) << "one level only";

  // Once its writer has ended, the live writer's file goes too.
  ::kill(live_pid, SIGKILL);
  ::waitpid(live_pid, nullptr, 0);
  // The child has been reaped as well as killed, so its pid is gone by the time the sweep looks.
  EXPECT_EQ(remove_leftover_temp_files(tmp.path, false).removed, 1u);
  EXPECT_FALSE(fs::exists(top / ("~serversettings-" + live + "-0")));

  EXPECT_EQ(remove_leftover_temp_files(tmp.path + "/none", true).removed, 0u);
}
