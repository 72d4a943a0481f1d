#include "platform/reboot.h"

#include <cerrno>
#include <mutex>
#include <spawn.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/errors.h"

extern char** environ;

namespace platform {

namespace {

std::mutex command_lock;
std::vector<std::string>& stand_in() {
  static std::vector<std::string> argv;
  return argv;
}

// 0 when the program ran and exited with 0; -1 when it could not be started; else a Windows error.
int64_t run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return win32_from_errno(errno);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? int64_t(0) : int64_t(ERROR_INVALID_FUNCTION);
}

}  // namespace

void set_reboot_command(std::vector<std::string> argv) {
  std::lock_guard<std::mutex> hold(command_lock);
  stand_in() = std::move(argv);
}

uint32_t system_reboot() {
  std::vector<std::string> command;
  {
    std::lock_guard<std::mutex> hold(command_lock);
    command = stand_in();
  }
  if (!command.empty()) {
    const int64_t rc = run_program(command);
    return rc == 0 ? 0 : rc < 0 ? ERROR_FILE_NOT_FOUND : static_cast<uint32_t>(rc);
  }
  if (::geteuid() != 0) return 5;
  for (const char* program : {"/usr/sbin/reboot", "/sbin/reboot"}) {
    if (::access(program, X_OK) != 0) continue;
    if (run_program({program}) == 0) return 0;
  }
  ::sync();
  if (::reboot(RB_AUTOBOOT) != 0) return set_last_error_from_errno();
  return 0;
}

}  // namespace platform
