#include "base/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "base/digest.h"
#include "base/local_time.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kEndSize = 22;
constexpr uint32_t kCentralSize = 46;
constexpr uint32_t kLocalSize = 30;
constexpr uint32_t kChunk = 0x4000;
constexpr uint32_t kFlushAt = 4 * 1024 * 1024;

uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put16(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool write_queue(file_base& f, MemQ& q) {
  while (!q.empty()) {
    auto r = q.read_window();
    if (!file_write_all(f, r.data(), uint32_t(r.size()))) return false;
    q.discard(uint32_t(r.size()));
  }
  return true;
}

// DOS date and time of a FILETIME in local time, which the format's readers take it as: the zone
// the pages show (local_time.h), the C library's local time only before the table's years; times
// before 1980 give 1 January 1980.
void dos_time(uint64_t filetime, uint16_t& time_out, uint16_t& date_out) {
  time_t t = platform::timespec_from_filetime(filetime).tv_sec;
  int year, month, day, hour, minute, second;
  bool in_zone = false;
  tm lt = local_tm(t, &in_zone);
  if (in_zone || localtime_r(&t, &lt)) {
    year = lt.tm_year + 1900, month = lt.tm_mon + 1, day = lt.tm_mday, hour = lt.tm_hour, minute = lt.tm_min,
    second = lt.tm_sec;
  } else {
    year = 1980, month = day = 1, hour = minute = second = 0;
  }
  if (year < 1980) year = 1980, month = day = 1, hour = minute = second = 0;
  if (year > 2107) year = 2107;
  time_out = uint16_t(hour << 11 | minute << 5 | second / 2);
  date_out = uint16_t((year - 1980) << 9 | month << 5 | day);
}

void encode_local(unsigned char* h, const zip_local_header& l) {
  std::memset(h, 0, kLocalSize);
  put32(h, kLocalSig);
  put16(h + 4, l.version_needed);
  put16(h + 6, l.flags);
  put16(h + 8, l.method);
  put16(h + 10, l.mod_time);
  put16(h + 12, l.mod_date);
  put32(h + 14, l.crc32);
  put32(h + 18, l.compressed_size);
  put32(h + 22, l.uncompressed_size);
  put16(h + 26, l.name_length);
  put16(h + 28, l.extra_length);
}

}  // namespace

zip_archive::zip_archive() { named_table_init(&entries_, 4, nullptr, false, true, 128); }

zip_archive::~zip_archive() {
  file.close();
  named_table_destroy(&entries_);
}

void zip_archive::reset_directory() {
  named_table_reset(&entries_);
  directory_.free_blocks();
  entry_count_ = 0;
}

bool zip_archive::enter(const char* name, uint32_t directory_pos) {
  int32_t i = named_table_add(&entries_, name);
  if (i < 0) return false;
  std::memcpy(named_table_record(&entries_, i), &directory_pos, 4);
  return true;
}

