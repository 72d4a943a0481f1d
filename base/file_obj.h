// File objects: one small interface over every byte source, so the byte queue, the zip archive and
// the inflate reader read and write files, memory and deflate streams the same way.
//
//   file_base  read, write, is_open, seek_relative (forward)   <- zfile_obj_read (inflate reader)
//   file_seek  + size, seek (absolute)                         <- file_obj (an OS file), file_mem
//
// Results, not exceptions: 0 bytes or false on failure; file_obj also leaves the Windows error
// number in platform::last_error(). Every object has one owner (move-only) and no lock.
//
// Beside them: the folder helpers that create the folders of a path before a file is written, and
// `sanitize_path`, a cosmetic clean-up of a path text (it does NOT keep a path inside a folder: use
// platform::contained_path for paths that come from outside).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

class file_base {
 public:
  virtual ~file_base() = default;
  virtual uint32_t read(void* buffer, uint32_t n) = 0;          // bytes read; 0 at the end or on failure
  virtual uint32_t write(const void* buffer, uint32_t n) = 0;   // bytes written; 0 on failure
  virtual bool is_open() const = 0;
  virtual bool seek_relative(uint32_t n) = 0;                   // forward by n; false when not possible
};

// Reads (writes) exactly n bytes, looping over short transfers; false when the file ends or fails first.
bool file_read_all(file_base& f, void* buf, uint32_t n);
bool file_write_all(file_base& f, const void* buf, uint32_t n);

class file_seek : public file_base {
 public:
  virtual uint64_t size() = 0;              // all bits set when unknown
  virtual bool seek(int64_t position) = 0;  // absolute; false (position unchanged) when not possible
};

// The file information record of file_obj::get_info (times are FILETIME values: 100 ns since 1601).
using file_info = platform::file_info;

// A file of the operating system. Constructed closed; the destructor closes it.
class file_obj : public file_seek {
 public:
  // Open modes: 0 must exist, no access (attributes and size only); 1 must exist, read; 2 must exist,
  // read and write; 3 must exist, write; 4 opened or created, read and write; 5 opened or created,
  // write; 6 created new (refused when it exists), write. No mode truncates (writers call set_end). Access hint: 0 sequential, 1 random.
  // Share: 1 others may read, 2 others may write, 3 both, else neither (see platform/file.h).
  enum : int { mode_query = 0, mode_read = 1, mode_read_write = 2, mode_write = 3, mode_open_read_write = 4,
               mode_open_write = 5, mode_create_new = 6 };
  enum : int { hint_sequential = 0, hint_random = 1 };
  enum : int { share_none = 0, share_read = 1, share_write = 2, share_read_write = 3 };

  file_obj() noexcept = default;
  ~file_obj() override;
  file_obj(const file_obj&) = delete;
  file_obj& operator=(const file_obj&) = delete;
  file_obj(file_obj&& other) noexcept;
  file_obj& operator=(file_obj&& other) noexcept;

  // Closes an open file first. `name` is a path in the designed form. Answers whether it is open.
  bool open(std::string_view name, int hint, int mode, int share);
  void close() noexcept;

  uint32_t read(void* buffer, uint32_t n) override;
  uint32_t write(const void* buffer, uint32_t n) override;
  bool is_open() const override { return fd_ != -1; }
  bool seek_relative(uint32_t n) override;
  uint64_t size() override;
  bool seek(int64_t position) override;
  // Seek from an origin: 0 the start, 1 the current position, 2 the end (FILE_BEGIN/CURRENT/END).
  bool seek(int64_t offset, int origin);
  int64_t tell() const;  // -1 when closed
  // Makes the current position the end of the file; false when closed or refused.
  bool set_end();
  // Fills the information record; false when `info` is null, the file closed or the query refused.
  bool get_info(file_info* info) const;
  // Sets the last write time (FILETIME); false when closed or refused.
  bool set_write_time(uint64_t filetime);

  int handle() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

// The file interface over a block of memory. Constructed empty (not open).
class file_mem : public file_seek {
 public:
  file_mem() noexcept = default;
  ~file_mem() override = default;
  file_mem(const file_mem&) = delete;
  file_mem& operator=(const file_mem&) = delete;
  file_mem(file_mem&& other) noexcept;
  file_mem& operator=(file_mem&& other) noexcept;

  // Reads the caller's buffer (not owned, read-only; it must outlive the object). Frees an owned
  // buffer first. A null buffer answers false and leaves the object empty.
  bool open(const void* buffer, uint32_t length);

  uint32_t read(void* buffer, uint32_t n) override;
  // Refused (0) without a buffer or read-only, or when position + n would reach 0x7FFFFFFF;
  // otherwise writes at the position into an owned buffer (a borrowed one is copied first).
  uint32_t write(const void* buffer, uint32_t n) override;
  bool is_open() const override { return data_ != nullptr; }
  bool seek_relative(uint32_t n) override;
  uint64_t size() override { return length_; }
  bool seek(int64_t position) override;

  uint32_t position() const noexcept { return position_; }
  const uint8_t* data() const noexcept { return data_; }

 private:
  void reset() noexcept;

  uint32_t length_ = 0;
  const uint8_t* data_ = nullptr;   // the data: owned_.get() or the caller's buffer
  std::unique_ptr<uint8_t[]> owned_;
  uint32_t capacity_ = 0;
  uint32_t position_ = 0;
  bool read_only_ = false;
};

// Folder helpers. Paths in the designed form ('\' separators; '/' is accepted too). Relative paths
// are taken from the current folder. They answer whether the folder exists at the end; a folder they
// make is flushed into its parent first (false, last_error set, when that flush fails).
bool make_dirs_for_file(std::string_view file_path);  // the folders of a file's path, not the file
bool make_dirs(std::string_view folder_path);         // a folder and its missing parents
// The recursive step: creates the folder `path` (native form) after its parents, not touching the
// part before `root` (the position of the root's own separator). True when it is a folder at the end.
bool create_dir_recursive(const std::string& path, size_t root);

// Cosmetic clean-up of a path text, in place: after a leading drive letter and colon (kept), removes
// '"' ':' '<' '>' '?' '|'; turns '/' into '\'; collapses runs of '\' after the first character (a
// leading "\\" stays). It does not refuse ".." or rooted forms: it is not a containment check.
void sanitize_path(std::string& path);
void sanitize_path(char* path);
