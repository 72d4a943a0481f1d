/*
 * Packs statistics values into records for a block writer, which keeps the file, the monitors'
 * slots and the queued records; create comes first, then appends, then close.
 */
#include "reporting/store/store_writer.h"

#include <atomic>

#include "base/file_obj.h"
#include "platform/file.h"

namespace rptstore {

uint32_t next_file_sequence() {
  static std::atomic<uint32_t> counter{2};
  return ++counter;
}

bool stats_txlog::create(uint32_t id_low, uint32_t id_high, uint32_t word32, uint32_t word36, std::string_view path,
                         uint32_t now) {
  if (out_.is_open() || out_.position() != 0) return false;
  if (platform::file_attributes(path) != platform::INVALID_FILE_ATTRIBUTES) return false;
  if (path.size() >= 1024 || !make_dirs_for_file(path)) return false;
  // Each high half is widened before the shift, as shifting 32 bits by 32 is undefined; halves 1
  // and 2 give 0x200000001.
  out_.open_header(now, id_low | static_cast<uint64_t>(id_high) << 32, word32 | static_cast<uint64_t>(word36) << 32);
  return out_.create(path);
}

bool stats_txlog::append_interval(int64_t monitor, uint32_t start, uint32_t end, uint32_t code, uint64_t value) {
  uint16_t slot;
  // Without a slot, neither a record is queued nor the time range widened.
  if (!out_.slot_of(monitor, slot)) return false;
  uint8_t r[24] = {};
  r[0] = stats_kind_rate;
  stats_put16(r + 2, slot);
  stats_put32(r + 4, start);
  stats_put32(r + 8, end);
  stats_put32(r + 12, code);
  stats_put64(r + 16, value);
  out_.queue(r, sizeof r);
  out_.widen_range(start, end);
  return true;
}

bool stats_txlog::write_raw(const void* buffer, size_t length, MemQ* queue) {
  // A null or empty buffer goes straight on to the queue; a failed buffer write leaves the queue
  // untouched.
  if (buffer && length && !out_.write_raw(buffer, length)) return false;
  return !queue || queue->empty() || out_.write_raw(*queue);
}

}  // namespace rptstore
