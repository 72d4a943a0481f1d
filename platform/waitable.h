// Waitable objects and the one wait call that takes any mix of them.
//
// Everything the system waits for (events, sockets, child processes, the stop request) is a
// `waitable`: a file descriptor that poll reports ready, plus what a satisfied wait does to the
// object (an auto-reset event is consumed by the waiter that wins it). wait_for_single and
// wait_for_multiple give the results of WaitForSingleObject and WaitForMultipleObjects:
// WAIT_OBJECT_0 + index of the lowest ready object, WAIT_TIMEOUT (258), or WAIT_FAILED with the
// reason in last_error().
//
// A waitable is owned by whoever made it; the wait calls only borrow it. One object may be waited
// for by many threads at once; the object must outlive every wait on it.
#pragma once

#include "platform/errors.h"  // WAIT_TIMEOUT

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <sys/types.h>

namespace platform {

inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr size_t MAXIMUM_WAIT_OBJECTS = 64;

class waitable {
 public:
  virtual ~waitable() = default;
  waitable() = default;
  waitable(const waitable&) = delete;
  waitable& operator=(const waitable&) = delete;

  // The descriptor poll watches, or -1 for an object that is never ready.
  virtual int wait_fd() const = 0;
  // The poll events that make the object ready (POLLIN unless told). POLLERR/POLLHUP also count.
  virtual short wait_events() const;
  // Called after poll reported the object ready. An object whose readiness a wait consumes takes
  // it here and answers false when another waiter was faster (the wait then goes on).
  virtual bool wait_acquire();
  // Gives back what wait_acquire took (a wait-all that could not take every object).
  virtual void wait_release();
  // Closes what the object owns; answers 0 or the Windows error of the failed close. Later calls
  // answer 0. Objects that own nothing answer 0.
  virtual uint32_t close();
};

// The "no handle" value of callers that keep Windows' INVALID_HANDLE_VALUE convention.
inline waitable* invalid_handle() { return reinterpret_cast<waitable*>(~uintptr_t{0}); }

// A descriptor owned elsewhere (a socket, a pipe): ready when poll reports `events` on it.
class fd_waitable final : public waitable {
 public:
  explicit fd_waitable(int fd, short events = 0x001 /* POLLIN */) : fd_(fd), events_(events) {}
  int wait_fd() const override { return fd_; }
  short wait_events() const override { return events_; }

 private:
  int fd_;
  short events_;
};

// A child process, ready once it has ended (a pidfd). Owns its descriptor; does not reap the child.
class process_waitable final : public waitable {
 public:
  // Null and last_error set when the process does not exist or pidfds are not available.
  static std::unique_ptr<process_waitable> open(pid_t pid);
  ~process_waitable() override;
  int wait_fd() const override { return fd_; }
  uint32_t close() override;
  pid_t pid() const { return pid_; }

 private:
  process_waitable(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  int fd_;
  pid_t pid_;
};

// Waits until `object` is ready or `timeout_ms` (INFINITE: no limit) has passed.
uint32_t wait_for_single(waitable& object, uint32_t timeout_ms);

// wait_all false: the lowest-indexed ready object wins (WAIT_OBJECT_0 + index).
// wait_all true: returns WAIT_OBJECT_0 once every object was ready and taken together; objects
// whose readiness a wait consumes are taken in index order and given back when a later one is lost,
// so the wait takes all or none (not in one atomic step as the kernel does, which no caller needs).
// More than MAXIMUM_WAIT_OBJECTS objects, none, or a null entry: WAIT_FAILED, ERROR_INVALID_PARAMETER.
uint32_t wait_for_multiple(std::span<waitable* const> objects, bool wait_all, uint32_t timeout_ms);
inline uint32_t wait_for_multiple(std::initializer_list<waitable*> objects, bool wait_all,
                                  uint32_t timeout_ms) {
  return wait_for_multiple(std::span<waitable* const>(objects.begin(), objects.size()), wait_all,
                           timeout_ms);
}

}  // namespace platform
