#include "platform/thread_state.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The file's first bytes into buf, NUL-terminated; false when it cannot be read.
bool read_task_file(int id, const char* name, char* buf, size_t size) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", id, name);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, buf, size - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  return true;
}

}  // namespace

int current_thread_id() { return int(::gettid()); }

bool thread_waits_outside(int id) {
  char buf[512];
  if (!read_task_file(id, "stat", buf, sizeof buf)) return false;
  // "id (name) state ...": the name may hold spaces and parentheses, the state follows the last ')'.
  const char* close = std::strrchr(buf, ')');
  if (!close || close[1] != ' ' || (close[2] != 'S' && close[2] != 'D')) return false;
  // "nr args... sp pc" while blocked in a call, "-1 sp pc" blocked outside one, "running" otherwise.
  if (!read_task_file(id, "syscall", buf, sizeof buf)) return false;
  char* end = nullptr;
  const long nr = std::strtol(buf, &end, 10);
  if (end == buf || nr < 0) return false;
#ifdef SYS_futex_waitv
  if (nr == SYS_futex_waitv) return false;
#endif
  return nr != SYS_futex;
}

}  // namespace platform
