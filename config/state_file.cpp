/*
 * Reads and replaces small per-record text files, opening the file anew on each call and keeping
 * nothing in memory between calls. The two readers treat a missing file differently: the line
 * reader reports failure, the whole reader an empty text.
 */
#include "config/state_file.h"

#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/memq.h"
#include "config/record_file.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace {

// A state text is a number; anything longer than this is not one.
constexpr uint32_t kMaxRead = 4096;
// A whole state text (several lines of numbers) past this is not one of ours.
constexpr size_t kMaxWhole = 65536;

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
  // One read may return fewer bytes than asked, so this repeats until the buffer is full, the file
  // ends (0) or a read fails (negative).
  while (have < sizeof buffer && (n = platform::file_read(fd, buffer + have, sizeof buffer - have)) > 0)
    have += static_cast<uint32_t>(n);
  platform::file_close(fd);
  if (n < 0) return false;
  line.assign(buffer, have);
  const size_t end = line.find('\n');
  if (end != std::string::npos) {
    // For "12\r\n7" the cut leaves "12\r", then "12"; without a line feed a trailing "\r" stays.
    line.resize(end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return true;
}

bool state_file_read_all(int64_t id, std::string& text) {
  text.clear();
  const std::string path = state_file_path(id);
  const int fd = platform::file_open(path, 1, 1, 0);
  if (fd < 0) {
    // Read straight after the failed open, before another call can replace it.
    const uint32_t err = platform::last_error();
    return err == 2 || err == 3;  // not there yet: a first run
  }
  char buffer[4096];
  int64_t n = 0;
  while ((n = platform::file_read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    // Exactly 65536 bytes still pass. Here n is positive, so the size test after the loop is what
    // rejects the text.
    if (text.size() > kMaxWhole) break;
  }
  platform::file_close(fd);
  if (n < 0 || text.size() > kMaxWhole) {
    text.clear();
    return false;
  }
  return true;
}

bool state_file_write(int64_t id, std::string_view text) {
  if (!make_dirs(state_folder())) return false;
  MemQ bytes;
  bytes.append(text);
  return file_replace(state_file_path(id), bytes, false);
}
