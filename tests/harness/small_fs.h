// A small file system that a test fills up: a tmpfs mounted in a mount namespace of the test's own,
// so nothing it mounts is seen outside and all of it goes when the test's thread ends.
//
//     kx_test::run_in_private_mounts([&] {
//       kx_test::small_fs fs(tmp + "/fs", 4 << 20);
//       fs.bind("config", tmp + "/inst/config");   // the tmpfs's folder seen at the store's path
//       fs.fill(0);                                 // every further write fails with ENOSPC
//       ...
//     }, why);
//
// Mounting needs root (CAP_SYS_ADMIN); without it run_in_private_mounts answers false and the test
// skips with `why`.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kx_test {

// Runs `body` on a thread of its own that first enters a new mount namespace (private below "/", so
// no mount travels back). False, `why` set and `body` not run, when the namespace cannot be made.
bool run_in_private_mounts(const std::function<void()>& body, std::string& why);

// Mounts the file `path` over itself in the calling thread's namespace: it reads and writes as
// before, but cannot be removed or renamed over (EBUSY), root or not. False when it cannot.
bool pin_file(const std::string& path);

// A tmpfs of `bytes` mounted at `at` (made when missing), in the calling thread's namespace.
class small_fs {
 public:
  small_fs(std::string at, size_t bytes);
  ~small_fs();
  small_fs(const small_fs&) = delete;
  small_fs& operator=(const small_fs&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return at_; }

  // Makes the folder `sub` on the tmpfs and mounts it at `onto` (made when missing).
  bool bind(const std::string& sub, const std::string& onto);

  // The same after copying the files of `onto` into `sub`, so the store sees the files it had.
  bool bind_copy(const std::string& sub, const std::string& onto);

  // Fills the file system with a hidden file until only `left` bytes (whole pages) stay free.
  bool fill(size_t left);
  // Space is back: the filler goes.
  void free_space();

 private:
  std::string at_;
  bool ok_ = false;
  std::string why_;
  std::vector<std::string> binds_;
  int filler_ = -1;
};

}  // namespace kx_test
