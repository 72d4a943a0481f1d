/*
 * Finds this process's own inotify watches through /proc: the folder's inode number is looked up
 * in the fdinfo of every inotify descriptor, and the waiting variant repeats that scan until it
 * matches or the time is up.
 */
#include "harness/folder_watched.h"

namespace kx_test {

bool folder_watched(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  std::ostringstream ino;
  // The space on each side makes the match whole: inode 0x1a gives " ino:1a ", which " ino:1a2 "
  // does not contain.
  ino << " ino:" << std::hex << st.st_ino << ' ';
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    if (std::filesystem::read_symlink(fd.path(), lec).string() != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);)
      if (line.rfind("inotify ", 0) == 0 && line.find(ino.str()) != std::string::npos) return true;
  }
  return false;
}

bool wait_folder_watched(const std::string& folder) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!folder_watched(folder)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kx_test
