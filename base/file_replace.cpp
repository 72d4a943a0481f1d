#include "base/file_replace.h"

#include <atomic>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/memq.h"
#include "platform/errors.h"
#include "platform/file.h"

bool file_replace(std::string_view path, const MemQ& bytes, bool private_file, std::span<const uint8_t> head) {
  static std::atomic<uint32_t> counter{0};
  const size_t slash = path.rfind('\\');
  const std::string folder = slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The stem stops at the first '.', so a leftover never carries the extension a loader looks for.
  const std::string stem =
      folder + "\\~" + std::string(name.substr(0, name.find('.'))) + "-" + std::to_string(::getpid()) + "-";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = stem + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    fd = platform::file_open(temp, 6, 1, 0);
    if (fd < 0 && platform::last_error() != platform::ERROR_FILE_EXISTS) return false;
  }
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
  ok = ok && platform::move_file_replace(temp, path);
  if (!ok) {
    const uint32_t err = platform::last_error();
    platform::delete_file(temp);
    platform::set_last_error(err);
    return false;
  }
  platform::directory_sync(folder);  // the rename itself reaches the disk
  return true;
}
