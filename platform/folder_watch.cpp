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
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    set_last_error(win32_from_errno(errno));
    return nullptr;
  }
  // IN_ATTRIB covers a last-write time set without writing; IN_MOVED_TO a file renamed into place;
  // IN_MOVE_SELF the folder renamed away (its removal ends the watch with IN_IGNORED).
  uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR;
  if (names_too) mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM;
  const int wd = ::inotify_add_watch(fd, native.c_str(), mask);
  if (wd < 0) {
    const int e = errno;
    ::close(fd);
    set_last_error(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32_from_errno(e));
    return nullptr;
  }
  return std::unique_ptr<folder_watch>(new folder_watch(fd, wd, std::move(native), mask));
}

folder_watch::~folder_watch() { close(); }

void folder_watch::rearm() {
  if (fd_ < 0) return;
  bool gone = false;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
      if (ev->wd == wd_ && (ev->mask & (IN_IGNORED | IN_MOVE_SELF))) gone = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  if (gone || wd_ < 0) follow_path();
}

void folder_watch::follow_path() {
  // A folder renamed away keeps its watch; it is no longer the one at the path.
  if (wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
  wd_ = ::inotify_add_watch(fd_, native_.c_str(), mask_);
  if (wd_ < 0 && parent_wd_ < 0) {
    const size_t cut = native_.find_last_of('/');
    const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : native_.substr(0, cut);
    parent_wd_ = ::inotify_add_watch(fd_, parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    // Made between the two calls: the parent's watch missed it.
    wd_ = ::inotify_add_watch(fd_, native_.c_str(), mask_);
  }
  if (wd_ >= 0 && parent_wd_ >= 0) {
    ::inotify_rm_watch(fd_, parent_wd_);
    parent_wd_ = -1;
  }
}

uint32_t folder_watch::close() {
  if (fd_ < 0) return 0;
  const int r = ::close(fd_);
  fd_ = -1;
  return r == 0 ? 0 : win32_from_errno(errno);
}

}  // namespace platform
