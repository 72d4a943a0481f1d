// A backup archive (config/config_backup.h) read whole into memory and checked before anything is
// restored from it: the header's marks, format version and digest, the entry table's bounds, each
// entry's bounds and file name (a plain name, never a path), and the decoding of every record and
// of config.xml. A damaged, truncated or foreign file is refused with one error line ("1:...\r\n",
// the restore's log form) that names the file and says what is wrong with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxrestore {

struct archive_entry {
  uint64_t time = 0;  // FILETIME of the source file
  uint32_t offset = 0, length = 0, type = 0;
  std::string name;
  // Kind 0 is a monitor kind, and also the writer's mark of a file it could not read as a record:
  // such an entry does not decode and is never restored.
  bool unreadable = false;
};

struct backup_archive {
  std::vector<uint8_t> bytes;
  uint32_t version = 0, product = 0, build = 0;
  uint64_t written = 0;  // seconds since 1970, UTC
  std::string credential, server;
  std::vector<archive_entry> entries;

  std::string data(const archive_entry& e) const {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + e.offset, e.length);
  }
};

// Reads and checks the archive at `path` (designed or native form). False with the refusal in
// `why` when the file cannot be read or is not a whole, undamaged backup of a supported version.
bool read_backup_archive(const std::string& path, backup_archive& out, std::string& why);

inline bool unreadable_at_backup(const archive_entry& e) { return e.unreadable; }

}  // namespace kxrestore
