#include "platform/temp_files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace platform {

namespace {

constexpr std::string_view old_key_prefix = ".newkey.";
constexpr time_t old_key_age = 600;

// Decimal digits only, 1 to 10 of them, as a value.
bool digits_value(std::string_view s, uint64_t& v) {
  if (s.empty() || s.size() > 10) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool writer_running(pid_t pid) {
  if (pid == ::getpid()) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool old_key_temp(std::string_view name) {
  if (!name.starts_with(old_key_prefix) || name.size() != old_key_prefix.size() + 6) return false;
  for (char c : name.substr(old_key_prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

void sweep_folder(const std::string& native, temp_sweep& out) {
  DIR* d = ::opendir(native.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  const time_t now = ::time(nullptr);
  while (struct dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    pid_t pid = 0;
    const bool ours = temp_file_writer(name, pid);
    if (!ours && !old_key_temp(name)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (ours ? writer_running(pid) : now - st.st_mtime < old_key_age) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++out.removed;
    else if (errno != ENOENT) ++out.failed;
  }
  ::closedir(d);
}

}  // namespace

int create_temp_file(std::string_view target, std::string& temp) {
  static std::atomic<uint32_t> counter{0};
  const size_t slash = target.find_last_of("\\/");
  const std::string_view folder = slash == std::string_view::npos ? std::string_view(".") : target.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
  const std::string stem = std::string(folder) + "\\~" + std::string(name.substr(0, name.find('.'))) + "-" +
                           std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = stem + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    const int fd = file_open(temp, 6, 1, 0);
    if (fd >= 0 || last_error() != ERROR_FILE_EXISTS) return fd;
  }
  return -1;
}

bool temp_file_writer(std::string_view name, pid_t& pid) {
  if (name.size() < 5 || name[0] != '~' || name.find('.') != std::string_view::npos) return false;
  const size_t last = name.rfind('-');
  if (last == std::string_view::npos || last < 2) return false;
  const size_t before = name.rfind('-', last - 1);
  if (before == std::string_view::npos || before < 1) return false;
  uint64_t p = 0, n = 0;
  if (!digits_value(name.substr(before + 1, last - before - 1), p) || !digits_value(name.substr(last + 1), n))
    return false;
  if (p == 0 || p > INT32_MAX) return false;
  pid = static_cast<pid_t>(p);
  return true;
}

temp_sweep remove_leftover_temp_files(std::string_view folder, bool subfolders) {
  temp_sweep out;
  std::string native;
  if (native_path(folder, native) != 0) return out;
  if (native.empty()) native = ".";
  sweep_folder(native, out);
  if (!subfolders) return out;
  std::vector<dir_entry> entries;
  if (list_directory(folder, entries) != 0) return out;
  for (const dir_entry& e : entries)
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) sweep_folder(native + "/" + e.name, out);
  return out;
}

}  // namespace platform
