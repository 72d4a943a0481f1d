// Test harness for real peers: a GoogleTest fixture that runs one Debian daemon (dnsmasq, named,
// lighttpd, ...) on loopback for the tests of a client.
//
// The test writes the daemon's configuration into a fresh temporary folder (dir(), write_file), picks a
// free 127.0.0.1 port (free_port), and starts the daemon in the foreground (start), which waits until the
// given readiness check passes. The daemon runs with SIGKILL as its parent-death signal, so it cannot
// outlive a crashed test; TearDown (and stop) ends it by its own pid (SIGTERM, then SIGKILL), reaps it and
// removes the folder. Its standard output and error go to dir()/daemon.log (log()).
//
// Tests skip (GTEST_SKIP) when the daemon's program is not installed: scripts/setup.sh installs them.
// One fixture object runs one daemon at a time; nothing here is shared between tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness/test_port.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kx_test {

// Whether a program is found on PATH (or, for an absolute name, exists and runs).
inline bool have_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = getenv("PATH");
  std::string p = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  std::stringstream ss(p);
  std::string d;
  while (std::getline(ss, d, ':'))
    if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// A port of 127.0.0.1 that is free for both TCP and UDP, out of the kernel's ephemeral range and
// never given out twice (see test_port.h).
inline uint16_t free_port() { return test_port(port_tcp_udp); }

// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool tcp_answers(uint16_t port) {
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

// Runs a command (argv, no shell) and answers its standard output (with its standard error when
// with_errors); exit status in *status.
inline std::string run_capture(const std::vector<std::string>& argv, int* status = nullptr, bool with_errors = false) {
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
  close(out[1]);
  std::string text;
  char b[4096];
  ssize_t n;
  while (pid > 0 && (n = read(out[0], b, sizeof(b))) > 0) text.append(b, size_t(n));
  close(out[0]);
  int st = 0;
  if (pid > 0) waitpid(pid, &st, 0);
  if (status) *status = pid > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return text;
}

class daemon_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-daemon-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }

  void TearDown() override {
    stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  const std::string& dir() const { return dir_; }

  // Writes a file below dir() and answers its full path.
  std::string write_file(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Starts argv[0] (searched on PATH) in the foreground and waits until ready() passes, the daemon exits
  // or timeout_ms runs out. False (with the daemon ended) unless it became ready.
  bool start(const std::vector<std::string>& argv, const std::function<bool()>& ready, int timeout_ms = 10000) {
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
      if (getppid() != parent) _exit(126);
      int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      setpgid(0, 0);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid_ < 0) return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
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

  // Ends the daemon by its pid: SIGTERM, then SIGKILL after 3 s; reaps it.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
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

  pid_t pid() const { return pid_; }

  // What the daemon wrote so far (for failure messages).
  std::string log() const {
    std::ifstream in(dir_ + "/daemon.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace kx_test
