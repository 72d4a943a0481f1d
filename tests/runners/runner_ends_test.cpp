// How the runner programs end when started wrongly or stopped in the middle of their work: a code
// that is never 0 for work not done, and the reason once on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness/command_output.h"
#include "harness/program_installation.h"
#include "harness/temp_folder.h"
#include "harness/test_paths.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(RunnerEnds, AWrongWordGivesTheRunnersFailureCodeAndSaysSoOnce) {
  const struct {
    const char* program;
    const char* words;
    int rc;
    const char* said;
  } rows[] = {
      {"kxext_wmi", "--bogus", 64, "kxext_wmi: unknown argument \"--bogus\""},
      {"kxext_ado", "--bogus", 64, "kxext_ado: unknown argument \"--bogus\""},
      // The mail checker's codes are the monitor's result codes: 189 is "invalid parameters".
      {"kxext_mapi", "--bogus", 189, "kxext_mapi: unknown argument \"--bogus\""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.program) + " " + r.words);
    const std::string out = kx_test::run_command(std::string(kx_test::program_file(r.program)) + " " + r.words +
                                                 " </dev/null 2>&1 >/dev/null; echo rc=$?");
    EXPECT_EQ(count(out, r.said), 1u) << out;
    EXPECT_NE(out.find("rc=" + std::to_string(r.rc) + "\n"), std::string::npos) << out;
  }
}

// The database runner waits for the monitor's credential fields on standard input: a stop then ends
// it by the signal, with no result line that the service could take for a test.
TEST(RunnerEnds, AStopWhileTheDatabaseRunnerWaitsEndsItByTheSignalWithoutAResult) {
  kx_test::temp_folder dir;
  std::filesystem::create_directories(dir.path + "/config/monitors");
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (::chdir(dir.path.c_str()) != 0) ::_exit(127);
    ::execl(kx_test::program_file("kxext_ado"), "kxext_ado", "601", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Mid-work: it has started and holds its input open, nothing written to it yet.
  ASSERT_TRUE(kx_test::wait_for([&] {
    const std::string fd0 = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0").string();
    const std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").string();
    return exe.find("kxext_ado") != std::string::npos && fd0.rfind("pipe:", 0) == 0;
  }));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  EXPECT_EQ(said, "");
  ::close(in[1]);
  ::close(out[0]);
}