bool zip_archive::open_directory(int& code) {
  reset_directory();
  code = zip_no_end_record;
  if (!source || !source->is_open()) return false;
  uint64_t size = source->size();
  if (size == ~uint64_t(0) || size < kEndSize) return false;
  if (size > max_archive_size) {
    code = zip_unsupported;
    return false;
  }
  unsigned char end[kEndSize];
  int64_t end_at = -1;
  if (source->seek(int64_t(size - kEndSize)) && file_read_all(*source, end, kEndSize) && get32(end) == kEndSig) {
    end_at = int64_t(size - kEndSize);
  } else {
    // A comment follows the end record: search the last 64 KB backwards.
    uint32_t tail = uint32_t(std::min<uint64_t>(size, 0x10000));
    std::string buf(tail, '\0');
    if (!source->seek(int64_t(size - tail)) || !file_read_all(*source, buf.data(), tail)) return false;
    for (int64_t i = int64_t(tail) - kEndSize; i >= 0; --i) {
      auto* p = reinterpret_cast<const unsigned char*>(buf.data()) + i;
      if (get32(p) == kEndSig) {
        std::memcpy(end, p, kEndSize);
        end_at = int64_t(size - tail) + i;
        break;
      }
    }
    if (end_at < 0) return false;
  }
  uint32_t dir_size = get32(end + 12), dir_offset = get32(end + 16);
  uint16_t count = get16(end + 10);
  if (int32_t(dir_offset) < 0 || uint64_t(dir_offset) + dir_size >= size) {
    code = zip_bad_directory;
    return false;
  }
  if (get16(end + 4) != 0 || get16(end + 6) != 0 || get16(end + 8) != count || dir_size > max_directory_size) {
    code = zip_unsupported;
    return false;
  }
  if (!source->seek(dir_offset) || (dir_size > 0 && !directory_.fill_from(source, dir_size)) ||
      directory_.count() != dir_size) {
    directory_.free_blocks();
    code = zip_bad_directory;
    return false;
  }
  // Walk the headers: each is 46 bytes, its name, extra field and comment.
  uint32_t pos = 0, n = 0;
  std::string name;
  while (n < count && dir_size - pos >= kCentralSize) {
    unsigned char h[kCentralSize];
    directory_.peek(h, kCentralSize, pos);
    uint32_t name_len = get16(h + 28), len = kCentralSize + name_len + get16(h + 30) + get16(h + 32);
    if (get32(h) != kCentralSig || len > dir_size - pos) break;
    if (name_len <= max_name_length) {
      name.resize(name_len);
      if (name_len) directory_.peek(name.data(), name_len, pos + kCentralSize);
      if (!enter(name.c_str(), pos)) break;
    }
    pos += len;
    ++n;
  }
  if (n < count) {
    reset_directory();
    code = zip_unsupported;
    return false;
  }
  directory_offset_ = dir_offset;
  end_offset_ = uint32_t(end_at);
  entry_count_ = count;
  code = zip_ok;
  return true;
}

bool zip_archive::find_entry(const char* name, uint32_t& local_offset, zip_local_header& header) {
  if (!name || !source) return false;
  int32_t i = named_table_find(&entries_, name);
  if (i < 0) return false;
  uint32_t pos;
  std::memcpy(&pos, named_table_record(&entries_, i), 4);
  unsigned char c[kCentralSize];
  if (!directory_.peek(c, kCentralSize, pos)) return false;
  local_offset = get32(c + 42);
  unsigned char h[kLocalSize];
  if (!source->seek(local_offset) || !file_read_all(*source, h, kLocalSize)) return false;
  header.signature = get32(h);
  header.version_needed = get16(h + 4);
  header.flags = get16(h + 6);
  header.method = get16(h + 8);
  header.mod_time = get16(h + 10);
  header.mod_date = get16(h + 12);
  header.crc32 = get32(h + 14);
  header.compressed_size = get32(h + 18);
  header.uncompressed_size = get32(h + 22);
  header.name_length = get16(h + 26);
  header.extra_length = get16(h + 28);
  if (header.flags & 0x8) {
    // Sizes and CRC follow the data in a descriptor; the directory holds them too.
    header.crc32 = get32(c + 16);
    header.compressed_size = get32(c + 20);
    header.uncompressed_size = get32(c + 24);
  }
  return true;
}

int zip_archive::add_file(file_obj& src, const char* name) {
  if (!name || !*name || !src.is_open()) return zip_bad_argument;
  if (!file.is_open()) return zip_not_open;
  size_t name_len = std::strlen(name);
  if (name_len > max_name_length) return zip_bad_argument;  // the reader would not list it
  if (entry_count_ >= 0xFFFF) return zip_unsupported;      // the end record counts in 16 bits
  uint32_t start = directory_offset_;
  bool header_written = false;
  int rc = add_entry(src, name, uint32_t(name_len), start, header_written);
  if (!header_written) return rc;                // nothing written: the archive is as it was
  if (rc != zip_ok) directory_offset_ = start;  // the partial entry is overwritten by the directory
  int d = write_directory();
  return rc != zip_ok ? rc : d;
}

