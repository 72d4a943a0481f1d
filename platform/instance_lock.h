// One program per installation folder: an exclusive lock on a file of the folder, held while the
// object lives. The system drops it when the process ends however it ends (flock on an open file
// description, not inherited by programs started later), so a killed holder leaves no stale lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class instance_lock {
 public:
  instance_lock() = default;
  instance_lock(const instance_lock&) = delete;
  instance_lock& operator=(const instance_lock&) = delete;
  ~instance_lock();

  // Takes the lock on the file (created when missing): 0, ERROR_ALREADY_EXISTS when another
  // process holds it, or the Windows error of the failed open. The file then holds `holder` (a
  // program's name, so one refused can say who holds it; empty: nothing).
  uint32_t take(std::string_view designed_path, std::string_view holder = {});
  // The name the file's last holder wrote into it, or "" (none, or the file cannot be read).
  static std::string holder_of(std::string_view designed_path);
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

}  // namespace platform
