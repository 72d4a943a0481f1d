/*
 * Runs shell commands for tests, either collecting what they print or denying them a working
 * standard output and answering the exit status. Two of the losses are plain shell redirections;
 * the third needs a pipe without a reader, which is set up through posix_spawn's file actions.
 * Both runners wait for the shell to end before they return.
 */
#include "harness/command_output.h"

#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kx_test {

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

const char* lost_output_name(lost_output how) {
  switch (how) {
    case lost_output::full_disk: return "standard output on a full disk";
    case lost_output::closed: return "standard output closed";
    default: return "standard output's reader gone";
  }
}

int run_with_lost_output(const std::string& command, lost_output how, const std::string& err_file) {
  const std::string redirect = how == lost_output::full_disk ? " >/dev/full" : how == lost_output::closed ? " >&-" : "";
  const std::string line = command + redirect + " 2>" + err_file;
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (how == lost_output::reader_gone) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    ::close(pipe_fds[0]);  // the reader ends before the program writes a byte
    // The duplicate on descriptor 1 lacks the close-on-exec flag, so it stays open in the shell
    // while the original closes.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored SIGPIPE is inherited through exec; without this reset a test process that ignores
  // it would pass that on.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // An end by SIGPIPE (13) gives 141, whether the shell reports it or was itself the process
  // ended.
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace kx_test
