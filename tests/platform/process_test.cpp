/*
 * Covers starting child processes from Windows-style command lines: splitting a line into
 * arguments, quoting an argument so that splitting restores it, and spawning, waiting for and
 * killing the child. The spawn tests observe the child from outside, through pipes, its pidfd and
 * its exit code. A pipe reaches its end only when every write end is closed, so each test closes
 * its own copy after the spawn and before it waits for that end.
 */
#include "platform/errors.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <random>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;

using Args = std::vector<std::string>;

TEST(SplitCommandLine, DocumentedExamples) {
  // The argument table of Microsoft's "Parsing C++ command-line arguments", each line after a program
  // name, and the program-name rule (no escapes; a leading quote runs to the next quote).
  struct Case { const char* line; Args args; };
  // Backslashes count only before a quote. In a\\\"b the three give one backslash and a literal
  // quote; in a\\\\"b c" the four give two backslashes and the quote opens a quoted part. In a"b""
  // c d the doubled quote inside quotes gives one literal quote and the argument stays quoted to
  // the end of the line.
  const Case cases[] = {
      {R"(prog "abc" d e)", {"prog", "abc", "d", "e"}},
      {R"(prog a\\b d"e f"g h)", {"prog", R"(a\\b)", "de fg", "h"}},
      {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
      {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
      {R"(prog a"b"" c d)", {"prog", R"(ab" c d)"}},
      {R"(prog "a b c" d e)", {"prog", "a b c", "d", "e"}},
      {R"(prog "ab\"c" "\\" d)", {"prog", R"(ab"c)", R"(\)", "d"}},
      {R"("C:\Program Files\x.exe" -a)", {R"(C:\Program Files\x.exe)", "-a"}},
      {R"("a b"c d)", {"a b", "c", "d"}},
      {R"(c:\dir\p\ "x\")", {R"(c:\dir\p\)", R"(x")"}},
      {"  p  \t a   b  ", {"p", "a", "b"}},
      {R"(p "" x)", {"p", "", "x"}},
      {"", {}},
      {" \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
}

namespace {

// Reads until the end of the pipe, so it blocks for as long as anyone, the caller included, holds
// a write end open.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t r;
  while ((r = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  return out;
}

// Owns both ends of a pipe. They are created with O_CLOEXEC, so a child gets one only when the
// spawn passes it on; an end that is -1 is not open.
struct Pipe {
  int rd = -1, wr = -1;
  Pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) {
      rd = p[0];
      wr = p[1];
    }
  }
  ~Pipe() {
    if (rd >= 0) ::close(rd);
    if (wr >= 0) ::close(wr);
  }
  void close_write() {
    ::close(wr);
    // Keeps the destructor from closing the number again, which by then could belong to another
    // descriptor.
    wr = -1;
  }
};

}  // namespace

TEST(SpawnProcess, RunsWithoutShellCapturesOutputAndExitCode) {
  Pipe p;
  spawn_request req;
  // The file to run is given here, while argv[0] comes from the command line and is just "sh".
  req.program = "/bin/sh";
  // The command line reaches the program as argv: the ";" is no shell operator here.
  req.command_line = R"(sh -c "printf '%s|' \"$0\" \"$1\" \"$X\"; pwd; exit 7" "a b;c" x)";
  req.directory = "\\tmp";
  req.inherit_environment = false;
  req.environment = {"X=value", "PATH=/usr/bin:/bin"};
  req.stdout_fd = p.wr;
  child_process child;
  ASSERT_EQ(spawn_process(req, child), 0u);
  p.close_write();
  // With sh -c, the arguments after the script become $0 and $1. printf repeats its format for
  // each argument, giving "a b;c|x|value|", and pwd adds the directory, which shows that "\tmp"
  // was mapped to /tmp.
  EXPECT_EQ(read_all(p.rd), "a b;c|x|value|/tmp\n");
  EXPECT_EQ(child.wait(), 7u);
  uint32_t code = 0;
  // The exit code stays available after wait() has already collected the child.
  EXPECT_TRUE(child.try_reap(code));
  EXPECT_EQ(code, 7u);
}

TEST(SpawnProcess, ReportsStartFailuresAsErrors) {
  child_process child;
  spawn_request req;
  req.command_line = "no-such-program-kx a b";
  EXPECT_EQ(spawn_process(req, child), ERROR_FILE_NOT_FOUND);
  req.command_line = "/nonexistent/prog";
  EXPECT_EQ(spawn_process(req, child), ERROR_FILE_NOT_FOUND);
  req.command_line = "C:\\prog.exe";
  EXPECT_EQ(spawn_process(req, child), ERROR_PATH_NOT_FOUND);
  req.command_line = "true";
  req.directory = "/nonexistent-folder-kx";
  // A missing directory gives the path error, which tells it apart from a missing program above.
  EXPECT_EQ(spawn_process(req, child), ERROR_PATH_NOT_FOUND);
  req.command_line = "";
  req.directory.clear();
  EXPECT_EQ(spawn_process(req, child), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(child.started());
}

TEST(SpawnProcess, KillGroupEndsTheChildAndItsDescendants) {
  Pipe p;
  spawn_request req;
  // The grandchild holds the pipe; only ending the whole group closes it.
  req.command_line = R"(/bin/sh -c "sleep 60 & echo started; wait")";
  req.stdout_fd = p.wr;
  child_process child;
  ASSERT_EQ(spawn_process(req, child), 0u);
  p.close_write();
  char buf[8];
  // "started" and its newline are 8 bytes. The shell prints them after launching sleep, so from
  // here on the grandchild exists.
  ASSERT_EQ(::read(p.rd, buf, 8), 8);
  uint32_t code;
  EXPECT_FALSE(child.try_reap(code));
  child.kill_group();
  // A child ended by a signal reports 128 plus the signal number, as shells do: 128 + 9 = 137 for
  // SIGKILL.
  EXPECT_EQ(child.wait(), 128u + SIGKILL);
  struct pollfd pfd{p.rd, POLLIN, 0};
  // The grandchild may go slightly later than the child just waited for, hence a bounded poll
  // instead of a read that could block.
  ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
  EXPECT_EQ(::read(p.rd, buf, 8), 0);  // every writer is gone
}

TEST(SpawnProcess, PidfdBecomesReadableWhenTheChildEnds) {
  spawn_request req;
  req.command_line = "/bin/true";
  child_process child;
  ASSERT_EQ(spawn_process(req, child), 0u);
  ASSERT_GE(child.pidfd(), 0);
  struct pollfd pfd{child.pidfd(), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
  // Starts at a value the child does not return, so the 0 below proves that try_reap wrote it.
  uint32_t code = 99;
  EXPECT_TRUE(child.try_reap(code));
  EXPECT_EQ(code, 0u);
}

TEST(SpawnProcess, OnlyListedDescriptorsAreInherited) {
  Pipe out, extra, hidden;
  ASSERT_EQ(::fcntl(hidden.wr, F_SETFD, 0), 0);  // even without O_CLOEXEC it must not leak
  spawn_request req;
  // tr puts the descriptor numbers on one line with spaces between them, so the search for " 5 "
  // cannot match inside 15.
  req.command_line = "/bin/sh -c \"ls /proc/self/fd | sort -n | tr '\\n' ' '\"";
  req.stdout_fd = out.wr;
  req.keep_fds = {extra.wr};
  child_process child;
  ASSERT_EQ(spawn_process(req, child), 0u);
  out.close_write();
  std::string fds = read_all(out.rd);
  child.wait();
  // 0-2, the listed one, and the descriptor ls itself opens on /proc/self/fd.
  EXPECT_NE(fds.find(" " + std::to_string(extra.wr) + " "), std::string::npos) << fds;
  EXPECT_EQ(fds.find(" " + std::to_string(hidden.wr) + " "), std::string::npos) << fds;
}

TEST(SpawnProcess, DestructorEndsARunningChild) {
  pid_t pid;
  {
    spawn_request req;
    req.command_line = "/bin/sleep 60";
    child_process child;
    ASSERT_EQ(spawn_process(req, child), 0u);
    // Copied out because the child object is gone once the block ends.
    pid = child.pid();
  }
  // Signal 0 only asks whether the process exists. A zombie would still count as existing, so
  // ESRCH shows that the destructor both killed and reaped the child.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(QuoteCommandArgument, SplitGivesTheArgumentBackWhole) {
  const std::string fixed[] = {"", " ", "a b", "\"", "\\", "\\\\", "a\\", "a\\\"b", "\"\"", "x\\\\\"y\\", "\t", "-rf"};
  // A fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char alphabet[] = {'a', ' ', '\t', '"', '\\', '$', '-', '\n'};
  std::vector<std::string> all(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 500; ++i) {
    std::string s;
    // Lengths run from 0 to 11, drawn mostly from characters that matter to splitting or to a
    // shell.
    for (size_t n = rng() % 12; n; --n) s += alphabet[rng() % sizeof alphabet];
    all.push_back(s);
  }
  for (const std::string& s : all) {
    // The program name comes first because the first word follows its own rule without escapes;
    // the quoted argument must be the second word.
    const std::vector<std::string> args = platform::split_command_line("\"prog\" " + platform::quote_command_argument(s));
    ASSERT_EQ(args.size(), 2u) << s;
    EXPECT_EQ(args[1], s);
  }
}
