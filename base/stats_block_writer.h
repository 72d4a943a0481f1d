// The block writer of statistics record files: one writer for the monitoring service's ".tlog"
// files and the reporting service's day, overflow and underflow files.
//
// It owns the file, the 56-byte header image, the monitor slot table, the queue of records pending
// for the next block and the running CRC register. The caller queues records (8-byte aligned) and
// widens the time range; a flush writes the slot index records of new slots, one raw-deflate block
// of the queue and optionally a checkpoint; close writes the close mark, rewrites the header and
// flushes the file to disk, so a closed file that is renamed, or whose sources are deleted, is whole
// after a crash.
// A failed flush cuts the file back to where it began and keeps the queue, so the file always reads
// cleanly up to its last block. While a file is open the writer holds an OFD write lock on it:
// Linux has no share modes, so readers that must not take a file being written (the promotion)
// test that lock (`stats_file_in_use`). Not thread-safe; one owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/memq.h"

// Header words and record types shared by every writer and reader of the format.
inline constexpr uint32_t stats_log_magic = 0x3849F101;
inline constexpr uint32_t stats_log_format_word = 0x000A6264;
inline constexpr uint32_t stats_log_header_size = 56;
enum stats_log_kind : uint8_t {
  stats_kind_header = 1,
  stats_kind_test = 2,
  stats_kind_value = 3,
  stats_kind_result = 4,
  stats_kind_index = 5,
  stats_kind_block = 6,
  stats_kind_typedef = 7,
  stats_kind_sync = 8,
  stats_kind_end = 9,
  stats_kind_catalogue = 11,
  stats_kind_period = 12,
  stats_kind_extension = 13,
  stats_kind_rate = 14,
  stats_kind_15 = 15,
};
// Close states (header byte 9).
enum : uint8_t { stats_state_open = 0, stats_state_stopped = 1, stats_state_rolled = 2, stats_state_flush_failed = 3 };
// A file gives at most this many slots (numbers 0 .. 65532).
inline constexpr uint32_t stats_log_max_monitors = 65533;

// Little-endian field helpers of the format.
inline void stats_put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void stats_put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void stats_put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t stats_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t stats_get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t stats_get64(const uint8_t* p) {
  return stats_get32(p) | static_cast<uint64_t>(stats_get32(p + 4)) << 32;
}
// Whether the first 8 bytes of a header are the format's magic.
bool stats_header_magic_ok(const uint8_t* header);

// Whether another open file description holds the writer's lock on the file (a file that is still
// being written). False when the file cannot be opened.
bool stats_file_in_use(std::string_view path);

class stats_block_writer {
 public:
  stats_block_writer() = default;
  ~stats_block_writer();  // closes an open file without close mark or header rewrite
  stats_block_writer(const stats_block_writer&) = delete;
  stats_block_writer& operator=(const stats_block_writer&) = delete;

  // Creates `path` (refused when it exists: last_error 80), takes the lock and writes the header
  // image as it stands. False (no file left behind) on failure.
  bool create(std::string_view path);
  // As create, for a file that readers list while it is written: it appears under its name only
  // with its whole header (written beside it under a temporary name, then linked in).
  bool create_whole(std::string_view path);
  uint8_t* header() { return header_; }
  // Fills the header image of a new file: magic, format word, version 1, state open, created
  // `now`, the empty time range and the two identity words at offsets 24 and 32.
  void open_header(uint32_t now, uint64_t word24, uint64_t word32);

  // The slot of a monitor id, giving it the next one; false when the file is full.
  bool slot_of(int64_t id, uint16_t& slot);
  // Queues record bytes for the next block, widening the header's and the block's time range.
  void queue(const void* bytes, size_t n) { queue_.append(bytes, n); }
  void widen_range(uint32_t first, uint32_t last);
  uint32_t queued_bytes() const { return queue_.count(); }
  // Drops every queued record (a disk that stays full must not make memory grow without end).
  void drop_queue();

  // Writes the new slots' index records, one block of the queue and, when asked, a checkpoint.
  // An empty queue writes nothing. False on failure, after cutting the file back.
  bool flush(bool checkpoint);
  // Writes bytes outside any block (they count towards the CRC and the position).
  bool write_raw(const void* bytes, size_t n);
  // The same for a queue's bytes (consumed), in pieces of at most 32 KB.
  bool write_raw(MemQ& q) { return fd_ >= 0 && write_queue_counted(q); }
  // Flush with checkpoint, close mark {reason, now} and header with state `state`, then the file
  // flushed to disk; after a failed flush state 3 and no close mark. False when anything failed.
  // The file is closed afterwards.
  bool close(uint8_t state, uint16_t reason, uint32_t now);
  // Closes after a flush the caller saw fail: header state 3, no close mark.
  void close_failed();

  // Gives up the handle but keeps every table, the position and the CRC (a day file between uses).
  void detach();
  // Reopens `path` for read and write at the saved position; false (nothing changed) on failure.
  bool attach(std::string_view path);
  bool is_open() const { return fd_ >= 0; }

  uint64_t position() const { return written_; }
  uint32_t slots() const { return static_cast<uint32_t>(ids_.size()); }
  const std::string& path() const { return path_; }

 private:
  bool write_counted(const void* bytes, size_t n);
  bool write_queue_counted(MemQ& q);
  bool write_header();

  std::unordered_map<int64_t, uint16_t> slot_table_;
  std::vector<int64_t> ids_;
  size_t ids_written_ = 0;
  MemQ_tk queue_{0x10000};
  uint32_t block_first_ = 0xFFFFFFFF;
  uint32_t block_last_ = 0;
  uint64_t written_ = 0;
  uint32_t last_sync_ = 0;
  uint32_t crc_ = 0xFFFFFFFF;
  uint8_t header_[stats_log_header_size] = {};
  int fd_ = -1;
  std::string path_;
};