int zip_archive::add_entry(file_obj& src, const char* name, uint32_t name_len, uint32_t start,
                           bool& header_written) {
  file_info info{};
  if (!src.get_info(&info) || !src.seek(0)) return zip_bad_argument;
  uint64_t size = src.size();
  // The archive after this entry must stay within the reader's limits (and sizes within 32 bits).
  uint64_t dir_after = uint64_t(directory_.count()) + kCentralSize + name_len;
  if (size >= 0xFFFFFFFF || dir_after > max_directory_size ||
      uint64_t(start) + kLocalSize + name_len + dir_after + kEndSize > max_archive_size)
    return zip_unsupported;
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return zip_add_failed;

  zip_local_header lh;
  lh.name_length = uint16_t(name_len);
  unsigned char h[kLocalSize];
  encode_local(h, lh);
  if (!file.seek(start)) {
    deflateEnd(&zs);
    return zip_add_failed;
  }
  uint32_t first = file.write(h, kLocalSize);
  if (first == 0) {
    deflateEnd(&zs);
    return zip_add_failed;
  }
  header_written = true;
  int rc = zip_ok;
  if (!file_write_all(file, h + first, kLocalSize - first) || !file_write_all(file, name, name_len)) rc = zip_add_failed;

  MemQ compressed;
  uint64_t written = 0;  // compressed bytes already in the file
  uint32_t crc = 0xFFFFFFFF;
  auto room_ok = [&] {
    uint64_t end = uint64_t(start) + kLocalSize + name_len + written + compressed.count() + dir_after + kEndSize;
    return end <= max_archive_size;
  };
  auto pump = [&](int flush) {
    unsigned char out[kChunk];
    for (;;) {
      zs.next_out = out;
      zs.avail_out = kChunk;
      int z = deflate(&zs, flush);
      if (z != Z_OK && z != Z_STREAM_END && z != Z_BUF_ERROR) return false;
      compressed.append(out, kChunk - zs.avail_out);
      if (z == Z_STREAM_END) return true;
      if (flush != Z_FINISH && zs.avail_in == 0 && zs.avail_out != 0) return true;
    }
  };
  std::unique_ptr<unsigned char[]> in(new unsigned char[kChunk]);
  for (uint64_t left = size; rc == zip_ok && left > 0;) {
    uint32_t want = uint32_t(std::min<uint64_t>(left, kChunk));
    if (!file_read_all(src, in.get(), want)) {
      rc = zip_add_failed;
      break;
    }
    left -= want;
    crc = crc32_compute(in.get(), want, crc);
    zs.next_in = in.get();
    zs.avail_in = want;
    if (!pump(Z_NO_FLUSH)) rc = zip_add_failed;
    else if (!room_ok()) rc = zip_unsupported;
    else if (compressed.count() > kFlushAt) {
      written += compressed.count();
      if (!write_queue(file, compressed)) rc = zip_add_failed;
    }
  }
  if (rc == zip_ok && !pump(Z_FINISH)) rc = zip_add_failed;
  deflateEnd(&zs);
  if (rc == zip_ok && !room_ok()) rc = zip_unsupported;
  if (rc == zip_ok) {
    written += compressed.count();
    if (!write_queue(file, compressed)) rc = zip_add_failed;
  }
  if (rc != zip_ok) return rc;

  lh.version_needed = 20;
  lh.method = 8;
  dos_time(info.last_write_time, lh.mod_time, lh.mod_date);
  lh.crc32 = crc ^ 0xFFFFFFFF;
  lh.compressed_size = uint32_t(written);
  lh.uncompressed_size = uint32_t(size);
  encode_local(h, lh);
  if (!file.seek(start) || !file_write_all(file, h, kLocalSize)) return zip_add_failed;

  record_entry(name, name_len, lh, start);
  directory_offset_ = start + kLocalSize + name_len + uint32_t(written);
  return zip_ok;
}

int zip_archive::write_directory() {
  if (!file.is_open()) return zip_not_open;
  if (!file.seek(directory_offset_)) return zip_directory_failed;
  bool ok = true;
  directory_.for_each_piece([&](std::span<const char> p) {
    if (ok) ok = file_write_all(file, p.data(), uint32_t(p.size()));
  });
  if (!ok) return zip_directory_failed;
  unsigned char e[kEndSize];
  end_record(e);
  if (!file_write_all(file, e, kEndSize)) return zip_directory_failed;
  end_offset_ = directory_offset_ + directory_.count();
  if (!file.set_end()) return zip_directory_failed;
  return zip_ok;
}

