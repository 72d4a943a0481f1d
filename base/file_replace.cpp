#include "base/file_replace.h"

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
  // Advice only: the flush waits for whatever is still unwritten.
  ::sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

bool file_replace_flush(file_replace_pending& pending) {
  const bool ok = platform::file_sync(pending.fd);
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
  if (platform::move_file_replace(temp, path)) return true;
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
  platform::directory_sync(folder);  // the rename itself reaches the disk
  return true;
}
