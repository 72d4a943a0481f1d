// Child processes: command-line splitting by the Windows rules, starting a program with execve
// (never through a shell) in a process group of its own, and ending that group.
//
// spawn_process prepares everything before fork (argv, environment, descriptors), so the child only
// makes async-signal-safe calls until execve. The child gets descriptors 0-2 (each the given
// descriptor or /dev/null) and the descriptors the request lists by number; every other descriptor
// is closed on exec. A failure before execve is reported to the
// caller as a Windows error, never as a child that exits.
//
// child_process owns the child: its destructor ends a child still running (with its process group)
// and reaps it, so no program outlives its owner by accident. One owner thread; pidfd() may be
// polled from anywhere while the object lives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

// Splits a command line into arguments as CommandLineToArgvW does: the first argument (the program)
// runs to the next quote when it starts with one, else to the first blank, with no escapes; in the
// others, blanks outside quotes separate, 2n backslashes before a quote give n backslashes and a quote
// that opens or closes, 2n+1 give n backslashes and a literal quote, other backslashes are literal,
// and "" inside quotes is a literal quote. An empty or blank line gives no arguments.
std::vector<std::string> split_command_line(std::string_view line);

// The argument in double quotes, escaped so that split_command_line gives it back whole as one
// argument (not as the first one, the program): n backslashes before a quote or the closing quote
// are doubled, a quote becomes \".
std::string quote_command_argument(std::string_view arg);

// The account a child runs as (see platform/logon.h for how one is found).
struct account_identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name;
  std::string home;
  std::string shell;
};

struct spawn_request {
  std::string program;        // designed path; empty: the first argument, searched in PATH when it has no '/'
  std::string command_line;   // split by split_command_line into argv
  std::string directory;      // designed path of the current folder; empty: the caller's
  std::vector<std::string> environment;  // NAME=value texts
  bool inherit_environment = true;       // true: the caller's environment, `environment` ignored
  int stdout_fd = -1;                    // becomes the child's standard output; -1: /dev/null
  int stdin_fd = -1;                     // becomes the child's standard input; -1: /dev/null
  int stderr_fd = -1;                    // becomes the child's standard error; -1: /dev/null
  std::vector<int> keep_fds;             // further descriptors the child inherits under their numbers
  const account_identity* identity = nullptr;  // run as this account (the caller must be root)
};

class child_process {
 public:
  child_process() = default;
  ~child_process();
  child_process(child_process&& other) noexcept;
  child_process& operator=(child_process&& other) noexcept;
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Readable once the child has ended (a pidfd); -1 when none.
  int pidfd() const { return pidfd_; }

  // Reaps an ended child: true with its exit code (128 + signal number for a child ended by a
  // signal). False while it still runs. Also true, with the code kept, once reaped.
  bool try_reap(uint32_t& exit_code);
  // Waits for the child to end and reaps it.
  uint32_t wait();
  // Sends SIGKILL to the child's process group; the child is reaped by try_reap/wait/destructor.
  void kill_group();

 private:
  friend uint32_t spawn_process(const spawn_request&, child_process&);
  void reset() noexcept;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  uint32_t exit_code_ = 0;
};

// Starts the program. Answers 0 (and fills `out`) or a Windows error: 2 program not found,
// 3 folder not found or a refused path, 5 access denied, 87 an empty command line, 1314 an identity
// without root, else the mapped errno of the failing step.
uint32_t spawn_process(const spawn_request& request, child_process& out);

// Waits up to `limit_ms` for the child to end and reaps it. A child still running at the limit is
// ended with its process group and reaped too: false then, and `exit_code` is left alone.
bool wait_within(child_process& child, uint32_t limit_ms, uint32_t& exit_code);

// Everything written to `fd` (a child's output file, a memfd), read from its start.
std::string read_from_start(int fd);

}  // namespace platform
