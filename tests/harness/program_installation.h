// A program run in a temporary installation folder with its own layer root, for tests of the
// service programs: the built program is linked into the folder (install_program_file), runs with
// the local service back end and a 1 s CPU sample unless the test set its own, and its standard
// output and error go to a file. Polling and file helpers beside it.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness/temp_folder.h"

extern char** environ;

namespace kx_test {

// The deadlines are generous: a loaded machine with the sanitizers starts a program in tens of
// seconds, and a wait that holds ends as soon as its event is there.
inline bool wait_for(const std::function<bool()>& pred, int ms = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

inline std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes `bytes` as the whole file, making its folders first.
inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Puts the built program at `to` as a hard link to the build's file, or as a copy where the two are
// on different file systems. A link costs nothing where a copy of the sanitized kxservice is 160 MB
// at every test, and no write handle is left for a child forked meanwhile to hold ("Text file
// busy"). The file is the build's own: a test that wants another program there removes the link
// first and never writes into it. The linker writes a new file at each build, so a link made
// before stays the program it was.
inline void install_program_file(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (ec) std::filesystem::copy_file(from, to);
}

// A temporary installation folder (the program and its folders) and a layer root beside it.
struct program_installation {
  temp_folder tmp;
  std::string dir = tmp.path + "/inst";
  std::string root = tmp.path + "/root";
  std::string program;
  std::string log_file;
  // `source`: the built program; `name`: its file name in the folder; `logger`: its logger's name.
  program_installation(const std::string& source, const std::string& name, const std::string& logger)
      : program(dir + "/" + name), log_file(dir + "/logs/" + logger + "_log.txt") {
    std::filesystem::create_directories(dir + "/logs");
    std::filesystem::create_directories(root);
    install_program_file(source, program);
  }
  std::string log() const { return read_all(log_file); }
  bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }

  // Starts the program with `args`; standard output and error go to `out_file`.
  pid_t spawn(const std::vector<std::string>& args, const std::string& out_file) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("KX_PLATFORM_ROOT=") || v.starts_with("KX_SERVICE")) continue;
      env.emplace_back(v);
    }
    env.push_back("KX_PLATFORM_ROOT=" + root);
    env.push_back("KX_SERVICE_EXIT_WAIT_MS=20");
    env.push_back("KX_SERVICE_MANAGER=local");
    // A stop waits for the probes under way; a CPU probe samples for 5 s unless told otherwise.
    if (!std::getenv("KX_CPU_SAMPLE_SECONDS")) env.push_back("KX_CPU_SAMPLE_SECONDS=1");
    std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  // Runs to the end; the exit status (-1 when it did not end in time or was killed).
  int run(const std::vector<std::string>& args, const std::string& out_file) const {
    pid_t pid = spawn(args, out_file);
    return pid > 0 ? wait_exit(pid) : -1;
  }
  static int wait_exit(pid_t pid, int ms = 120000) {
    int status = 0;
    bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

}  // namespace kx_test
