#include "platform/folder_watch.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/paths.h"

namespace platform {

std::unique_ptr<folder_watch> folder_watch::open(std::string_view path, bool names_too) {
  std::string native;
  if (uint32_t err = native_path(path, native); err != 0) {
    set_last_error(err);
    return nullptr;
  }
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    set_last_error(win32_from_errno(errno));
    return nullptr;
  }
  // IN_ATTRIB covers a last-write time set without writing; IN_MOVED_TO a file renamed into place.
  uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_ONLYDIR;
  if (names_too) mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM;
  if (::inotify_add_watch(fd, native.c_str(), mask) < 0) {
    const int e = errno;
    ::close(fd);
    set_last_error(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32_from_errno(e));
    return nullptr;
  }
  return std::unique_ptr<folder_watch>(new folder_watch(fd));
}

folder_watch::~folder_watch() { close(); }

void folder_watch::rearm() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  while (::read(fd_, buffer, sizeof buffer) > 0) {
  }
}

uint32_t folder_watch::close() {
  if (fd_ < 0) return 0;
  const int r = ::close(fd_);
  fd_ = -1;
  return r == 0 ? 0 : win32_from_errno(errno);
}

}  // namespace platform
