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

uint32_t instance_lock::take(std::string_view designed_path) {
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
  return 0;
}

}  // namespace platform
