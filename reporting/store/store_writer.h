// The store's writer of statistics record files (day, overflow and underflow files), on the block
// writer the monitoring service uses too. The header carries the installation id, the two words
// at 32 and 36 the caller gives, and the creation time; close writes state 2 (3 after a failed
// final flush). One owner, one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/memq.h"
#include "base/stats_block_writer.h"

namespace rptstore {

// The next value of the process-wide file sequence counter (the first call gives 3).
uint32_t next_file_sequence();

class stats_txlog {
 public:
  // Refused when the writer has a file or `path` exists; creates the missing folders. `now` is
  // the creation time. False (nothing left behind) on failure.
  bool create(uint32_t id_low, uint32_t id_high, uint32_t word32, uint32_t word36, std::string_view path,
              uint32_t now);
  // A 24-byte interval value {14, 0, slot, start, end, code, value} for `monitor`; false only when
  // no slot can be given.
  bool append_interval(int64_t monitor, uint32_t start, uint32_t end, uint32_t code, uint64_t value);
  // Writes the buffer, then the queue's bytes (consumed), outside any block.
  bool write_raw(const void* buffer, size_t length, MemQ* queue);
  bool flush(bool checkpoint) { return out_.flush(checkpoint); }
  bool close(uint16_t reason, uint32_t now) { return out_.close(stats_state_rolled, reason, now); }

  stats_block_writer& blocks() { return out_; }

 private:
  stats_block_writer out_;
};

}  // namespace rptstore
