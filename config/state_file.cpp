#include "config/state_file.h"

#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/memq.h"
#include "config/record_file.h"
#include "platform/file.h"

namespace {

// A state text is a number; anything longer than this is not one.
constexpr uint32_t kMaxRead = 4096;

std::string state_folder() { return config_store_root() + "\\state"; }

}  // namespace

std::string state_file_path(int64_t id) { return state_folder() + "\\" + std::to_string(id) + ".state"; }

bool state_file_read_line(int64_t id, std::string& line) {
  line.clear();
  const int fd = platform::file_open(state_file_path(id), 1, 1, 0);
  if (fd < 0) return false;
  char buffer[kMaxRead];
  uint32_t have = 0;
  int64_t n = 0;
  while (have < sizeof buffer && (n = platform::file_read(fd, buffer + have, sizeof buffer - have)) > 0)
    have += static_cast<uint32_t>(n);
  platform::file_close(fd);
  if (n < 0) return false;
  line.assign(buffer, have);
  const size_t end = line.find('\n');
  if (end != std::string::npos) {
    line.resize(end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return true;
}

bool state_file_write(int64_t id, std::string_view text) {
  if (!make_dirs(state_folder())) return false;
  MemQ bytes;
  bytes.append(text);
  return file_replace(state_file_path(id), bytes, false);
}