void zip_archive::record_entry(const char* name, uint32_t name_len, const zip_local_header& lh, uint32_t start) {
  unsigned char c[kCentralSize] = {};
  put32(c, kCentralSig);
  put16(c + 4, 20);
  put16(c + 6, 20);
  put16(c + 10, 8);
  put16(c + 12, lh.mod_time);
  put16(c + 14, lh.mod_date);
  put32(c + 16, lh.crc32);
  put32(c + 20, lh.compressed_size);
  put32(c + 24, lh.uncompressed_size);
  put16(c + 28, name_len);
  put16(c + 36, 1);
  put32(c + 38, 0x81B60020);
  put32(c + 42, start);
  uint32_t pos = directory_.count();
  directory_.append(c, kCentralSize);
  directory_.append(name, name_len);
  enter(name, pos);
  ++entry_count_;
}

void zip_archive::end_record(unsigned char* e) const {
  std::memset(e, 0, kEndSize);
  put32(e, kEndSig);
  put16(e + 8, entry_count_);
  put16(e + 10, entry_count_);
  put32(e + 12, directory_.count());
  put32(e + 16, directory_offset_);
}

int zip_archive::add_queue(MemQ& data, const char* name, int64_t unix_time) {
  if (!name || !*name) return zip_bad_argument;
  size_t name_len = std::strlen(name);
  if (name_len > max_name_length) return zip_bad_argument;
  if (entry_count_ >= 0xFFFF) return zip_unsupported;
  uint32_t start = memory_.count();
  uint64_t size = data.count();
  uint64_t dir_after = uint64_t(directory_.count()) + kCentralSize + name_len;
  if (dir_after > max_directory_size || uint64_t(start) + kLocalSize + name_len + size + dir_after + kEndSize > max_archive_size)
    return zip_unsupported;
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return zip_add_failed;
  MemQ compressed;
  uint32_t crc = 0xFFFFFFFF;
  bool ok = true;
  unsigned char out[kChunk];
  auto pump = [&](int flush) {
    for (;;) {
      zs.next_out = out;
      zs.avail_out = kChunk;
      int z = deflate(&zs, flush);
      if (z != Z_OK && z != Z_STREAM_END && z != Z_BUF_ERROR) return false;
      compressed.append(out, kChunk - zs.avail_out);
      if (z == Z_STREAM_END) return true;
      if (flush != Z_FINISH && zs.avail_in == 0 && zs.avail_out != 0) return true;
    }
  };
  while (ok && !data.empty()) {
    auto r = data.read_window();
    auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(r.data()));
    crc = crc32_compute(p, uint32_t(r.size()), crc);
    zs.next_in = p;
    zs.avail_in = uint32_t(r.size());
    ok = pump(Z_NO_FLUSH);
    data.discard(uint32_t(r.size()));
  }
  if (ok) ok = pump(Z_FINISH);
  deflateEnd(&zs);
  if (!ok) return zip_add_failed;
  if (uint64_t(start) + kLocalSize + name_len + compressed.count() + dir_after + kEndSize > max_archive_size)
    return zip_unsupported;
  zip_local_header lh;
  lh.version_needed = 20;
  lh.method = 8;
  uint64_t filetime = unix_time > 0 ? (uint64_t(unix_time) + 11644473600ULL) * 10000000ULL : 0;
  dos_time(filetime, lh.mod_time, lh.mod_date);
  lh.crc32 = crc ^ 0xFFFFFFFF;
  lh.compressed_size = compressed.count();
  lh.uncompressed_size = uint32_t(size);
  lh.name_length = uint16_t(name_len);
  unsigned char h[kLocalSize];
  encode_local(h, lh);
  memory_.append(h, kLocalSize);
  memory_.append(name, name_len);
  memory_.transfer(compressed, compressed.count());
  record_entry(name, uint32_t(name_len), lh, start);
  directory_offset_ = memory_.count();
  return zip_ok;
}

void zip_archive::take_memory_archive(MemQ& out) {
  directory_offset_ = memory_.count();
  unsigned char e[kEndSize];
  end_record(e);
  out.transfer(memory_, memory_.count());
  directory_.for_each_piece([&](std::span<const char> p) { out.append(p.data(), p.size()); });
  out.append(e, kEndSize);
  reset_directory();
  directory_offset_ = end_offset_ = 0;
}
