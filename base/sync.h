// Critical sections and events of the base library.
//
// CSO (older code) and kx::critical_section (newer code) are recursive critical sections: a thread
// may enter one it holds. They are BasicLockable, so std::lock_guard works; critical_section_lock
// is the scope object of the kx code. kx::manualresetevent and kx::autoresetevent own a platform
// event (platform/event.h) through a shared holder: copies share the event, and it is closed
// (CloseHandleImpl) when the last copy goes. handle() lends the platform object for the wait calls
// of platform/waitable.h. The objects add no locking of their own; the shared holder counts
// atomically, so copies may be made and dropped on different threads.
#pragma once

#include "platform/event.h"
#include "platform/waitable.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

// Closes a handle: nothing for null or platform::invalid_handle(); otherwise closes and frees the
// object. A failed close writes one line to standard output; never throws.
void CloseHandleImpl(platform::waitable* handle);

class CSO {
 public:
  CSO() = default;
  CSO(const CSO&) = delete;
  CSO& operator=(const CSO&) = delete;
  virtual ~CSO() = default;

  void lock() { cs_.lock(); }
  void unlock() { cs_.unlock(); }
  bool try_lock() { return cs_.try_lock(); }

 private:
  std::recursive_mutex cs_;
};

namespace kx {

class critical_section {
 public:
  critical_section() = default;
  critical_section(const critical_section&) = delete;
  critical_section& operator=(const critical_section&) = delete;
  virtual ~critical_section() = default;

  void lock() { cs_.lock(); }
  void unlock() { cs_.unlock(); }
  bool try_lock() { return cs_.try_lock(); }

 private:
  std::recursive_mutex cs_;
};

// Enters at construction; leaves once, at unlock() or at the end of the scope, whichever is first.
class critical_section_lock {
 public:
  explicit critical_section_lock(critical_section& cs) : cs_(&cs), owns_(true) { cs_->lock(); }
  critical_section_lock(const critical_section_lock&) = delete;
  critical_section_lock& operator=(const critical_section_lock&) = delete;
  ~critical_section_lock() { unlock(); }

  void unlock() {
    if (owns_) {
      owns_ = false;
      cs_->unlock();
    }
  }

 private:
  critical_section* cs_;
  bool owns_;
};

class event_exception : public std::exception {
 public:
  explicit event_exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class eventbase {
 public:
  eventbase() = default;
  eventbase(const eventbase&) = default;
  eventbase& operator=(const eventbase&) = default;
  virtual ~eventbase() = default;

  // Sets the event; false (after a line on standard error) when that failed. Never throws.
  virtual bool signal() = 0;

  // The event for the wait calls; null until Construct succeeded. Valid while this object or a
  // copy of it lives.
  platform::event* handle() const { return handle_; }

  // wait_for_single on the event: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  uint32_t wait(uint32_t timeout_ms) const;

 protected:
  // Makes the event; throws event_exception after writing the failure line of `who`.
  void construct(const char* who, const std::wstring& name, bool manual_reset);
  bool set_event(const char* who, const char* tail);

  platform::event* handle_ = nullptr;
  std::shared_ptr<platform::event> holder_;
};

class manualresetevent : public eventbase {
 public:
  // Unnamed for an empty name (every event the system makes); a named one is shared between
  // programs (platform/named_object.h). Replaces any event held before; on failure writes a line
  // to standard error, keeps the old event and throws event_exception("::CreateEvent call failed").
  void Construct(const std::wstring& name = std::wstring());
  bool signal() override;
  void reset();
};

class autoresetevent : public eventbase {
 public:
  void Construct(const std::wstring& name = std::wstring());
  bool signal() override;
};

}  // namespace kx
