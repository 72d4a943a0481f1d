// What a machine that loses its power finds: the real kxrestore in a terminal, traced (strace -y,
// every call on a file, every flush), restores installation A's backup into installation B. Read
// in their order, the calls must show that every file it wrote was flushed, with the times and
// owner it was given, before it was renamed into place, and that every folder whose entries it
// changed (a file renamed in or out, a file removed, a folder made or removed) was flushed after
// that change and before the result page said "Restore Complete".
#include "harness/call_trace.h"
#include "harness/restore_terminal.h"
#include "harness/temp_folder.h"
#include "tests/restore/restore_installs.h"

#include "base/file_obj.h"
#include "config/config_backup.h"
#include "config/record_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using kx_test::read_all;
using kx_test::setup_installation;
using kx_test::durability_faults;
using kx_test::kTracedFileCalls;
using kx_test::traced_call;
using kx_test::traced_calls_of;
using kx_test::trace_absolute;
using kx_test::trace_tidy;

// The first word of the restore's completion: its line in the log or on the screen.
size_t completion_of(const std::vector<traced_call>& calls) {
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == "write" && calls[i].line.find("Restore Complete") != std::string::npos) return i;
  return calls.size();
}

TEST(RestoreDurable, EveryFileAndFolderIsOnDiskBeforeTheRestoreIsSaidComplete) {
  setup_installation a(true), b(true);
  a.enter();
  kx_test::add_record(
      "<r><typeid>35</typeid><id>501</id><parentid>0</parentid><nv><ui><name>A's own</name></ui></nv></r>", 501);
  const std::string archive = a.back_up("a.kxbackup");
  b.enter();
  // The backup's users go into a folder the restore makes, and its state folder too.
  std::filesystem::remove_all(b.path("config/users"));
  std::filesystem::remove_all(b.path("state"));
  kx_test::restore_terminal term{kx_test::program_file("kxrestore"), "", {}};
  const std::string trace = term.path("calls");
  const std::string work = b.copy("work");
  std::string why;
  ASSERT_EQ(term.drive(kx_test::restore_steps_to_restore(archive) + "expect Restore Complete\n", work,
                       std::string("strace -f -qq -y -s 4096 -o ") + trace + " " + kTracedFileCalls,
                       kx_test::binary_path("tests/restore/screens/Durable"), why),
            0)
      << why;
  const std::vector<traced_call> calls = traced_calls_of(read_all(trace));
  const size_t done = completion_of(calls);
  ASSERT_LT(done, calls.size()) << "the result page was never drawn";
  size_t renamed = 0;
  for (size_t i = 0; i < done; ++i)
    if (calls[i].name.starts_with("rename") && calls[i].paths.size() == 2 &&
        trace_tidy(trace_absolute(calls[i].paths[1], work)).starts_with(trace_tidy(work) + "/config/"))
      ++renamed;
  ASSERT_GT(renamed, 10u) << "the restore put no files in place";
  EXPECT_EQ(durability_faults(calls, done, trace_tidy(work)), "");
}

// The service's backup task as it saves a backup (its folders made first), run by the test below in
// a traced process of its own: says on standard output whether the backup was saved.
TEST(RestoreDurable, DISABLED_SaveABackup) {
  const char* inst = std::getenv("KX_DURABLE_INSTALLATION");
  const char* to = std::getenv("KX_DURABLE_BACKUP");
  ASSERT_TRUE(inst && to);
  ASSERT_EQ(::chdir(inst), 0);
  config_set_store_root(".");
  const bool saved = make_dirs_for_file(to) && config_backup_write_file(to, nullptr, nullptr, 0, nullptr);
  std::printf(saved ? "BACKUP SAVED\n" : "BACKUP NOT SAVED\n");
  std::fflush(stdout);
}

// A backup saved into folders it makes: the file is flushed before its rename, the folder after it
// and each made folder's parent, all before the backup is said saved; and a folder whose flush
// fails makes it not saved.
TEST(RestoreDurable, ABackupIsOnDiskBeforeItIsSaidSaved) {
  setup_installation inst;
  const std::string below = trace_tidy(inst.tmp.path);
  const std::string to = below + "/backups/2026/b.kxbackup";
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string trace = below + "/calls";
  auto save = [&](const std::string& inject) {
    std::filesystem::remove_all(below + "/backups");
    const std::string cmd = "env ASAN_OPTIONS=detect_leaks=0 KX_DURABLE_INSTALLATION=" + inst.dir +
                            " KX_DURABLE_BACKUP=" + to + " strace -f -qq -y -s 256 -o " + trace + " " + kTracedFileCalls + " " +
                            inject + " " + self +
                            " --gtest_also_run_disabled_tests --gtest_filter=RestoreDurable.DISABLED_SaveABackup >" +
                            below + "/out 2>&1";
    [[maybe_unused]] const int rc = std::system(cmd.c_str());
    return read_all(below + "/out");
  };
  const std::string out = save("");
  ASSERT_NE(out.find("BACKUP SAVED"), std::string::npos) << out;
  const std::vector<traced_call> calls = traced_calls_of(read_all(trace));
  size_t done = calls.size(), flushes = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (done == calls.size() && calls[i].name == "write" && calls[i].line.find("BACKUP SAVED") != std::string::npos)
      done = i;
    if (done == calls.size() && calls[i].name == "fsync") ++flushes;
  }
  ASSERT_LT(done, calls.size());
  EXPECT_EQ(durability_faults(calls, done, below), "");
  ASSERT_TRUE(std::filesystem::exists(to));
  // The last flush before the word is the backup's folder, after the rename.
  ASSERT_GE(flushes, 2u);
  const std::string failed = save("-e inject=fsync:error=EIO:when=" + std::to_string(flushes));
  EXPECT_NE(failed.find("BACKUP NOT SAVED"), std::string::npos) << failed;
  EXPECT_NE(failed.find("Unable to save backup file: " + to), std::string::npos) << failed;
}

