// Reading the data of one entry of an archive held in memory.
#include <algorithm>

#include "base/inflate.h"
#include "base/zip.h"

bool zip_entry_copy(zip_archive& archive, const uint8_t* data, uint64_t length, const char* name,
                    const std::function<bool(const void*, uint32_t)>& sink) {
  uint32_t offset = 0;
  zip_local_header h;
  if (!data || !archive.find_entry(name, offset, h)) return false;
  const uint64_t start = uint64_t(offset) + 30 + h.name_length + h.extra_length;
  if (start > length || h.compressed_size > length - start) return false;
  if (h.method != 0 && h.method != 8) return false;
  if (h.method == 0 && h.compressed_size != h.uncompressed_size) return false;
  if (h.uncompressed_size == 0) return true;
  // The reader sees only the entry's own bytes, so a lying size cannot reach into the next one.
  file_mem entry;
  if (!entry.open(data + start, h.compressed_size)) return false;
  zfile_obj_read inflater;
  if (h.method == 8 && !inflater.open(&entry, h.compressed_size, h.crc32)) return false;
  file_base& reader = h.method == 8 ? static_cast<file_base&>(inflater) : entry;
  char block[zip_entry_block];
  for (uint64_t left = h.uncompressed_size; left > 0;) {
    const uint32_t n = reader.read(block, uint32_t(std::min<uint64_t>(left, sizeof block)));
    if (n == 0 || !sink(block, n)) return false;
    left -= n;
  }
  return !(h.method == 8 && inflater.failed());
}
