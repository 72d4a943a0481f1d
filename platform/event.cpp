/*
 * Keeps an event's state as the readability of one descriptor: a non-zero eventfd counter for an
 * unnamed event, a waiting byte in a FIFO for a named one. A named event's lock file starts with M
 * or A, which tells later openers the reset kind. named() passes an initialiser to
 * named_object_hold::acquire, and whether the resulting hold is held decides the branch that set
 * and take_one follow. Waits consume the state through wait_acquire and can restore it through
 * wait_release.
 */
#include "platform/event.h"

#include "platform/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Setters of a named event serialise on this byte of its lock file, so the FIFO holds at most one
// byte: the event's "set" state.
constexpr off_t kSetByte = (off_t{1} << 20) + 2;

// The lock belongs to the open file description, not the process, so separate opens exclude each
// other even within one process. The byte need not exist: a lock may lie past the end of the file.
bool lock_set_byte(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kSetByte;
  fl.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Needs a non-blocking descriptor, as the loop ends when read fails with EAGAIN. The buffer also
// meets the 8-byte minimum of an eventfd read.
void drain(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

std::unique_ptr<event> event::create(bool manual_reset, bool initially_set) {
  int fd = ::eventfd(initially_set ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno();
    return nullptr;
  }
  set_last_error(ERROR_SUCCESS);
  return std::unique_ptr<event>(new event(fd, manual_reset));
}

std::unique_ptr<event> event::create_named(std::string_view name, bool manual_reset, bool initially_set) {
  if (name.empty()) return create(manual_reset, initially_set);
  return named(name, true, manual_reset, initially_set);
}

std::unique_ptr<event> event::open_named(std::string_view name) {
  if (name.empty()) {
    set_last_error(ERROR_INVALID_NAME);
    return nullptr;
  }
  return named(name, false, false, false);
}

std::unique_ptr<event> event::named(std::string_view name, bool create, bool manual, bool initially_set) {
  int fifo = -1;
  bool kind_manual = manual;
  auto init = [&](int lock_fd, const std::string& base, bool created) -> uint32_t {
    const std::string fifo_path = base + ".fifo";
    uint32_t err = 0;
    if (created) {
      const char kind = manual ? 'M' : 'A';
      if (::ftruncate(lock_fd, 0) != 0 || ::pwrite(lock_fd, &kind, 1, 0) != 1) return win32_from_errno(errno);
      if (::mkfifo(fifo_path.c_str(), 0600) != 0 && errno != EEXIST) return win32_from_errno(errno);
    } else {
      char kind = 0;
      if (::pread(lock_fd, &kind, 1, 0) != 1 || (kind != 'M' && kind != 'A')) return ERROR_INVALID_HANDLE;
      kind_manual = kind == 'M';
    }
    // On Linux, O_RDWR opens a FIFO without waiting for a peer, and an empty one then reads as
    // EAGAIN rather than end of file.
    fifo = open_own_file(fifo_path, O_RDWR | O_NONBLOCK, S_IFIFO, err);
    if (fifo < 0) return err;
    if (created) {
      drain(fifo);
      if (initially_set && ::write(fifo, "s", 1) != 1) {
        err = win32_from_errno(errno);
        ::close(fifo);
        // Keeps the failure path after acquire from closing the descriptor a second time.
        fifo = -1;
        return err;
      }
    }
    return ERROR_SUCCESS;
  };
  named_object_hold hold;
  bool created = false;
  if (uint32_t err = named_object_hold::acquire(name, create, init, hold, created); err != 0) {
    if (fifo >= 0) ::close(fifo);
    set_last_error(err);
    return nullptr;
  }
  std::unique_ptr<event> ev(new event(fifo, kind_manual));
  ev->hold_ = std::move(hold);
  set_last_error(created || !create ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return ev;
}

event::~event() { close(); }

uint32_t event::close() {
  uint32_t err = 0;
  if (fd_ >= 0 && ::close(fd_) != 0) err = win32_from_errno(errno);
  fd_ = -1;
  hold_.release();
  return err;
}

bool event::set() {
  if (fd_ < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!hold_.held()) {
    const uint64_t one = 1;
    // EAGAIN only when the counter is at its limit: the event is set anyway.
    if (::write(fd_, &one, sizeof one) != sizeof one && errno != EAGAIN) {
      set_last_error_from_errno();
      return false;
    }
    return true;
  }
  if (!lock_set_byte(hold_.lock_fd(), F_WRLCK)) {
    set_last_error_from_errno();
    return false;
  }
  bool ok = true;
  int queued = 0;
  if (::ioctl(fd_, FIONREAD, &queued) != 0 || (queued == 0 && ::write(fd_, "s", 1) != 1)) {
    // Recorded before the unlock below, whose fcntl could change errno.
    set_last_error_from_errno();
    ok = false;
  }
  lock_set_byte(hold_.lock_fd(), F_UNLCK);
  return ok;
}

bool event::reset() {
  if (fd_ < 0) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  drain(fd_);
  return true;
}

bool event::is_set() const {
  if (fd_ < 0) return false;
  pollfd p = {fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool event::take_one() {
  if (hold_.held()) {
    char c;
    return ::read(fd_, &c, 1) == 1;
  }
  // One read returns the whole counter and zeroes it, so three sets before a wait still release
  // only one waiter.
  uint64_t count;
  return ::read(fd_, &count, sizeof count) == sizeof count;
}

bool event::wait_acquire() { return manual_ || take_one(); }

// Undoes the take of wait_acquire; a manual-reset event had nothing taken.
void event::wait_release() {
  if (!manual_) set();
}

}  // namespace platform
