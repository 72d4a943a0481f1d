#include "platform/reboot.h"

#include <cerrno>
#include <spawn.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/errors.h"

extern char** environ;

namespace platform {

uint32_t system_reboot() {
  if (::geteuid() != 0) return 5;
  for (const char* program : {"/usr/sbin/reboot", "/sbin/reboot"}) {
    if (::access(program, X_OK) != 0) continue;
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) continue;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return win32_from_errno(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  }
  ::sync();
  if (::reboot(RB_AUTOBOOT) != 0) return set_last_error_from_errno();
  return 0;
}

}  // namespace platform
