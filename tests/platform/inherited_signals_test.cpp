// What a program inherits from a starter that changed its signals (a blocked mask, SIGTERM or
// SIGCHLD ignored, nohup's SIGHUP) and what take_inherited_signals makes of it. Each row runs in a
// fresh process of its own (a threadsafe death test re-runs this binary), as the program's main does.
#include "platform/inherited_signals.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

void block(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void block_all() {
  sigset_t set;
  sigfillset(&set);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void ignore(int sig) { ::signal(sig, SIG_IGN); }

// Starts `/bin/sh -c "exit 3"` and ends this process with the exit code read from it.
[[noreturn]] void end_with_childs_code() {
  platform::spawn_request req;
  req.command_line = "/bin/sh -c \"exit 3\"";
  platform::child_process child;
  if (platform::spawn_process(req, child) != 0) ::_exit(100);
  ::_exit(int(child.wait()));
}

// Ends with 0 when SIGPIPE is caught (neither ignored, which would reach the children, nor fatal).
[[noreturn]] void end_with_pipe_disposition() {
  struct sigaction now {};
  ::sigaction(SIGPIPE, nullptr, &now);
  ::_exit(now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL ? 0 : 1);
}

}  // namespace

TEST(InheritedSignals, AStopEndsTheProgramAndAChildsCodeIsReadWhateverTheStarterChanged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    void (*starter)();  // what the starter changed
    void (*then)();     // what the program meets afterwards
    bool killed;        // ended by `sig`, else exited with `code`
    int sig, code;
  } rows[] = {
      {"SIGTERM blocked", [] { block(SIGTERM); }, [] { ::raise(SIGTERM); }, true, SIGTERM, 0},
      {"SIGTERM ignored", [] { ignore(SIGTERM); }, [] { ::raise(SIGTERM); }, true, SIGTERM, 0},
      {"every signal blocked, a hang-up", block_all, [] { ::raise(SIGHUP); }, true, SIGHUP, 0},
      {"every signal blocked, Ctrl-C", block_all, [] { ::raise(SIGINT); }, true, SIGINT, 0},
      // nohup and a shell's background job ask for these to pass by.
      {"SIGHUP ignored (nohup)", [] { ignore(SIGHUP); }, [] { ::raise(SIGHUP); }, false, 0, 0},
      {"SIGINT ignored (background job)", [] { ignore(SIGINT); }, [] { ::raise(SIGINT); }, false, 0, 0},
      // With SIGCHLD ignored the kernel reaps the child itself and waitpid finds none.
      {"SIGCHLD ignored", [] { ignore(SIGCHLD); }, end_with_childs_code, false, 0, 3},
      {"SIGCHLD blocked", [] { block(SIGCHLD); }, end_with_childs_code, false, 0, 3},
      {"SIGPIPE ignored", [] { ignore(SIGPIPE); }, end_with_pipe_disposition, false, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto run = [&] {
      r.starter();
      platform::take_inherited_signals();
      r.then();
      ::_exit(0);
    };
    if (r.killed) EXPECT_EXIT(run(), ::testing::KilledBySignal(r.sig), "");
    else EXPECT_EXIT(run(), ::testing::ExitedWithCode(r.code), "");
  }
}
