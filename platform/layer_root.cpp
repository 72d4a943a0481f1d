#include "platform/layer_root.h"

#include "platform/errors.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct RootState {
  std::mutex lock;
  std::string folder;
  bool set = false;
};

RootState& state() {
  static RootState s;
  return s;
}

}  // namespace

std::string layer_root() {
  RootState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.set) {
    const char* env = std::getenv("KX_PLATFORM_ROOT");
    s.folder = env && *env ? env : "/var/lib/kestrix";
    s.set = true;
  }
  return s.folder;
}

void set_layer_root(std::string folder) {
  RootState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.folder = std::move(folder);
  s.set = true;
}

uint32_t make_private_folder(const std::string& folder, unsigned mode) {
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  std::string path;
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || (folder[i] == '/' && i > 0)) {
      path = folder.substr(0, i);
      if (::mkdir(path.c_str(), mode) == 0) {
        // The new folder's entry reaches the disk before anything is kept in it.
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int err = fd < 0 || ::fsync(fd) != 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        if (err) return win32_from_errno(err);
      } else if (errno != EEXIST) {
        return win32_from_errno(errno);
      }
    }
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return win32_from_errno(errno);
  return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

}  // namespace platform
