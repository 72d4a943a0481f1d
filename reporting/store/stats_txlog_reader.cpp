#include "reporting/store/stats_txlog_reader.h"

#include <algorithm>
#include <cstring>

#include "base/inflate.h"

namespace rptstore {

namespace {

constexpr uint32_t input_block = 0x10000;
constexpr uint64_t max_file_size = 0x7FFFFFFF8ull;

// Head length of the fixed types and the payload-bearing built-in ones; 0 for every other code.
uint32_t builtin_length(uint8_t type, bool& payload) {
  payload = false;
  switch (type) {
    case stats_kind_header: return 56;
    case stats_kind_test: case stats_kind_value: case stats_kind_result: case stats_kind_index:
    case stats_kind_sync: case stats_kind_end: case stats_kind_15:
      return 16;
    case stats_kind_typedef: return 8;
    case stats_kind_period: return 32;
    case stats_kind_rate: return 24;
    case stats_kind_block: payload = true; return 24;
    case stats_kind_catalogue: case stats_kind_extension: payload = true; return 8;
    default: return 0;
  }
}

}  // namespace

struct stats_txlog_reader::input {
  std::vector<uint8_t> data = std::vector<uint8_t>(input_block);
  size_t pos = 0;
  size_t end = 0;
  size_t buffered() const { return end - pos; }
};

struct stats_txlog_reader::source {
  file_base* f = nullptr;
  uint64_t left = 0;  // bytes the source still holds
  input in;
  uint64_t payload = 0;       // payload length of the current record
  uint64_t payload_used = 0;  // payload bytes consumed
  bool nested = false;
  bool more = false;
  bool broken = false;        // a read came back short

  enum fill_result { filled, exhausted, failed };
  // Makes `need` bytes available in the buffer.
  fill_result fill(size_t need) {
    while (in.buffered() < need) {
      if (left == 0) return exhausted;
      if (in.pos > 0) {
        std::memmove(in.data.data(), in.data.data() + in.pos, in.buffered());
        in.end -= in.pos;
        in.pos = 0;
      }
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, in.data.size() - in.end));
      const uint32_t got = f->read(in.data.data() + in.end, want);
      in.end += got;
      left -= got;
      if (got < want) {
        broken = true;
        return failed;
      }
    }
    return filled;
  }
};

namespace {

// The compressed bytes of a block: what the outer buffer still holds first, then the outer source.
class block_source : public file_base {
 public:
  block_source(file_base* f, uint64_t& left, std::vector<uint8_t>& data, size_t& pos, size_t end)
      : f_(f), left_(left), data_(data), pos_(pos), end_(end) {}
  uint32_t read(void* buffer, uint32_t n) override {
    uint32_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    if (pos_ < end_) {
      done = static_cast<uint32_t>(std::min<size_t>(n, end_ - pos_));
      std::memcpy(out, data_.data() + pos_, done);
      pos_ += done;
    }
    if (done < n && left_ > 0) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n - done, left_));
      const uint32_t got = f_->read(out + done, want);
      left_ -= got;
      done += got;
    }
    delivered += done;
    return done;
  }
  uint32_t write(const void*, uint32_t) override { return 0; }
  bool is_open() const override { return true; }
  bool seek_relative(uint32_t) override { return false; }
  uint64_t delivered = 0;

 private:
  file_base* f_;
  uint64_t& left_;
  std::vector<uint8_t>& data_;
  size_t& pos_;
  size_t end_;
};

}  // namespace

bool stats_txlog_reader::open(std::string_view path) {
  if (file_.is_open()) return false;
  if (!file_.open(path, file_obj::hint_random, file_obj::mode_read, file_obj::share_read_write)) return false;
  size_ = file_.size();
  if (size_ == ~0ull || size_ >= max_file_size || size_ < stats_log_header_size ||
      !file_read_all(file_, header_, stats_log_header_size) || !stats_header_magic_ok(header_) || header_[8] != 1) {
    file_.close();
    size_ = 0;
    return false;
  }
  return true;
}

uint64_t stats_txlog_reader::payload_length() const { return current_ ? current_->payload : 0; }

