// Events: manual-reset and auto-reset, unnamed (eventfd) or named and shared between programs.
//
// An event is a waitable (platform/waitable.h), so it is waited for together with sockets, child
// processes and other events. A manual-reset event stays set until reset; an auto-reset event is
// taken by the one waiter whose wait it ends (setting a set event changes nothing). Named events
// live in the layer's objects folder (platform/named_object.h): a name that exists is opened, and
// the creator's reset kind holds for every handle. Setting, resetting and waiting are safe from
// any thread and process; the object itself is owned by whoever created it.
#pragma once

#include "platform/named_object.h"
#include "platform/waitable.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

class event final : public waitable {
 public:
  // Unnamed event. Null with last_error set when no descriptor is available.
  static std::unique_ptr<event> create(bool manual_reset, bool initially_set);
  // Creates the named event, or opens it when it exists: then last_error() is ERROR_ALREADY_EXISTS
  // (else 0) and `manual_reset`/`initially_set` are ignored, as CreateEvent does. An empty name
  // gives an unnamed event. Null with last_error set on failure (ERROR_ACCESS_DENIED for another
  // user's object, ERROR_INVALID_HANDLE when the name belongs to an object that is no event).
  static std::unique_ptr<event> create_named(std::string_view name, bool manual_reset, bool initially_set);
  // Opens an existing named event; null with ERROR_FILE_NOT_FOUND when there is none.
  static std::unique_ptr<event> open_named(std::string_view name);

  ~event() override;

  // false with last_error set when the system call failed.
  bool set();
  bool reset();
  // The state, without taking an auto-reset event.
  bool is_set() const;
  bool manual_reset() const { return manual_; }
  bool named() const { return hold_.held(); }

  // Closes the descriptors now; answers 0 or the error of close. Later calls answer 0.
  uint32_t close() override;

  int wait_fd() const override { return fd_; }
  bool wait_acquire() override;
  void wait_release() override;

 private:
  event(int fd, bool manual) : fd_(fd), manual_(manual) {}
  static std::unique_ptr<event> named(std::string_view name, bool create, bool manual, bool initially_set);
  bool take_one();

  int fd_;            // eventfd, or the named event's FIFO
  bool manual_;
  named_object_hold hold_;
};

}  // namespace platform
