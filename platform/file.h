// File access with the semantics the system was designed with, on POSIX.
//
// Paths are given in the designed form and pass through native_path here (drive and UNC forms are
// refused with 3). Failures answer -1/false and leave the Windows error number in last_error()
// (2 file not found, 3 path not found, 5 access denied, 80 file exists, 183 already exists, ...).
// Every descriptor is opened O_CLOEXEC. Times are FILETIME values (100 ns units since 1601-01-01
// UTC). Stateless and thread-safe.
//
// Share codes are accepted and not enforced: Linux has no share modes, so a second opener is never
// refused with a sharing violation (32).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum : uint32_t {
  FILE_ATTRIBUTE_READONLY = 0x1,
  FILE_ATTRIBUTE_HIDDEN = 0x2,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
  FILE_ATTRIBUTE_NORMAL = 0x80,
  INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
};

// 100 ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t filetime_unix_epoch = 116444736000000000ull;
uint64_t filetime_from_timespec(const timespec& ts) noexcept;  // times before 1601 give 0
timespec timespec_from_filetime(uint64_t filetime) noexcept;
uint64_t filetime_now() noexcept;

struct file_info {
  uint32_t attributes = 0;
  uint64_t creation_time = 0;     // birth time where the file system keeps one, else the change time
  uint64_t last_access_time = 0;
  uint64_t last_write_time = 0;
  uint64_t change_time = 0;       // of content or metadata; set by the file system alone
  uint32_t volume_serial = 0;     // low 32 bits of the device number
  uint64_t size = 0;
  uint32_t links = 0;
  uint64_t file_index = 0;        // the inode number
};

// Opens a file. Modes: 0 must exist, no data access; 1 must exist, read; 2 must exist, read/write;
// 3 must exist, write; 4 open or create, read/write; 5 open or create, write; 6 create a new file
// (refused with 80 when anything exists there), write. Hint 0 sequential,
// 1 random (advice only). No mode truncates. A folder is refused with 5, as Windows does for files;
// so is a FIFO for reading, whose open and reads would wait on another process.
// Answers the descriptor or -1.
int file_open(std::string_view path, int mode, int share, int hint);
// file_open(path, 1, any, hint) that also answers the open file's information (as file_get_info)
// from the same single stat, and gives the read-ahead advice only to files larger than 128 KiB.
int file_open_read_info(std::string_view path, int hint, file_info& info);
void file_close(int fd) noexcept;
// The whole content of the file `path` (as file_open takes it) into `out`: true, or false with the
// last error set (2 none there, 5 a folder, a FIFO or no right, a failed read's code) and `out`
// empty. A folder where a file belongs fails here, where a stream's read of it throws.
bool file_read_whole(std::string_view path, std::string& out);
// One transfer of up to n bytes (retried on EINTR; a write goes on until all n are written or it
// fails). Answers the bytes moved, -1 on failure; a write that stops short sets the last error too.
int64_t file_read(int fd, void* buffer, uint32_t n) noexcept;
int64_t file_write(int fd, const void* buffer, uint32_t n) noexcept;
// lseek; origin 0 start, 1 current, 2 end. Answers the new position or -1 (negative results refused
// with 131).
int64_t file_seek(int fd, int64_t offset, int origin) noexcept;
int64_t file_size(int fd) noexcept;
bool file_truncate_here(int fd) noexcept;  // the current position becomes the end
bool file_get_info(int fd, file_info& info) noexcept;
bool file_set_write_time(int fd, uint64_t filetime) noexcept;
bool file_sync(int fd) noexcept;
// Flushes a folder's entries (a rename or a new file in it) to disk.
bool directory_sync(std::string_view folder);

// Attributes of a path (INVALID_FILE_ATTRIBUTES when it does not exist; last_error says why).
uint32_t file_attributes(std::string_view path);
bool path_is_directory(std::string_view path);
// Creates one folder: false with 183 when something exists there, 3 when the parent is missing.
bool create_directory(std::string_view path);
bool remove_directory(std::string_view path);
bool delete_file(std::string_view path);
// Renames, replacing an existing target (both on the same file system).
bool move_file_replace(std::string_view from, std::string_view to);
// Whether the file at `path` can be renamed over or removed, as far as can be told without doing
// it, for a writer that must know before it begins: 0 (also when nothing is there), or the error
// the rename would meet, with `why` naming the cause: ERROR_ACCESS_DENIED for a file marked
// immutable or append-only or a folder marked append-only, ERROR_BUSY for a file something is
// mounted on. Permissions and read-only file systems are the caller's to check (access).
uint32_t file_replace_refusal(std::string_view path, std::string& why);

// One entry of a folder listing.
struct dir_entry {
  std::string name;
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint64_t last_write_time = 0;
};
// The entries of a folder except "." and "..", sorted by name (byte order). Answers 0 or the error.
uint32_t list_directory(std::string_view path, std::vector<dir_entry>& out);

// The absolute native form of a designed path: the current folder is put before a relative one,
// "." components and repeated separators are dropped, ".." removes the component before it (never
// above "/"). Empty with 3 set when the path is refused.
std::string full_native_path(std::string_view path);

}  // namespace platform
