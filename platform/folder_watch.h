// Change notification on one folder (not its subfolders): ready once a file in it has been written
// since the last `rearm` — its content changed, its last-write time was set, or a file was moved in
// (how replacing writers publish a new file). Removals alone do not signal unless the watch is opened
// for names too: then a file deleted, renamed or moved out also signals (FILE_NOTIFY_CHANGE_FILE_NAME).
//
// A folder_watch is a waitable, so it is waited for together with events. One owner; `rearm` and
// the wait belong to the owning thread.
#pragma once

#include <memory>
#include <string_view>

#include "platform/waitable.h"

namespace platform {

class folder_watch final : public waitable {
 public:
  // `path` in the designed form. Null with last_error set when the folder cannot be watched
  // (ERROR_PATH_NOT_FOUND for a missing one).
  static std::unique_ptr<folder_watch> open(std::string_view path, bool names_too = false);
  ~folder_watch() override;

  // Drops the notifications seen so far, so the next wait waits for a new change.
  void rearm();

  int wait_fd() const override { return fd_; }
  uint32_t close() override;

 private:
  explicit folder_watch(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
