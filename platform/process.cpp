#include "platform/process.h"

#include "platform/errors.h"
#include "platform/paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

std::string quote_command_argument(std::string_view arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::vector<std::string> split_command_line(std::string_view s) {
  std::vector<std::string> args;
  size_t i = 0, n = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n && blank(s[i])) ++i;
  if (i >= n) return args;

  // The program name: no escapes, a leading quote runs to the next quote.
  std::string arg;
  if (s[i] == '"') {
    ++i;
    while (i < n && s[i] != '"') arg += s[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !blank(s[i])) arg += s[i++];
  }
  args.push_back(std::move(arg));

  while (true) {
    while (i < n && blank(s[i])) ++i;
    if (i >= n) break;
    arg.clear();
    bool quoted = false;
    while (i < n) {
      char c = s[i];
      if (blank(c) && !quoted) break;
      if (c == '\\') {
        size_t k = i;
        while (k < n && s[k] == '\\') ++k;
        size_t count = k - i;
        if (k < n && s[k] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            i = k + 1;
          } else {
            i = k;  // the quote opens or closes below
          }
        } else {
          arg.append(count, '\\');
          i = k;
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

child_process::~child_process() { reset(); }

child_process::child_process(child_process&& o) noexcept
    : pid_(o.pid_), pidfd_(o.pidfd_), reaped_(o.reaped_), exit_code_(o.exit_code_) {
  o.pid_ = -1;
  o.pidfd_ = -1;
}

child_process& child_process::operator=(child_process&& o) noexcept {
  if (this != &o) {
    reset();
    pid_ = o.pid_;
    pidfd_ = o.pidfd_;
    reaped_ = o.reaped_;
    exit_code_ = o.exit_code_;
    o.pid_ = -1;
    o.pidfd_ = -1;
  }
  return *this;
}

void child_process::reset() noexcept {
  if (pid_ > 0 && !reaped_) {
    uint32_t code;
    if (!try_reap(code)) {
      kill_group();
      wait();
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
  reaped_ = false;
  exit_code_ = 0;
}

static uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 0;
}

bool child_process::try_reap(uint32_t& exit_code) {
  if (pid_ <= 0) return false;
  if (!reaped_) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    reaped_ = true;
    exit_code_ = r == pid_ ? exit_code_of(status) : 0;
  }
  exit_code = exit_code_;
  return true;
}

uint32_t child_process::wait() {
  if (pid_ <= 0) return 0;
  if (!reaped_) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    reaped_ = true;
    exit_code_ = r == pid_ ? exit_code_of(status) : 0;
  }
  return exit_code_;
}

void child_process::kill_group() {
  if (pid_ <= 0 || reaped_) return;
  // The child leads its own group; while it is unreaped its id cannot name another process.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

namespace {

bool executable_file(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// PATH search of a bare program name, in the caller's PATH (as CreateProcess searches the
// service's own path, not the child's).
uint32_t resolve_program(const std::string& native, std::string& out) {
  if (native.empty()) return ERROR_FILE_NOT_FOUND;
  if (native.find('/') != std::string::npos) {
    out = native;
    return ERROR_SUCCESS;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  bool denied = false;
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string cand = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + native;
    if (executable_file(cand)) {
      out = cand;
      return ERROR_SUCCESS;
    }
    if (errno == EACCES) denied = true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

struct child_failure {
  int stage;
  int err;
};

[[noreturn]] void child_fail(int fd, int stage) {
  child_failure f{stage, errno};
  ssize_t w = ::write(fd, &f, sizeof f);
  (void)w;
  ::_exit(127);
}

int pidfd_open_of(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

uint32_t spawn_process(const spawn_request& req, child_process& out) {
  out.reset();
  std::vector<std::string> args = split_command_line(req.command_line);
  if (args.empty() && req.program.empty()) return ERROR_INVALID_PARAMETER;
  if (args.empty()) args.push_back(req.program);

  std::string native_prog, exe;
  if (uint32_t rc = native_path(req.program.empty() ? args[0] : req.program, native_prog)) return rc;
  if (uint32_t rc = resolve_program(native_prog, exe)) return rc;

  std::string cwd;
  if (!req.directory.empty()) {
    if (uint32_t rc = native_path(req.directory, cwd)) return rc;
  }
  if (req.identity && ::geteuid() != 0) return ERROR_PRIVILEGE_NOT_HELD;

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  char** env = environ;
  if (!req.inherit_environment) {
    env_copy = req.environment;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }
  std::vector<gid_t> groups;
  if (req.identity) groups = req.identity->groups;

  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return win32_from_errno(errno);
  int errpipe[2];
  if (::pipe2(errpipe, O_CLOEXEC) != 0) {
    uint32_t rc = win32_from_errno(errno);
    ::close(devnull);
    return rc;
  }
  int out_fd = req.stdout_fd >= 0 ? req.stdout_fd : devnull;
  int in_fd = req.stdin_fd >= 0 ? req.stdin_fd : devnull;
  int err_fd = req.stderr_fd >= 0 ? req.stderr_fd : devnull;

  pid_t pid = ::fork();
  if (pid < 0) {
    uint32_t rc = win32_from_errno(errno);
    ::close(devnull);
    ::close(errpipe[0]);
    ::close(errpipe[1]);
    return rc;
  }
  if (pid == 0) {
    // Child: async-signal-safe calls only.
    int efd = errpipe[1];
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    if (::setpgid(0, 0) != 0) child_fail(efd, 1);
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) child_fail(efd, 2);
    // Nothing but 0-2 and the listed descriptors reaches the program.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    for (int fd : req.keep_fds)
      if (fd > 2 && ::fcntl(fd, F_SETFD, 0) != 0) child_fail(efd, 3);
    if (req.identity) {
      if (::setgroups(groups.size(), groups.data()) != 0) child_fail(efd, 4);
      if (::setgid(req.identity->gid) != 0) child_fail(efd, 4);
      if (::setuid(req.identity->uid) != 0) child_fail(efd, 4);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) child_fail(efd, 5);
    ::execve(exe.c_str(), argv.data(), env);
    child_fail(efd, 6);
  }

  ::close(errpipe[1]);
  ::close(devnull);
  child_failure f{};
  ssize_t r;
  do r = ::read(errpipe[0], &f, sizeof f);
  while (r < 0 && errno == EINTR);
  ::close(errpipe[0]);
  out.pid_ = pid;
  if (r == static_cast<ssize_t>(sizeof f)) {
    out.wait();
    out.reset();
    if (f.stage == 5 && (f.err == ENOENT || f.err == ENOTDIR)) return ERROR_PATH_NOT_FOUND;
    return win32_from_errno(f.err);
  }
  out.pidfd_ = pidfd_open_of(pid);
  return ERROR_SUCCESS;
}

bool wait_within(child_process& child, uint32_t limit_ms, uint32_t& exit_code) {
  pollfd p{child.pidfd(), POLLIN, 0};
  int ready = 0;
  do ready = ::poll(&p, 1, int(limit_ms));
  while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    child.kill_group();
    child.wait();
    return false;
  }
  exit_code = child.wait();
  return true;
}

std::string read_from_start(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  return text;
}

}  // namespace platform
