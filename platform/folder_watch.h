// Change notification on one folder (not its subfolders): ready once a file in it has been written
// since the last `rearm` — its content changed, its last-write time was set, or a file was moved in
// (how replacing writers publish a new file). Removals alone do not signal unless the watch is opened
// for names too: then a file deleted, renamed or moved out also signals (FILE_NOTIFY_CHANGE_FILE_NAME).
//
// The watch follows the path, not the folder first found there: when the folder is removed or
// renamed away (a build that makes it afresh), that signals, and `rearm` moves the watch to the
// folder at the path again; while there is none, a folder made at the path signals. An owner that
// re-checks its files after each signal thus sees files written before the watch moved too.
//
// A folder_watch is a waitable, so it is waited for together with events. One owner; `rearm` and
// the wait belong to the owning thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/waitable.h"

namespace platform {

class folder_watch final : public waitable {
 public:
  // `path` in the designed form. Null with last_error set when the folder cannot be watched
  // (ERROR_PATH_NOT_FOUND for a missing one).
  static std::unique_ptr<folder_watch> open(std::string_view path, bool names_too = false);
  ~folder_watch() override;

  // Drops the notifications seen so far, so the next wait waits for a new change; moves the watch
  // to the folder now at the path when the watched one went.
  void rearm();

  int wait_fd() const override { return fd_; }
  uint32_t close() override;

 private:
  folder_watch(int fd, int wd, std::string native, uint32_t mask)
      : fd_(fd), wd_(wd), native_(std::move(native)), mask_(mask) {}
  // Watches the folder at the path again, or its parent for the folder to come back.
  void follow_path();

  int fd_;
  int wd_;              // the folder's watch; -1 while no folder is at the path
  int parent_wd_ = -1;  // the parent's watch while waiting for the folder to come back
  std::string native_;
  uint32_t mask_;
};

}  // namespace platform
