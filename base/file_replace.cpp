#include "base/file_replace.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/memq.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/temp_files.h"

namespace {

void remove_keeping_error(const std::string& temp) {
  const uint32_t err = platform::last_error();
  platform::delete_file(temp);
  platform::set_last_error(err);
}

}  // namespace

bool file_replace_prepare(std::string_view path, const MemQ& bytes, bool private_file, std::span<const uint8_t> head,
                          std::string& temp) {
  const int fd = platform::create_temp_file(path, temp);
  if (fd < 0) return false;

  bool ok = !private_file || ::fchmod(fd, 0600) == 0;
  if (!ok) platform::set_last_error_from_errno();
  if (ok && !head.empty())
    ok = platform::file_write(fd, head.data(), static_cast<uint32_t>(head.size())) == static_cast<int64_t>(head.size());
  bytes.for_each_piece([&](std::span<const char> piece) {
    if (ok)
      ok = platform::file_write(fd, piece.data(), static_cast<uint32_t>(piece.size())) ==
           static_cast<int64_t>(piece.size());
  });
  ok = ok && platform::file_sync(fd);
  platform::file_close(fd);
  if (!ok) remove_keeping_error(temp);
  return ok;
}

bool file_replace_commit(const std::string& temp, std::string_view path) {
  if (platform::move_file_replace(temp, path)) return true;
  remove_keeping_error(temp);
  return false;
}

bool file_replace(std::string_view path, const MemQ& bytes, bool private_file, std::span<const uint8_t> head) {
  const size_t slash = path.rfind('\\');
  const std::string folder = slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
  std::string temp;
  if (!file_replace_prepare(path, bytes, private_file, head, temp) || !file_replace_commit(temp, path)) return false;
  platform::directory_sync(folder);  // the rename itself reaches the disk
  return true;
}
