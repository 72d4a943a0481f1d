// The inflate reader and the whole-queue deflater (raw deflate, zlib window bits -15).
//
// zfile_obj_read is a read-only byte source over a raw deflate stream read from another source: the
// data of a deflated zip entry. The source must stand at the first compressed byte when the reader
// is opened and belongs to the caller (it must outlive the reader). Given the entry's CRC-32, the
// reader checks it at the end of the stream: on a mismatch the last piece of output is withheld and
// failed() turns true, so a caller comparing the bytes read with the entry's size sees the failure.
// Corrupt or short compressed data ends reading early the same way. One thread at a time.
//
// deflate_memq compresses a whole byte queue into raw deflate with its standard CRC-32.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/file_obj.h"
#include "base/memq.h"

class zfile_obj_read : public file_base {
 public:
  zfile_obj_read();
  ~zfile_obj_read() override;
  zfile_obj_read(const zfile_obj_read&) = delete;
  zfile_obj_read& operator=(const zfile_obj_read&) = delete;

  // False when already open, the source is null, the length is 0, or inflate cannot start.
  bool open(file_base* source, uint64_t compressed_length, std::optional<uint32_t> crc32 = std::nullopt);

  // Up to n inflated bytes; fewer only at the end of the stream or after a failure; 0 when not open.
  uint32_t read(void* buffer, uint32_t n) override;
  uint32_t write(const void*, uint32_t) override { return 0; }
  bool is_open() const override { return state_ != nullptr; }
  // Skips n inflated bytes; false when the stream ended first (what there was is consumed).
  bool seek_relative(uint32_t n) override;

  uint64_t consumed() const { return consumed_; }   // compressed bytes taken by inflate so far
  bool ended() const;    // the stream's end was reached (and its CRC matched, when one was given)
  bool failed() const;   // corrupt or short data, or a CRC mismatch

 private:
  struct stream_state;
  void inflate_some();

  uint64_t consumed_ = 0;
  std::unique_ptr<stream_state> state_;
};

// Compresses and consumes the whole input queue, appending raw deflate (level 9) to out, and gives
// the standard CRC-32 of the input (0 for an empty input). False when compression cannot start or
// zlib reports an error; the input is consumed either way.
bool deflate_memq(MemQ& in, MemQ& out, uint32_t& crc32);