uint32_t stats_txlog_reader::read_payload(void* buffer, uint32_t length) {
  source* s = current_;
  if (!s || !buffer) return 0;
  uint64_t n = std::min<uint64_t>(length, s->payload - s->payload_used);
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  const size_t from_buffer = static_cast<size_t>(std::min<uint64_t>(n, s->in.buffered()));
  std::memcpy(out, s->in.data.data() + s->in.pos, from_buffer);
  s->in.pos += from_buffer;
  done += static_cast<uint32_t>(from_buffer);
  if (done < n) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n - done, s->left));
    const uint32_t got = want ? s->f->read(out + done, want) : 0;
    s->left -= got;
    done += got;
  }
  s->payload_used += done;
  return done;
}

bool stats_txlog_reader::skip_payload(source& s) {
  uint64_t rest = s.payload - s.payload_used;
  const size_t from_buffer = static_cast<size_t>(std::min<uint64_t>(rest, s.in.buffered()));
  s.in.pos += from_buffer;
  rest -= from_buffer;
  s.payload_used = s.payload;
  if (rest > s.left) return false;
  while (rest > 0) {
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(rest, 0x80000000ull));
    if (!s.f->seek_relative(step)) return false;
    rest -= step;
    s.left -= step;
  }
  return true;
}

bool stats_txlog_reader::expand_block(source& outer, const uint8_t* head, uint64_t payload) {
  const uint64_t pad = head[1] & 7;
  if (payload <= pad) return true;
  const uint64_t compressed = payload - pad;
  block_source chain(outer.f, outer.left, outer.in.data, outer.in.pos, outer.in.end);
  zfile_obj_read inflater;
  // The head keeps the CRC register without its final inversion; the inflater checks the standard CRC.
  if (!inflater.open(&chain, compressed, stats_get32(head + 12) ^ 0xFFFFFFFFu)) return false;
  source inner;
  inner.f = &inflater;
  inner.left = stats_get32(head + 8);
  inner.nested = true;
  const bool parsed = parse(inner);
  current_ = &outer;
  outer.payload_used += chain.delivered;
  uint8_t extra;
  const bool at_end = inflater.read(&extra, 1) == 0;
  return parsed && at_end && inflater.ended() && !inflater.failed() && inflater.consumed() == compressed &&
         chain.delivered == compressed;
}

bool stats_txlog_reader::parse(source& s) {
  source* saved = current_;
  current_ = &s;
  bool clean_end = false;
  for (;;) {
    source::fill_result f = s.fill(1);
    if (f != source::filled) {
      clean_end = f == source::exhausted;
      break;
    }
    const uint8_t type = s.in.data[s.in.pos];
    bool payload_bearing;
    uint32_t head = builtin_length(type, payload_bearing);
    uint32_t user_length = 0;
    if (head == 0) {
      auto it = user_types_.find(type);
      if (it == user_types_.end() || it->second == 0) break;
      user_length = it->second;
      head = 8;
      payload_bearing = true;
    }
    if (s.fill(head) != source::filled) {
      truncated_ = !s.nested && !s.broken;
      break;
    }
    uint8_t rec[56];
    std::memcpy(rec, s.in.data.data() + s.in.pos, head);
    s.in.pos += head;
    if (wanted_[type] == 2) wanted_[type] = (*want_)(type, *this) ? 1 : 0;
    const bool wanted = wanted_[type] == 1;

    if (payload_bearing) {
      uint64_t payload;
      const uint64_t units = stats_get32(rec + 4);
      if (type == stats_kind_block) {
        if (units < 4) break;
        payload = units * 8 - 24;
      } else if (type == stats_kind_catalogue || type == stats_kind_extension) {
        if (units < 2) break;
        payload = units * 8 - 8;
      } else if (user_length == 0xFFFFFFFF) {
        payload = units * 8;
      } else {
        payload = static_cast<uint64_t>(user_length) * 8 - 8;
      }
      if (payload == 0) break;
      s.payload = payload;
      s.payload_used = 0;
      if (payload > s.in.buffered() + s.left) {
        s.more = true;  // a record still being written
        truncated_ = !s.nested;
        break;
      }
      if (type == stats_kind_block && !s.nested) {
        const uint32_t earliest = stats_get32(rec + 16), latest = stats_get32(rec + 20);
        bool read = true;
        if (latest < window_from) {
          read = false;
        } else if (earliest > window_to) {
          if (late_blocks_ == 0) read = false;
          else --late_blocks_;
        }
        if (read && !expand_block(s, rec, payload)) break;
      } else if (wanted) {
        if (!(*handle_)(type, rec, *this)) break;
      }
      if (!skip_payload(s)) break;
      continue;
    }

    if (type == stats_kind_index) {
      const int64_t id = static_cast<int64_t>(stats_get64(rec + 8));
      if (id == 0) break;
      const uint16_t slot = stats_get16(rec + 2);
      if (slots_.size() <= slot) slots_.resize(slot + 1u, 0);
      slots_[slot] = id;
    } else if (type == stats_kind_typedef) {
      const uint8_t code = rec[1];
      const bool variable = rec[2] != 0;
      const uint32_t length = stats_get32(rec + 4);
      if ((!variable && length == 0) || code < 10) break;
      user_types_.emplace(code, variable ? 0xFFFFFFFFu : length);
    }
    if (wanted && !(*handle_)(type, rec, *this)) break;
  }
  s.more = s.more || s.in.buffered() > 0 || s.left > 0;
  current_ = saved;
  return clean_end && !s.more && !s.broken;
}

