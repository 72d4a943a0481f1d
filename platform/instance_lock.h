// One program per installation folder: an exclusive lock on a file of the folder, held while the
// object lives. The system drops it when the process ends however it ends (flock on an open file
// description, not inherited by programs started later), so a killed holder leaves no stale lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

class instance_lock {
 public:
  instance_lock() = default;
  instance_lock(const instance_lock&) = delete;
  instance_lock& operator=(const instance_lock&) = delete;
  ~instance_lock();

  // Takes the lock on the file (created when missing): 0, ERROR_ALREADY_EXISTS when another
  // process holds it, or the Windows error of the failed open.
  uint32_t take(std::string_view designed_path);
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

}  // namespace platform