// The reading of a trace catches each kind of gap, so the test above cannot pass on a trace it
// does not understand.
TEST(RestoreDurable, TheTraceReadingFindsEachKindOfGap) {
  const std::string inst = "/i";
  struct row {
    const char* what;
    std::string trace;
    bool fault;
  } rows[] = {
      {"written, flushed, renamed, folder flushed",
       "1 openat(AT_FDCWD</i>, \"config/~a-1\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 3</i/config/~a-1>\n"
       "1 write(3</i/config/~a-1>, \"x\", 1) = 1\n"
       "1 fsync(3</i/config/~a-1>) = 0\n"
       "1 rename(\"/i/config/~a-1\", \"/i/config/a.x\") = 0\n"
       "1 openat(AT_FDCWD</i>, \"/i/config\", O_RDONLY|O_DIRECTORY) = 4</i/config>\n"
       "1 fsync(4</i/config>) = 0\n"
       "1 fsync(5</i>) = 0\n",
       false},
      {"renamed before its flush",
       "1 openat(AT_FDCWD</i>, \"config/~a-1\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 3</i/config/~a-1>\n"
       "1 write(3</i/config/~a-1>, \"x\", 1) = 1\n"
       "1 rename(\"/i/config/~a-1\", \"/i/config/a.x\") = 0\n"
       "1 fsync(4</i/config>) = 0\n"
       "1 fsync(5</i>) = 0\n",
       true},
      {"times set after the flush",
       "1 openat(AT_FDCWD</i>, \"config/~a-1\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 3</i/config/~a-1>\n"
       "1 fsync(3</i/config/~a-1>) = 0\n"
       "1 utimensat(AT_FDCWD</i>, \"config/~a-1\", [0, 0], AT_SYMLINK_NOFOLLOW) = 0\n"
       "1 rename(\"/i/config/~a-1\", \"/i/config/a.x\") = 0\n"
       "1 fsync(4</i/config>) = 0\n"
       "1 fsync(5</i>) = 0\n",
       true},
      {"linked before its flush",
       "1 openat(AT_FDCWD</i>, \"dbtmp/~1-1-0\", O_WRONLY|O_CREAT|O_EXCL, 0666) = 3</i/dbtmp/~1-1-0>\n"
       "1 write(3</i/dbtmp/~1-1-0>, \"x\", 1) = 1\n"
       "1 link(\"/i/dbtmp/~1-1-0\", \"/i/dbtmp/1.tlog\") = 0\n"
       "1 unlink(\"/i/dbtmp/~1-1-0\") = 0\n"
       "1 fsync(4</i/dbtmp>) = 0\n"
       "1 fsync(5</i>) = 0\n",
       true},
      {"folder of a link not flushed",
       "1 openat(AT_FDCWD</i>, \"dbtmp/~1-1-0\", O_WRONLY|O_CREAT|O_EXCL, 0666) = 3</i/dbtmp/~1-1-0>\n"
       "1 fsync(3</i/dbtmp/~1-1-0>) = 0\n"
       "1 link(\"/i/dbtmp/~1-1-0\", \"/i/dbtmp/1.tlog\") = 0\n"
       "1 unlink(\"/i/dbtmp/~1-1-0\") = 0\n"
       "1 fsync(5</i>) = 0\n",
       true},
      {"a file system flushed whole",
       "1 openat(AT_FDCWD</i>, \"config/~a-1\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 3</i/config/~a-1>\n"
       "1 write(3</i/config/~a-1>, \"x\", 1) = 1\n"
       "1 syncfs(4</i>) = 0\n"
       "1 renameat2(AT_FDCWD</i>, \"config/~a-1\", AT_FDCWD</i>, \"config/a.x\", RENAME_EXCHANGE) = 0\n"
       "1 fsync(5</i/config>) = 0\n",
       false},
      {"folder of a removal not flushed", "1 unlink(\"/i/config/old.x\") = 0\n", true},
      {"a made folder's parent not flushed",
       "1 mkdir(\"/i/config/users\", 0700) = 0\n"
       "1 fsync(4</i/config/users>) = 0\n",
       true},
      {"a failed call changes nothing",
       "1 unlink(\"/i/config/old.x\")          = -1 ENOENT (No such file or directory)\n", false},
      {"a folder removed whole needs no flush of its own",
       "1 unlink(\"/i/restoring/plan\") = 0\n1 rmdir(\"/i/restoring\") = 0\n1 fsync(5</i>) = 0\n", false},
      {"a padded call is read", "1 rmdir(\"/i/restoring\")              = 0\n", true},
      {"the log is the program's own", "1 unlink(\"/i/logs/old.txt\") = 0\n", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<traced_call> calls = traced_calls_of(r.trace);
    EXPECT_EQ(durability_faults(calls, calls.size(), inst).empty(), !r.fault) << durability_faults(calls, calls.size(), inst);
  }
}

}  // namespace
