#include "base/stats_block_writer.h"

#include <fcntl.h>

#include <cstring>
#include <unistd.h>

#include "base/digest.h"
#include "base/file_replace.h"
#include "base/inflate.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/temp_files.h"

namespace {

// The whole file, as one OFD lock (held by the open file description, not the process, so two
// writers or a writer and a lister in one process see each other too).
bool ofd_lock(int fd, short type, int cmd, short* found = nullptr) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, cmd, &fl) != 0) return false;
  if (found) *found = fl.l_type;
  return true;
}

}  // namespace

bool stats_header_magic_ok(const uint8_t* header) {
  return stats_get32(header) == stats_log_magic && stats_get32(header + 4) == stats_log_format_word;
}

bool stats_file_in_use(std::string_view path) {
  int fd = platform::file_open(path, 1, 3, 0);
  if (fd < 0) return false;
  short found = F_UNLCK;
  const bool asked = ofd_lock(fd, F_WRLCK, F_OFD_GETLK, &found);
  platform::file_close(fd);
  return asked && found != F_UNLCK;
}

stats_block_writer::~stats_block_writer() {
  if (fd_ >= 0) platform::file_close(fd_);
}

void stats_block_writer::open_header(uint32_t now, uint64_t word24, uint64_t word32) {
  uint8_t* h = header_;
  stats_put32(h + 0, stats_log_magic);
  stats_put32(h + 4, stats_log_format_word);
  h[8] = 1;
  h[9] = stats_state_open;
  stats_put32(h + 12, now);
  stats_put32(h + 16, 0xFFFFFFFF);
  stats_put32(h + 20, 0);
  stats_put64(h + 24, word24);
  stats_put64(h + 32, word32);
}

bool stats_block_writer::create(std::string_view path) {
  if (fd_ >= 0) return false;
  int fd = platform::file_open(path, 6, 1, 0);
  if (fd < 0) return false;
  fd_ = fd;
  path_ = std::string(path);
  if (!ofd_lock(fd_, F_WRLCK, F_OFD_SETLK) || !write_header()) {
    platform::file_close(fd_);
    fd_ = -1;
    platform::delete_file(path_);
    return false;
  }
  written_ = stats_log_header_size;
  return true;
}

bool stats_block_writer::create_whole(std::string_view path) {
  if (fd_ >= 0) return false;
  // The header goes to a temporary file that is then linked in under the name: a reader of the
  // folder never meets the file shorter than its header, even when the writer is killed between
  // making it and writing the header. A leftover temporary file is removed at the next start.
  std::string temp;
  int fd = platform::create_temp_file(path, temp);
  if (fd < 0) return false;
  fd_ = fd;
  // The header is on the disk before the name: a crash must not leave the name on an empty file.
  bool ok = ofd_lock(fd_, F_WRLCK, F_OFD_SETLK) && write_header() && platform::file_sync(fd_);
  if (ok) {
    std::string from, to;
    ok = platform::native_path(temp, from) == 0 && platform::native_path(path, to) == 0;
    if (ok && ::link(from.c_str(), to.c_str()) != 0) {
      platform::set_last_error_from_errno();  // EEXIST: 80, as create answers for a name taken
      ok = false;
    }
  }
  uint32_t err = platform::last_error();
  platform::delete_file(temp);
  // The new name reaches the disk before any record is written under it: a crash must not lose a
  // file its writer took for made. One whose name cannot be flushed is not kept.
  if (ok && !file_replace_folder_flush(file_replace_folder_of(path))) {
    err = platform::last_error();
    platform::delete_file(path);
    ok = false;
  }
  if (!ok) {
    platform::file_close(fd_);
    fd_ = -1;
    platform::set_last_error(err);
    return false;
  }
  path_ = std::string(path);
  written_ = stats_log_header_size;
  return true;
}

bool stats_block_writer::write_header() {
  return platform::file_seek(fd_, 0, 0) == 0 &&
         platform::file_write(fd_, header_, stats_log_header_size) == stats_log_header_size;
}

bool stats_block_writer::slot_of(int64_t id, uint16_t& slot) {
  auto it = slot_table_.find(id);
  if (it != slot_table_.end()) {
    slot = it->second;
    return true;
  }
  if (ids_.size() >= stats_log_max_monitors) return false;
  slot = static_cast<uint16_t>(ids_.size());
  slot_table_.emplace(id, slot);
  ids_.push_back(id);
  return true;
}

void stats_block_writer::widen_range(uint32_t first, uint32_t last) {
  if (first < stats_get32(header_ + 16)) stats_put32(header_ + 16, first);
  if (last > stats_get32(header_ + 20)) stats_put32(header_ + 20, last);
  if (first < block_first_) block_first_ = first;
  if (last > block_last_) block_last_ = last;
}

void stats_block_writer::drop_queue() {
  queue_.free_blocks();
  block_first_ = 0xFFFFFFFF;
  block_last_ = 0;
}

bool stats_block_writer::write_counted(const void* bytes, size_t n) {
  if (n == 0) return true;
  if (platform::file_write(fd_, bytes, static_cast<uint32_t>(n)) != static_cast<int64_t>(n)) return false;
  crc_ = crc32_compute(bytes, n, crc_);
  written_ += n;
  return true;
}

