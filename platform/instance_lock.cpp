#include "platform/instance_lock.h"

#include "platform/errors.h"
#include "platform/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

instance_lock::~instance_lock() { release(); }

void instance_lock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint32_t instance_lock::take(std::string_view designed_path, std::string_view holder) {
  release();
  std::string native;
  if (uint32_t rc = native_path(designed_path, native)) return rc;
  const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return win32_from_errno(errno);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? uint32_t(ERROR_ALREADY_EXISTS) : win32_from_errno(err);
  }
  fd_ = fd;
  // Who holds it, for the message of a program refused; a holder before this one is gone.
  if (::ftruncate(fd, 0) == 0 && !holder.empty()) {
    const ssize_t n = ::pwrite(fd, holder.data(), holder.size(), 0);
    (void)n;
  }
  return 0;
}

std::string instance_lock::holder_of(std::string_view designed_path) {
  std::string native;
  if (native_path(designed_path, native)) return {};
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  char buffer[64];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace platform
