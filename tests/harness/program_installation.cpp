#include "harness/program_installation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string_view>

namespace kx_test {

bool wait_for(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void install_program_file(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (ec) std::filesystem::copy_file(from, to);
}

program_installation::program_installation(const std::string& source, const std::string& name,
                                           const std::string& logger)
    : program(dir + "/" + name), log_file(dir + "/logs/" + logger + "_log.txt") {
  std::filesystem::create_directories(dir + "/logs");
  std::filesystem::create_directories(root);
  install_program_file(source, program);
}

pid_t program_installation::spawn(const std::vector<std::string>& args, const std::string& out_file) const {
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

int program_installation::run(const std::vector<std::string>& args, const std::string& out_file) const {
  pid_t pid = spawn(args, out_file);
  return pid > 0 ? wait_exit(pid) : -1;
}

int program_installation::wait_exit(pid_t pid, int ms) {
  int status = 0;
  bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kx_test