bool stats_block_writer::write_raw(const void* bytes, size_t n) { return fd_ >= 0 && write_counted(bytes, n); }

bool stats_block_writer::write_queue_counted(MemQ& q) {
  bool ok = true;
  while (ok && !q.empty()) {
    std::span<const char> w = q.read_window();
    // Pieces of at most 32 KB, so a huge queue never becomes one huge write.
    const uint32_t n = static_cast<uint32_t>(w.size() < 0x8000 ? w.size() : 0x8000);
    ok = write_counted(w.data(), n);
    q.discard(n);
  }
  q.free_blocks();
  return ok;
}

bool stats_block_writer::flush(bool checkpoint) {
  if (fd_ < 0) return false;
  if (queue_.empty()) return true;
  // A block is written whole or not at all: on a short write (full disk) the file is cut back to
  // where this flush began and the records stay queued for the next flush.
  const uint64_t start_written = written_;
  const uint32_t start_crc = crc_;
  const size_t start_ids = ids_written_;
  auto undo = [&] {
    platform::file_seek(fd_, static_cast<int64_t>(start_written), 0);
    platform::file_truncate_here(fd_);
    written_ = start_written;
    crc_ = start_crc;
    ids_written_ = start_ids;
    return false;
  };

  if (ids_written_ < ids_.size()) {
    MemQ index_records;
    for (size_t i = ids_written_; i < ids_.size(); ++i) {
      uint8_t r[16] = {};
      r[0] = stats_kind_index;
      stats_put16(r + 2, static_cast<uint16_t>(i));
      stats_put64(r + 8, static_cast<uint64_t>(ids_[i]));
      index_records.append(r, sizeof r);
    }
    if (!write_queue_counted(index_records)) return undo();
    ids_written_ = ids_.size();
  }

  const uint32_t raw_length = queue_.count();
  MemQ_tk packed(0x10000);
  uint32_t crc = 0;
  MemQ_tk input(0x10000);
  input.assign(queue_);
  if (!deflate_memq(input, packed, crc)) return undo();
  const uint32_t first = block_first_ == 0xFFFFFFFF ? 0 : block_first_;
  const uint32_t last = block_last_;
  const uint32_t pad = (8 - packed.count() % 8) % 8;
  static const uint8_t zeros[8] = {};
  packed.append(zeros, pad);

  uint8_t head[24] = {};
  head[0] = stats_kind_block;
  head[1] = static_cast<uint8_t>(pad);
  stats_put32(head + 4, (24 + packed.count()) / 8);
  stats_put32(head + 8, raw_length);
  stats_put32(head + 12, crc ^ 0xFFFFFFFF);  // the register, without the final inversion
  stats_put32(head + 16, first);
  stats_put32(head + 20, last);
  if (!write_counted(head, sizeof head) || !write_queue_counted(packed)) return undo();

  if (checkpoint) {
    uint8_t sync[16] = {};
    sync[0] = stats_kind_sync;
    const uint32_t here = static_cast<uint32_t>(written_ / 8);
    stats_put32(sync + 4, here);
    stats_put32(sync + 8, last_sync_);
    stats_put32(sync + 12, crc_);
    if (!write_counted(sync, sizeof sync)) return undo();
    last_sync_ = here;
  }
  drop_queue();
  return true;
}

bool stats_block_writer::close(uint8_t state, uint16_t reason, uint32_t now) {
  if (fd_ < 0) return false;
  if (!flush(true)) {
    close_failed();
    return false;
  }
  bool ok;
  {
    uint8_t end[16] = {};
    end[0] = stats_kind_end;
    end[1] = 1;
    stats_put16(end + 2, reason);
    stats_put32(end + 4, now);
    stats_put32(end + 8, crc_);
    ok = platform::file_write(fd_, end, sizeof end) == sizeof end;
    if (ok) written_ += sizeof end;
    header_[9] = state;
    ok = write_header() && ok;
  }
  // A closed file is on disk before anyone renames it or deletes what it replaces: a crash soon
  // after would otherwise leave it empty.
  ok = platform::file_sync(fd_) && ok;
  platform::file_close(fd_);
  fd_ = -1;
  return ok;
}

void stats_block_writer::close_failed() {
  if (fd_ < 0) return;
  header_[9] = stats_state_flush_failed;
  write_header();
  platform::file_close(fd_);
  fd_ = -1;
}

void stats_block_writer::detach() {
  if (fd_ >= 0) platform::file_close(fd_);
  fd_ = -1;
}

bool stats_block_writer::attach(std::string_view path) {
  if (fd_ >= 0) return true;
  int fd = platform::file_open(path, 2, 3, 1);
  if (fd < 0) return false;
  if (!ofd_lock(fd, F_WRLCK, F_OFD_SETLK) || platform::file_seek(fd, static_cast<int64_t>(written_), 0) < 0) {
    platform::file_close(fd);
    return false;
  }
  fd_ = fd;
  path_ = std::string(path);
  return true;
}
