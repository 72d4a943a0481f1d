/*
 * Runs programs for tests: short commands whose output is collected, and one long-lived daemon per
 * fixture, kept in a temporary folder of its own. SetUp makes the folder that write_file, start
 * and log build their paths on. The daemon's life is held in pid_, which is positive only while
 * there is a child to end and reap.
 */
#include "harness/daemon_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kx_test {

bool have_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = getenv("PATH");
  // The sbin folders are added because an ordinary user's PATH often lacks them, though daemons
  // are installed there.
  std::string p = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  std::stringstream ss(p);
  std::string d;
  while (std::getline(ss, d, ':'))
    if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

bool tcp_answers(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(s);
  return ok;
}

std::string run_capture(const std::vector<std::string>& argv, int* status, bool with_errors) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int err = with_errors ? out[1] : open("/dev/null", O_WRONLY);
    if (err >= 0) dup2(err, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent's write end must go first, or the read loop below would never see the end of the
  // pipe.
  close(out[1]);
  std::string text;
  char b[4096];
  ssize_t n;
  while (pid > 0 && (n = read(out[0], b, sizeof(b))) > 0) text.append(b, size_t(n));
  close(out[0]);
  int st = 0;
  // Reaped only after the pipe is drained: a child with more output than the pipe holds would
  // block, and waiting for it first would hang.
  if (pid > 0) waitpid(pid, &st, 0);
  // -1 stands for a failed fork or an end by a signal; a program that could not be executed gives
  // 127.
  if (status) *status = pid > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return text;
}

void daemon_fixture::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kx-daemon-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  // Set only once mkdtemp has filled in the name, so after a failure TearDown finds dir_ empty and
  // removes nothing.
  dir_ = tmpl;
}

void daemon_fixture::TearDown() {
  // The daemon ends before its folder is removed, so it cannot write new files there meanwhile.
  stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string daemon_fixture::write_file(const std::string& name, const std::string& text) {
  std::string path = dir_ + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

bool daemon_fixture::start(const std::vector<std::string>& argv, const std::function<bool()>& ready, int timeout_ms) {
  stop();
  std::string log_path = dir_ + "/daemon.log";
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec: the test process has threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; the changed parent
    // pid shows that case.
    if (getppid() != parent) _exit(126);
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    // A group of its own keeps a Ctrl-C at the terminal, sent to the test's group, from reaching
    // the daemon.
    setpgid(0, 0);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid_ < 0) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    int st = 0;
    // An early exit, such as 127 from a failed exec, ends the wait at once; this call has reaped
    // the child, so pid_ is cleared.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return false;
}

void daemon_fixture::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 150 rounds of 20 ms give the daemon 3 s to end by itself.
  for (int i = 0; i < 150; ++i) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string daemon_fixture::log() const {
  std::ifstream in(dir_ + "/daemon.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kx_test
