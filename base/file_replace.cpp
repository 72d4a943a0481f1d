#include "base/file_replace.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/memq.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/temp_files.h"

namespace {

std::atomic<file_replace_step_fn> step_observer{nullptr};

void step(const char* name, std::string_view path) {
  if (file_replace_step_fn fn = step_observer.load(std::memory_order_acquire)) fn(name, path);
}

void remove_keeping_error(const std::string& temp) {
  const uint32_t err = platform::last_error();
  platform::delete_file(temp);
  platform::set_last_error(err);
}

}  // namespace

bool file_replace_write(std::string_view path, const MemQ& bytes, bool private_file, std::span<const uint8_t> head,
                        file_replace_pending& out) {
  out.fd = platform::create_temp_file(path, out.temp);
  if (out.fd < 0) return false;

  bool ok = !private_file || ::fchmod(out.fd, 0600) == 0;
  if (!ok) platform::set_last_error_from_errno();
  if (ok && !head.empty())
    ok = platform::file_write(out.fd, head.data(), static_cast<uint32_t>(head.size())) ==
         static_cast<int64_t>(head.size());
  bytes.for_each_piece([&](std::span<const char> piece) {
    if (ok)
      ok = platform::file_write(out.fd, piece.data(), static_cast<uint32_t>(piece.size())) ==
           static_cast<int64_t>(piece.size());
  });
  if (!ok) {
    file_replace_abandon(out);
    return false;
  }
  step("write", out.temp);
  // Advice only: the flush waits for whatever is still unwritten.
  ::sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

bool file_replace_flush(file_replace_pending& pending) {
  const bool ok = platform::file_sync(pending.fd);
  if (ok) step("flush", pending.temp);
  platform::file_close(pending.fd);
  pending.fd = -1;
  if (!ok) remove_keeping_error(pending.temp);
  return ok;
}

void file_replace_abandon(file_replace_pending& pending) {
  if (pending.fd >= 0) platform::file_close(pending.fd);
  pending.fd = -1;
  remove_keeping_error(pending.temp);
}

bool file_replace_prepare(std::string_view path, const MemQ& bytes, bool private_file, std::span<const uint8_t> head,
                          std::string& temp) {
  file_replace_pending pending;
  const bool ok = file_replace_write(path, bytes, private_file, head, pending) && file_replace_flush(pending);
  temp = std::move(pending.temp);
  return ok;
}

bool file_replace_commit(const std::string& temp, std::string_view path) {
  if (platform::move_file_replace(temp, path)) {
    step("rename", path);
    return true;
  }
  remove_keeping_error(temp);
  return false;
}

bool file_replace_swap(const std::string& temp, std::string_view path, bool& old_left) {
  old_left = false;
  std::string from, to;
  struct stat target;
  // Only a plain file is swapped; anything else at `path` gets the plain rename, as before.
  if (platform::native_path(temp, from) == 0 && platform::native_path(path, to) == 0 &&
      ::lstat(to.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
      ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    step("rename", path);
    old_left = true;
    return true;
  }
  // No file to swap with, or no swapping on this file system: the rename reports what is wrong.
  return file_replace_commit(temp, path);
}

bool file_replace(std::string_view path, const MemQ& bytes, bool private_file, std::span<const uint8_t> head) {
  const size_t slash = path.rfind('\\');
  const std::string folder = slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
  std::string temp;
  if (!file_replace_prepare(path, bytes, private_file, head, temp) || !file_replace_commit(temp, path)) return false;
  file_replace_folder_flush(folder);  // the rename itself reaches the disk
  return true;
}

bool file_replace_folder_flush(std::string_view folder) {
  const bool ok = platform::directory_sync(folder);
  if (ok) step("folder flush", folder);
  return ok;
}

file_replace_group::~file_replace_group() {
  for (const auto& [dev, fd] : sentinels_) ::close(fd);
}

bool file_replace_group::watch(std::string_view folder) {
  std::string native;
  if (platform::native_path(folder, native) != 0) return false;
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> held(m_);
  if (std::find_if(sentinels_.begin(), sentinels_.end(), [&](const auto& s) { return s.first == st.st_dev; }) !=
      sentinels_.end()) {
    ::close(fd);
    return true;
  }
  sentinels_.emplace_back(st.st_dev, fd);
  return true;
}

bool file_replace_group::add(file_replace_pending& pending) {
  struct stat st;
  bool watched = ::fstat(pending.fd, &st) == 0;
  if (watched) {
    std::lock_guard<std::mutex> held(m_);
    watched = std::find_if(sentinels_.begin(), sentinels_.end(), [&](const auto& s) { return s.first == st.st_dev; }) !=
              sentinels_.end();
  }
  if (watched) {
    platform::file_close(pending.fd);
    pending.fd = -1;
    return true;
  }
  // On a file system nobody watched from before its writes: flushed on its own.
  return file_replace_flush(pending);
}

bool file_replace_group::flush() {
  std::lock_guard<std::mutex> held(m_);
  // syncfs writes every dirty file of the file system with its metadata and flushes the disk's cache
  // once; it fails when writeback failed anywhere on it since the sentinel was opened, which was
  // before any file of the group was written.
  bool ok = true;
  for (const auto& [dev, fd] : sentinels_)
    if (ok && ::syncfs(fd) != 0) {
      platform::set_last_error_from_errno();
      ok = false;
    }
  for (const auto& [dev, fd] : sentinels_) ::close(fd);
  sentinels_.clear();
  if (ok) step("flush", "");
  return ok;
}

void file_replace_set_step_observer(file_replace_step_fn fn) { step_observer.store(fn, std::memory_order_release); }
