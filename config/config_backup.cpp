#include "config/config_backup.h"

#include <cstring>

#include "base/file_obj.h"
#include "base/memq.h"
#include "platform/errors.h"

namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint64_t max_entry_file = 1ull << 30;

}  // namespace

void config_backup_append_record(MemQ& directory, uint64_t last_write, uint32_t offset, uint32_t size, uint32_t kind,
                                 std::string_view name) {
  uint8_t rec[config_backup_record_size] = {};
  put32(rec, static_cast<uint32_t>(last_write));
  put32(rec + 4, static_cast<uint32_t>(last_write >> 32));
  put32(rec + 8, offset);
  put32(rec + 12, size);
  put32(rec + 16, kind);
  std::memcpy(rec + 24, name.data(), name.size() < 127 ? name.size() : 127);
  directory.append(rec, sizeof rec);
}

bool config_backup_read_file(std::string_view path, MemQ& out, uint64_t* last_write) {
  file_obj f;
  if (!f.open(path, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read)) return false;
  file_info info;
  if (!f.get_info(&info)) return false;
  if (info.size > max_entry_file) {
    platform::set_last_error(platform::ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  MemQ bytes;
  const uint32_t n = static_cast<uint32_t>(info.size);
  if (n && (!bytes.fill_from(&f, n) || bytes.count() != n)) {
    if (platform::last_error() == 0) platform::set_last_error(platform::ERROR_READ_FAULT);
    return false;
  }
  if (last_write) *last_write = info.last_write_time;
  out.take(bytes);
  return true;
}