bool stats_txlog_reader::parse_source(file_base& src, uint64_t length, const want_callback& want,
                                      const handle_callback& handle, bool& more) {
  std::memset(wanted_, 2, sizeof wanted_);
  truncated_ = false;
  source s;
  s.f = &src;
  s.left = length;
  want_ = &want;
  handle_ = &handle;
  const bool ok = parse(s);
  more = s.more;
  return ok;
}

bool stats_txlog_reader::read_bytes(uint64_t offset, uint64_t length, const want_callback& want,
                                    const handle_callback& handle, bool& more) {
  more = false;
  if (!file_.is_open() || !want || !handle) return false;
  if (!file_.seek(static_cast<int64_t>(offset))) return false;
  return parse_source(file_, length, want, handle, more);
}

bool stats_txlog_reader::read_source(file_base& src, uint64_t length, const want_callback& want,
                                     const handle_callback& handle, bool& more) {
  more = false;
  if (!want || !handle) return false;
  return parse_source(src, length, want, handle, more);
}

bool stats_txlog_reader::read_range(uint64_t start, uint64_t length, const want_callback& want,
                                    const handle_callback& handle, bool& more) {
  return read_bytes(start * 8, length * 8, want, handle, more);
}

bool stats_txlog_reader::read_all(const want_callback& want, const handle_callback& handle,
                                  const monitor_filter& filter, bool& more, void* ctx) {
  more = false;
  const uint64_t catalogue = static_cast<uint64_t>(stats_get32(header_ + 40)) * 8;
  std::vector<uint8_t> entries;
  if (file_.is_open() && catalogue != 0 && catalogue + 8 <= size_) {
    bool m;
    bool taken = false;
    want_callback cat_want = [](uint8_t type, stats_txlog_reader&) { return type == stats_kind_catalogue; };
    handle_callback cat_collect = [&](uint8_t, const uint8_t*, stats_txlog_reader& r) {
      if (!taken) {
        entries.resize(static_cast<size_t>(std::min<uint64_t>(r.payload_length(), size_)));
        entries.resize(r.read_payload(entries.data(), static_cast<uint32_t>(entries.size())));
        taken = true;
      }
      return false;
    };
    read_bytes(catalogue, size_ - catalogue, cat_want, cat_collect, m);
  }
  context = ctx;
  if (entries.size() >= 16) {
    const size_t n = entries.size() / 16;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* e = entries.data() + i * 16;
      const uint64_t id = stats_get64(e);
      const uint64_t offset = stats_get64(e + 8);
      if (filter && filter(static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), *this)) continue;
      if (offset % 8 != 0 || offset >= size_) continue;
      uint64_t end = size_;
      if (i + 1 < n) {
        const uint64_t next = stats_get64(e + 16 + 8);
        if (next > offset && next <= size_) end = next;
      }
      bool m;
      read_bytes(offset, end - offset, want, handle, m);
      more = more || m;
    }
    return true;
  }
  if (!file_.is_open() || !want || !handle) return false;
  if (size_ <= stats_log_header_size) return true;
  return read_bytes(0, size_, want, handle, more);
}

}  // namespace rptstore
