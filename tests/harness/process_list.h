// The processes of this machine whose command line (NUL-separated arguments) passes a test. Read
// with read(2): a process that ends between the listing and the read fails the read with ESRCH,
// which a standard stream turns into an exception.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kx_test {

template <class Test>
std::vector<pid_t> processes_whose_command_line(Test&& test) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0 || pid == ::getpid()) continue;
    const int fd = ::open(("/proc/" + std::string(e->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string cmd;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) cmd.append(buf, size_t(n));
    ::close(fd);
    if (test(cmd)) out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

}  // namespace kx_test
