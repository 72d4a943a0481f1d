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
inline bool run_in_private_mounts(const std::function<void()>& body, std::string& why) {
  bool entered = false;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      why = std::string("no private mount namespace: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("mounts cannot be made private: ") + std::strerror(errno);
      return;
    }
    entered = true;
    body();
  });
  t.join();
  return entered;
}

// Mounts the file `path` over itself in the calling thread's namespace: it reads and writes as
// before, but cannot be removed or renamed over (EBUSY), root or not. False when it cannot.
inline bool pin_file(const std::string& path) {
  return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// A tmpfs of `bytes` mounted at `at` (made when missing), in the calling thread's namespace.
class small_fs {
 public:
  small_fs(std::string at, size_t bytes) : at_(std::move(at)) {
    std::error_code ec;
    std::filesystem::create_directories(at_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    ok_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!ok_) why_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
  }
  ~small_fs() {
    if (filler_ >= 0) ::close(filler_);
    for (auto it = binds_.rbegin(); it != binds_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  small_fs(const small_fs&) = delete;
  small_fs& operator=(const small_fs&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return at_; }

  // Makes the folder `sub` on the tmpfs and mounts it at `onto` (made when missing).
  bool bind(const std::string& sub, const std::string& onto) {
    std::error_code ec;
    std::filesystem::create_directories(at_ + "/" + sub, ec);
    std::filesystem::create_directories(onto, ec);
    if (::mount((at_ + "/" + sub).c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    binds_.push_back(onto);
    return true;
  }

  // The same after copying the files of `onto` into `sub`, so the store sees the files it had.
  bool bind_copy(const std::string& sub, const std::string& onto) {
    std::error_code ec;
    std::filesystem::create_directories(at_ + "/" + sub, ec);
    for (const auto& e : std::filesystem::directory_iterator(onto, ec))
      if (e.is_regular_file())
        std::filesystem::copy_file(e.path(), at_ + "/" + sub + "/" + e.path().filename().string(), ec);
    return !ec && bind(sub, onto);
  }

  // Fills the file system with a hidden file until only `left` bytes (whole pages) stay free.
  bool fill(size_t left) {
    if (filler_ < 0) filler_ = ::open((at_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (filler_ < 0) return false;
    static const std::vector<char> zeros(1 << 16);
    off_t size = ::lseek(filler_, 0, SEEK_END);
    for (;;) {
      const ssize_t n = ::write(filler_, zeros.data(), zeros.size());
      if (n > 0) size += n;
      else if (n < 0 && errno == ENOSPC) break;
      else if (n < 0 && errno == EINTR) continue;
      else return false;
    }
    const off_t page = 4096;
    const off_t keep = size - static_cast<off_t>((left + page - 1) / page) * page;
    return keep >= 0 && ::ftruncate(filler_, keep) == 0;
  }
  // Space is back: the filler goes.
  void free_space() {
    if (filler_ >= 0) ::close(filler_);
    filler_ = -1;
    ::unlink((at_ + "/.filler").c_str());
  }

 private:
  std::string at_;
  bool ok_ = false;
  std::string why_;
  std::vector<std::string> binds_;
  int filler_ = -1;
};

}  // namespace kx_test
