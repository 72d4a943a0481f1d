// A program started with its own argument list and environment (no shell) and waited for, its
// standard output thrown away: for tests that run this binary's disabled child tests, under a tool
// or in another environment.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kx_test {

// This process's environment without the variables named in `dropped` (their names, without "=")
// and without gtest's own: a shard, filter or output file of the run that started this binary
// would have a child run none of its tests, or another one's, and still end with success.
inline std::vector<std::string> environment_without(const std::vector<std::string>& dropped) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool keep = entry.rfind("GTEST_", 0) != 0;
    for (const std::string& name : dropped) keep = keep && entry.rfind(name + "=", 0) != 0;
    if (keep) out.push_back(entry);
  }
  return out;
}

// The path of this binary ("" when it cannot be read).
inline std::string own_program() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

// Runs `program` with `args` (the first being its name) and the environment `env`; the wait status,
// -1 when it could not be started.
inline int spawn_quietly(const std::string& program, std::vector<std::string> args, std::vector<std::string> env) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

}  // namespace kx_test
