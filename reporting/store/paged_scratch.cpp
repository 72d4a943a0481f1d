/*
 * Shares one file among many append-only streams by giving each a chain of fixed-size pages.
 * Written bytes gather in a stream's buffer, move to the pending list when flushed, and reach the
 * disk in write_out, which recycles the buffers. The streams share the page counter, the buffers
 * and the file position, and finish_writing must run before any read.
 */
#include "reporting/store/paged_scratch.h"

#include <algorithm>
#include <cstring>

namespace rptstore {

paged_scratch_file::~paged_scratch_file() = default;

bool paged_scratch_file::open(const std::string& path) {
  file_.close();
  if (!file_.open(path, file_obj::hint_random, file_obj::mode_open_read_write, file_obj::share_none)) return false;
  return file_.seek(0) && file_.set_end();
}

file_paged* paged_scratch_file::new_stream() {
  // Each stream reserves its first page at once. The returned pointer stays valid as the list
  // grows, since the scratch file owns the stream separately.
  streams_.push_back(std::unique_ptr<file_paged>(new file_paged(*this, next_page_++)));
  return streams_.back().get();
}

std::unique_ptr<uint8_t[]> paged_scratch_file::take_buffer() {
  if (allowance_ > 0) {
    --allowance_;
    return std::make_unique<uint8_t[]>(buffer_size);
  }
  // Only when no written-out buffer is left is everything flushed: flushing at every new buffer
  // would write every stream's partial buffer again and again in tiny pieces.
  if (free_buffers_.empty() && (!flush_streams() || !write_out() || free_buffers_.empty())) return nullptr;
  std::unique_ptr<uint8_t[]> b = std::move(free_buffers_.back());
  free_buffers_.pop_back();
  return b;
}

// Hands the buffer itself to the pending list, so the stream must take another to go on. With page
// 3, page offset 4096 and 100 bytes buffered, the write goes to 102400 and the page offset becomes
// 4196.
bool paged_scratch_file::flush_stream(file_paged& s) {
  if (!s.buffer_) return true;
  const uint32_t end = s.page_offset_ + s.buffered_;
  if (end > page_size) return false;
  pending_.push_back({static_cast<uint64_t>(s.pages_.back()) * page_size + s.page_offset_, std::move(s.buffer_),
                      s.buffered_});
  if (end == page_size) {
    s.pages_.push_back(next_page_++);
    s.page_offset_ = 0;
  } else {
    s.page_offset_ = end;
  }
  s.buffered_ = 0;
  return true;
}

bool paged_scratch_file::flush_streams() {
  for (auto& s : streams_)
    if (!flush_stream(*s)) return false;
  return true;
}

bool paged_scratch_file::write_out() {
  // File order only serves the speed of writing; the whole 64-bit offset is the key.
  std::sort(pending_.begin(), pending_.end(),
            [](const pending_write& a, const pending_write& b) { return a.offset < b.offset; });
  bool ok = true;
  for (pending_write& p : pending_) {
    // After one failure the rest is not written, yet the buffers are still recycled: false means
    // the file is incomplete.
    if (ok) ok = file_.seek(static_cast<int64_t>(p.offset)) && file_.write(p.buffer.get(), p.length) == p.length;
    free_buffers_.push_back(std::move(p.buffer));
  }
  pending_.clear();
  return ok;
}

bool paged_scratch_file::finish_writing() {
  const bool ok = flush_streams() && write_out();
  read_mode_ = true;
  free_buffers_.clear();
  return ok;
}

uint64_t file_paged::length() const {
  // A new page is taken only when the last one is full, so all pages before the last count whole.
  return static_cast<uint64_t>(pages_.size() - 1) * paged_scratch_file::page_size + page_offset_ + buffered_;
}

uint32_t file_paged::write(const void* bytes, uint32_t n) {
  if (!bytes || n == 0) return 0;
  const auto* in = static_cast<const uint8_t*>(bytes);
  uint32_t done = 0;
  while (done < n) {
    if (!buffer_) {
      // Checking only here is enough, because finish_writing has taken every stream's buffer.
      if (owner_.read_mode_) return 0;
      buffer_ = owner_.take_buffer();
      if (!buffer_) return 0;
      buffered_ = 0;
    }
    if (buffered_ == paged_scratch_file::buffer_size ||
        page_offset_ + buffered_ == paged_scratch_file::page_size) {
      if (!owner_.flush_stream(*this)) return 0;
      continue;
    }
    // After a partial flush the page can end before the buffer does: at page offset 30000 only
    // 2768 bytes fit.
    const uint32_t room = std::min(paged_scratch_file::page_size - page_offset_ - buffered_,
                                   paged_scratch_file::buffer_size - buffered_);
    const uint32_t step = std::min(n - done, room);
    std::memcpy(buffer_.get() + buffered_, in + done, step);
    buffered_ += step;
    done += step;
  }
  return done;
}

uint32_t file_paged::read(void* buffer, uint32_t n) {
  if (!owner_.read_mode_ || !buffer) return 0;
  const uint64_t total = length();
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(n, total - read_position_));
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const uint64_t index = read_position_ / paged_scratch_file::page_size;
    const uint32_t offset = static_cast<uint32_t>(read_position_ % paged_scratch_file::page_size);
    // Reading 40000 bytes from position 30000 takes steps of 2768, 32768 and 4464, each with its
    // own seek because consecutive pages of a stream may lie apart.
    const uint32_t step = std::min(paged_scratch_file::page_size - offset, count - done);
    const uint64_t at = static_cast<uint64_t>(pages_[index]) * paged_scratch_file::page_size + offset;
    if (!owner_.file_.seek(static_cast<int64_t>(at)) || !file_read_all(owner_.file_, out + done, step)) return 0;
    read_position_ += step;
    done += step;
  }
  return count;
}

}  // namespace rptstore
