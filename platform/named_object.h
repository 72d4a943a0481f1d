// Named kernel objects shared between programs ("Global\kx7_shutdown_req" and the like).
//
// Each name maps to files in <layer root>/objects/<uid>, the folder of the calling account: the name with every byte outside [A-Za-z0-9_-]
// written as %XX (so "Global\kx7_shutdown_req" is "Global%5Ckx7_shutdown_req"), plus a suffix per
// file. "<file>.lock" says what the object is and carries one presence lock per open handle: the
// object exists exactly while some handle holds it, as a kernel object lives while a handle is
// open, so a file left behind by a crashed program is not taken for a live object.
// Only files and folders owned by the calling user are used; another user's are refused with
// ERROR_ACCESS_DENIED and never opened further. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Name -> file name (no suffix). ERROR_INVALID_NAME for an empty name or one holding NUL,
// ERROR_FILENAME_EXCED_RANGE when the mapped form would pass 200 bytes.
uint32_t named_object_file_name(std::string_view name, std::string& out);

// The calling account's folder of named objects, created (mode 0700, below an "objects" folder of
// mode 0711) when missing; refused when another user owns it or others may write to it. Answers a
// Windows error. An object of a program under another account is reached by running as that account.
uint32_t named_object_folder(std::string& out);
// The folder of an account's named objects (not created).
std::string named_object_folder_of(uid_t uid);

// One handle's hold on a named object: the open lock file with its shared presence lock.
class named_object_hold {
 public:
  named_object_hold() = default;
  named_object_hold(named_object_hold&& other) noexcept;
  named_object_hold& operator=(named_object_hold&& other) noexcept;
  ~named_object_hold();

  bool held() const { return fd_ >= 0; }
  int lock_fd() const { return fd_; }
  // Folder + mapped name, without suffix: the base of the object's other files.
  const std::string& path_base() const { return base_; }
  void release();

  // Opens (create false) or opens-or-creates the object. Under a lock that serialises creators
  // and openers of this name, `init` is called with the lock file and whether this call creates
  // the object (no other handle held it); it writes or checks the object's description and makes
  // its other files. Answers 0, or ERROR_FILE_NOT_FOUND when create is false and the object does
  // not exist, or what `init` or the file system answered. `created` tells which case happened.
  static uint32_t acquire(std::string_view name, bool create,
                          const std::function<uint32_t(int lock_fd, const std::string& base, bool created)>& init,
                          named_object_hold& out, bool& created);

 private:
  int fd_ = -1;
  std::string base_;
};

// Opens `path` (O_NOFOLLOW) and checks that it is ours and of the expected type (S_IFREG or S_IFIFO):
// the descriptor, or -1 with the Windows error in `err` (ERROR_ACCESS_DENIED for another user's file).
int open_own_file(const std::string& path, int flags, unsigned file_type, uint32_t& err);

}  // namespace platform
