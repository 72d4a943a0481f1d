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
  uint8_t* h = out_.header();
  stats_put32(h + 0, stats_log_magic);
  stats_put32(h + 4, stats_log_format_word);
  h[8] = 1;
  h[9] = stats_state_open;
  stats_put32(h + 12, now);
  stats_put32(h + 16, 0xFFFFFFFF);
  stats_put32(h + 20, 0);
  stats_put32(h + 24, id_low);
  stats_put32(h + 28, id_high);
  stats_put32(h + 32, word32);
  stats_put32(h + 36, word36);
  return out_.create(path);
}

bool stats_txlog::append_interval(int64_t monitor, uint32_t start, uint32_t end, uint32_t code, uint64_t value) {
  uint16_t slot;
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
  if (buffer && length && !out_.write_raw(buffer, length)) return false;
  return !queue || queue->empty() || out_.write_raw(*queue);
}

}  // namespace rptstore
