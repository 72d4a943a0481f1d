#include "platform/waitable.h"

#include "platform/errors.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

short waitable::wait_events() const { return POLLIN; }
bool waitable::wait_acquire() { return true; }
void waitable::wait_release() {}
uint32_t waitable::close() { return ERROR_SUCCESS; }

std::unique_ptr<process_waitable> process_waitable::open(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    set_last_error_from_errno();
    return nullptr;
  }
  return std::unique_ptr<process_waitable>(new process_waitable(fd, pid));
}

process_waitable::~process_waitable() { close(); }

uint32_t process_waitable::close() {
  uint32_t err = 0;
  if (fd_ >= 0 && ::close(fd_) != 0) err = win32_from_errno(errno);
  fd_ = -1;
  return err;
}

namespace {

using clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` in poll's form (-1: no limit).
int remaining_ms(bool unlimited, clock::time_point deadline) {
  if (unlimited) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

bool is_ready(const pollfd& p) { return (p.revents & (p.events | POLLERR | POLLHUP)) != 0; }

// poll that retries on EINTR; answers the count, 0 on time-out, -1 with last_error set.
int poll_once(pollfd* fds, size_t n, bool unlimited, clock::time_point deadline) {
  for (;;) {
    int r = ::poll(fds, n, remaining_ms(unlimited, deadline));
    if (r >= 0) {
      for (size_t i = 0; i < n; ++i) {
        if (fds[i].revents & POLLNVAL) {
          set_last_error(ERROR_INVALID_HANDLE);
          return -1;
        }
      }
      return r;
    }
    if (errno != EINTR) {
      set_last_error_from_errno();
      return -1;
    }
  }
}

uint32_t wait_any(std::span<waitable* const> objects, pollfd* fds, bool unlimited,
                  clock::time_point deadline) {
  for (;;) {
    int r = poll_once(fds, objects.size(), unlimited, deadline);
    if (r < 0) return WAIT_FAILED;
    if (r == 0) return WAIT_TIMEOUT;
    for (size_t i = 0; i < objects.size(); ++i) {
      if (is_ready(fds[i]) && objects[i]->wait_acquire()) return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
    }
    // Every ready object was taken by another waiter: wait again for what is left of the time.
    if (remaining_ms(unlimited, deadline) == 0) return WAIT_TIMEOUT;
  }
}

uint32_t wait_all(std::span<waitable* const> objects, pollfd* fds, bool unlimited,
                  clock::time_point deadline) {
  const size_t n = objects.size();
  pollfd pending[MAXIMUM_WAIT_OBJECTS];
  for (;;) {
    // Check all at once; level-triggered objects that are ready stay out of the next long wait,
    // so it sleeps until one of the others changes.
    int r = poll_once(fds, n, false, clock::now());
    if (r < 0) return WAIT_FAILED;
    size_t np = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!is_ready(fds[i])) {
        pending[np++] = fds[i];
      }
    }
    if (np == 0) {
      size_t taken = 0;
      while (taken < n && objects[taken]->wait_acquire()) ++taken;
      if (taken == n) return WAIT_OBJECT_0;
      while (taken > 0) objects[--taken]->wait_release();
      // Lost one to another waiter; fall through to a short wait on it.
      pending[0] = fds[taken];
      np = 1;
    }
    r = poll_once(pending, np, unlimited, deadline);
    if (r < 0) return WAIT_FAILED;
    if (r == 0) return WAIT_TIMEOUT;
  }
}

}  // namespace

uint32_t wait_for_single(waitable& object, uint32_t timeout_ms) {
  waitable* one[1] = {&object};
  return wait_for_multiple(std::span<waitable* const>(one, 1), false, timeout_ms);
}

uint32_t wait_for_multiple(std::span<waitable* const> objects, bool wait_all_objects,
                           uint32_t timeout_ms) {
  if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  pollfd fds[MAXIMUM_WAIT_OBJECTS];
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    fds[i].fd = objects[i]->wait_fd();
    fds[i].events = objects[i]->wait_events();
    fds[i].revents = 0;
  }
  const bool unlimited = timeout_ms == INFINITE;
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeout_ms);
  return wait_all_objects ? wait_all(objects, fds, unlimited, deadline)
                          : wait_any(objects, fds, unlimited, deadline);
}

}  // namespace platform
