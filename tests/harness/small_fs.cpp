/*
 * Gives a test thread its own mount namespace and, inside it, a tmpfs of fixed size that can be
 * bound over other folders and filled to a chosen level. Mounts belong to the calling thread's
 * namespace, so a small_fs is made, used and destroyed within the body given to
 * run_in_private_mounts. One open filler file takes up the space and is cut back or removed to
 * release it.
 */
#include "harness/small_fs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx_test {

bool run_in_private_mounts(const std::function<void()>& body, std::string& why) {
  bool entered = false;
  std::thread t([&] {
    // unshare moves only the calling thread, which is why a new thread does it: the caller stays
    // in its old namespace.
    if (::unshare(CLONE_NEWNS) != 0) {
      why = std::string("no private mount namespace: ") + std::strerror(errno);
      return;
    }
    // A new namespace inherits shared propagation from the old one; without this step the mounts
    // made below could still appear outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("mounts cannot be made private: ") + std::strerror(errno);
      return;
    }
    // Set before the body runs: the result says that the namespace was ready, not how the body
    // fared.
    entered = true;
    body();
  });
  t.join();
  return entered;
}

bool pin_file(const std::string& path) {
  return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

small_fs::small_fs(std::string at, size_t bytes) : at_(std::move(at)) {
  std::error_code ec;
  std::filesystem::create_directories(at_, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  ok_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!ok_) why_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
}

small_fs::~small_fs() {
  if (filler_ >= 0) ::close(filler_);
  // Binds go in reverse order and before the tmpfs they show. MNT_DETACH lets each go even while
  // files on it are open.
  for (auto it = binds_.rbegin(); it != binds_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
}

bool small_fs::bind(const std::string& sub, const std::string& onto) {
  std::error_code ec;
  std::filesystem::create_directories(at_ + "/" + sub, ec);
  std::filesystem::create_directories(onto, ec);
  if (::mount((at_ + "/" + sub).c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  binds_.push_back(onto);
  return true;
}

bool small_fs::bind_copy(const std::string& sub, const std::string& onto) {
  std::error_code ec;
  std::filesystem::create_directories(at_ + "/" + sub, ec);
  // Copying comes before the bind, which hides the folder's own files. Subfolders are not copied.
  for (const auto& e : std::filesystem::directory_iterator(onto, ec))
    if (e.is_regular_file())
      std::filesystem::copy_file(e.path(), at_ + "/" + sub + "/" + e.path().filename().string(), ec);
  return !ec && bind(sub, onto);
}

bool small_fs::fill(size_t left) {
  // The descriptor stays open between calls, so a second fill goes on at the end of the same file.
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
  // Rounded up to whole pages: 5000 bytes become 2 pages, so 8192 bytes are cut off the filler; 0
  // cuts nothing. The result is negative when the filler is smaller than the space asked for.
  const off_t keep = size - static_cast<off_t>((left + page - 1) / page) * page;
  return keep >= 0 && ::ftruncate(filler_, keep) == 0;
}

void small_fs::free_space() {
  // Closing matters as much as the unlink: a tmpfs keeps a removed file's pages while a descriptor
  // is open.
  if (filler_ >= 0) ::close(filler_);
  filler_ = -1;
  ::unlink((at_ + "/.filler").c_str());
}

}  // namespace kx_test
