// zip_archive: reads the central directory of a zip archive, finds entries by name, and appends new
// deflated entries to an archive file.
//
// Plain archives only: no encryption, no zip64, one disk. Entries written here use no data
// descriptors; entries of other writers that do are found with their sizes from the directory.
// The log roll-over stores old logs with it; report pages find and read entries (stored, or deflated
// through zfile_obj_read). The writer refuses an entry that would take the archive past the
// reader's own limits, so every archive it writes can be opened again.
//
// Ownership: `source` (the byte source that open_directory and find_entry read) belongs to the
// caller, often it is `file` itself; `file` is the archive file that add_file writes, owned here.
// One thread at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "base/containers.h"
#include "base/file_obj.h"
#include "base/memq.h"

// Result codes of the archive operations.
enum : int {
  zip_ok = 0,
  zip_bad_argument = 1,        // no entry name, source not open, its information or rewind refused
  zip_not_open = 4,            // the archive file is not open
  zip_no_end_record = 5,       // shorter than 22 bytes, unreadable, or no end record
  zip_unsupported = 6,         // too large, several disks, counts that differ, directory over 4 MB,
                               // headers that run out; for add_file: the entry would make it so
  zip_bad_directory = 7,       // the directory does not lie inside the file or cannot be read
  zip_add_failed = 8,          // compression could not start, or reading or writing failed
  zip_directory_failed = 9,    // writing the central directory or end record failed
};

// The 30-byte local file header, decoded.
struct zip_local_header {
  uint32_t signature = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t mod_time = 0;
  uint16_t mod_date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
};

class zip_archive {
 public:
  static constexpr uint32_t max_archive_size = 0x7FFFFFFE;
  static constexpr uint32_t max_directory_size = 0x400000;
  static constexpr uint32_t max_name_length = 4095;

  zip_archive();
  ~zip_archive();
  zip_archive(const zip_archive&) = delete;
  zip_archive& operator=(const zip_archive&) = delete;

  // Reads the central directory of `source`; true with code 0, or false with the failing code.
  bool open_directory(int& code);
  // Positions the source at the entry's local header and reads it; false for a null name, no source,
  // an unknown name (compared ignoring case) or a short read. The source then stands at the entry's
  // name: skip name_length + extra_length bytes, then read compressed_size bytes of data.
  bool find_entry(const char* name, uint32_t& local_offset, zip_local_header& header);
  // Appends an open file as a new deflated entry and rewrites the directory and end record.
  int add_file(file_obj& source, const char* name);
  // Writes the directory at the directory offset, then the end record, and ends the file there.
  int write_directory();

  // Archives made in memory (no file): add_queue deflates the queue's bytes (consumed) into a new
  // entry dated `unix_time`; take_memory_archive then moves the entries, the directory and the end
  // record to `out` and leaves the archive empty. Same limits and codes as add_file.
  int add_queue(MemQ& data, const char* name, int64_t unix_time);
  void take_memory_archive(MemQ& out);

  // Entry name -> offset of its central directory header in the directory buffer (4-byte records).
  const named_table& entries() const { return entries_; }
  bool has_entry(const char* name) const { return named_table_find(&entries_, name) >= 0; }
  uint32_t entry_count() const { return entry_count_; }
  uint32_t directory_offset() const { return directory_offset_; }
  uint32_t end_record_offset() const { return end_offset_; }

  file_seek* source = nullptr;
  file_obj file;

 private:
  void reset_directory();
  bool enter(const char* name, uint32_t directory_pos);
  int add_entry(file_obj& source, const char* name, uint32_t name_len, uint32_t start, bool& header_written);
  void record_entry(const char* name, uint32_t name_len, const zip_local_header& lh, uint32_t start);
  void end_record(unsigned char* e) const;

  uint32_t end_offset_ = 0;
  uint32_t directory_offset_ = 0;
  uint32_t entry_count_ = 0;
  named_table entries_;
  MemQ_tk directory_;
  MemQ_tk memory_;  // the local entries of an archive made in memory
};

// Pieces in which zip_entry_copy hands out an entry's data.
inline constexpr uint32_t zip_entry_block = 32768;

// Hands the data of entry `name` of an archive held in memory (`archive` opened over a source of the
// same `length` bytes at `data`) to `sink`, in pieces of at most zip_entry_block bytes: stored data
// as it is, deflated data inflated and checked against the entry's CRC-32. False when the entry is
// missing, its method is neither 0 nor 8, its data does not lie inside the archive, ends early or is
// corrupt, or the sink answers false.
bool zip_entry_copy(zip_archive& archive, const uint8_t* data, uint64_t length, const char* name,
                    const std::function<bool(const void*, uint32_t)>& sink);
