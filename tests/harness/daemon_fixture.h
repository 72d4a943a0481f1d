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
bool have_program(const std::string& name);

// A port of 127.0.0.1 that is free for both TCP and UDP, out of the kernel's ephemeral range and
// never given out twice (see test_port.h).
inline uint16_t free_port() { return test_port(port_tcp_udp); }

// Whether something accepts TCP connections on 127.0.0.1:port.
bool tcp_answers(uint16_t port);

// Runs a command (argv, no shell) and answers its standard output (with its standard error when
// with_errors); exit status in *status.
std::string run_capture(const std::vector<std::string>& argv, int* status = nullptr, bool with_errors = false);

class daemon_fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& dir() const { return dir_; }

  // Writes a file below dir() and answers its full path.
  std::string write_file(const std::string& name, const std::string& text);

  // Starts argv[0] (searched on PATH) in the foreground and waits until ready() passes, the daemon exits
  // or timeout_ms runs out. False (with the daemon ended) unless it became ready.
  bool start(const std::vector<std::string>& argv, const std::function<bool()>& ready, int timeout_ms = 10000);

  // Ends the daemon by its pid: SIGTERM, then SIGKILL after 3 s; reaps it.
  void stop();

  pid_t pid() const { return pid_; }

  // What the daemon wrote so far (for failure messages).
  std::string log() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace kx_test
