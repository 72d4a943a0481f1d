#include "platform/file_regular.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/paths.h"

namespace platform {

int file_open_regular(std::string_view path) {
  std::string native;
  if (const uint32_t refused = native_path(path, native); refused != 0) {
    set_last_error(refused);
    return -1;
  }
  int fd;
  do fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) set_last_error(ERROR_ACCESS_DENIED);
    else set_last_error_from_errno();
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return -1;
  }
  // Reads of a regular file never wait; the flag only kept the open of a FIFO from blocking.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  set_last_error(ERROR_SUCCESS);
  return fd;
}

}  // namespace platform
