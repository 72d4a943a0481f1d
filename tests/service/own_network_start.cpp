// Every test of this binary runs in a network namespace of its own, entered before main() while the
// process has its one thread: each `kxservice debug` run takes its fixed ports (the telemetry
// listener's 127.0.0.1:21410) there, never meeting another run or a service the developer runs on
// the machine. Peers the tests start share that loopback. Beside it the namespace has one network
// of its own (kx0, 10.203.0.2/24, a veth pair with a silent far end), so the pages that offer this
// machine's subnets have one to offer. Without the right to make a namespace the tests run in the
// machine's network and say so once.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "harness/own_network.h"

extern char** environ;

namespace {

// Runs `ip -batch -` on `commands` (written to the pipe before ip starts: they fit its buffer, and
// an ip that ends early cannot raise SIGPIPE); true when every command succeeded.
bool ip_batch(const std::string& commands) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  const bool written = ::write(in[1], commands.data(), commands.size()) == static_cast<ssize_t>(commands.size());
  ::close(in[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  char* argv[] = {const_cast<char*>("ip"), const_cast<char*>("-batch"), const_cast<char*>("-"), nullptr};
  pid_t pid = -1;
  const bool spawned = written && ::posix_spawnp(&pid, "ip", &fa, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  int status = 0;
  if (!spawned || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[maybe_unused]] const bool entered = [] {
  const std::string why = kxtest::enter_own_network();
  if (!why.empty()) {
    std::fprintf(stderr, "tests run in the machine's network: %s\n", why.c_str());
    return false;
  }
  // One ip process for the four steps: every test process of this binary pays for them.
  if (!ip_batch("link add kx0 type veth peer name kx1\naddr add 10.203.0.2/24 dev kx0\n"
                "link set kx1 up\nlink set kx0 up\n"))
    std::fprintf(stderr, "the tests' network has no interface besides loopback (ip failed)\n");
  return true;
}();

}  // namespace
