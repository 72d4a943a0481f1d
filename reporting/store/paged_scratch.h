// The paged scratch file of a promotion: many record streams, one per monitor, kept in one file
// cut into 32 KB pages. Each stream is a chain of pages; writes gather in 4 KB buffers, at most
// `allowance` of them at a time (20 MB by default); when none is left every buffer is written out,
// in ascending file order, and reused. After the write phase (`finish_writing`) the streams read
// back in order, straight from the file. One owner, one thread; the file is deleted by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/file_obj.h"

namespace rptstore {

class paged_scratch_file;

// One stream. Writes are refused (0) once the scratch file is in read mode.
class file_paged : public file_base {
 public:
  uint32_t read(void* buffer, uint32_t n) override;
  uint32_t write(const void* buffer, uint32_t n) override;
  bool is_open() const override { return true; }
  bool seek_relative(uint32_t) override { return false; }
  uint64_t length() const;

 private:
  friend class paged_scratch_file;
  explicit file_paged(paged_scratch_file& owner, uint32_t first_page) : owner_(owner) { pages_.push_back(first_page); }
  paged_scratch_file& owner_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t page_offset_ = 0;  // where the buffer's bytes go in the last page
  uint32_t buffered_ = 0;
  uint64_t read_position_ = 0;
  std::vector<uint32_t> pages_;
};

class paged_scratch_file {
 public:
  static constexpr uint32_t page_size = 32768;
  static constexpr uint32_t buffer_size = 4096;

  explicit paged_scratch_file(uint32_t allowance = 5120) : allowance_(allowance) {}
  ~paged_scratch_file();
  paged_scratch_file(const paged_scratch_file&) = delete;
  paged_scratch_file& operator=(const paged_scratch_file&) = delete;

  // Creates or opens `path` and empties it; false when that fails.
  bool open(const std::string& path);
  file_paged* new_stream();
  bool flush_streams();
  bool write_out();
  // Flushes and writes out everything, then switches to read mode and frees the buffers.
  bool finish_writing();
  bool read_mode() const { return read_mode_; }
  size_t stream_count() const { return streams_.size(); }
  uint32_t pages() const { return next_page_; }

 private:
  friend class file_paged;
  struct pending_write {
    uint64_t offset;
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t length;
  };
  bool flush_stream(file_paged& s);
  std::unique_ptr<uint8_t[]> take_buffer();

  uint32_t next_page_ = 0;
  uint32_t allowance_;
  file_obj file_;
  std::vector<std::unique_ptr<uint8_t[]>> free_buffers_;
  std::vector<std::unique_ptr<file_paged>> streams_;
  std::vector<pending_write> pending_;
  bool read_mode_ = false;
};

}  // namespace rptstore
