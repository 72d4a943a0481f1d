#include "reporting/store/stats_txlog_reader.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/inflate.h"
#include "base/parallel_for.h"

namespace rptstore {

namespace {

constexpr uint32_t input_block = 0x10000;
constexpr uint64_t max_file_size = 0x7FFFFFFF8ull;
// Bytes of one window of read_all_packed: a few hundred blocks, so that their records stay small.
constexpr uint64_t packed_window = 1u << 20;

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
  std::vector<uint8_t> data;  // sized on the first fill: no larger than the source (blocks are small)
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
    // Holding buffered + left never needs more than the first size (left only shrinks).
    if (in.data.empty()) in.data.resize(std::max<uint64_t>(need, std::min<uint64_t>(left, input_block)));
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

// Bytes in memory as a source: a window of the file or one block's compressed bytes.
class memory_source : public file_base {
 public:
  memory_source(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint32_t read(void* buffer, uint32_t n) override {
    const auto k = static_cast<uint32_t>(std::min<uint64_t>(n, size_ - pos_));
    if (k) std::memcpy(buffer, data_ + pos_, k);
    pos_ += k;
    return k;
  }
  uint32_t write(const void*, uint32_t) override { return 0; }
  bool is_open() const override { return true; }
  bool seek_relative(uint32_t n) override {
    if (n > size_ - pos_) return false;
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

}  // namespace

// What the top-level walk of one window found: blocks to inflate and wanted records, in file order.
struct stats_txlog_reader::window_scan {
  struct item {
    bool block = false;
    uint64_t at = 0;     // block: window offset of its compressed bytes; records: offset in `records`
    uint64_t bytes = 0;  // block: payload length; records: run length
    uint64_t next = 0;   // block: window offset of the record after it
    uint8_t head[24] = {};
    int late_after = 0;  // the late-block allowance after this block
  };
  std::vector<item> items;
  std::vector<uint8_t> records;
  size_t blocks = 0;
  uint64_t window_bytes = 0;
  bool last = false;      // the window reaches the file's end
  uint64_t stop = ~0ull;  // the next window starts here: a record that does not fit, or a typedef after blocks
  uint64_t need = 0;      // bytes that record needs, when it stands at the window's start

  void add_records(const uint8_t* rec, uint32_t length) {
    if (items.empty() || items.back().block) items.push_back(item{false, records.size(), 0});
    records.insert(records.end(), rec, rec + length);
    items.back().bytes += length;
  }
};

uint32_t stats_txlog_reader::fixed_length(uint8_t type) {
  bool payload;
  const uint32_t n = builtin_length(type, payload);
  return payload ? 0 : n;
}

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
    const bool scanning = scan_ && !s.nested;
    const uint64_t at = scanning ? scan_->window_bytes - s.left - s.in.buffered() : 0;
    // A new type applies to the blocks after it: those before it are inflated first.
    if (scanning && type == stats_kind_typedef && scan_->blocks > 0) {
      scan_->stop = at;
      break;
    }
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
      if (scanning && !scan_->last) {
        scan_->stop = at;
        scan_->need = head;
        break;
      }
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
        if (scanning && !scan_->last) {
          scan_->stop = at;
          scan_->need = head + payload;
          break;
        }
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
        if (read && scanning) {
          window_scan::item b;
          b.block = true;
          b.at = at + head;
          b.bytes = payload;
          b.next = at + head + payload;
          std::memcpy(b.head, rec, sizeof b.head);
          b.late_after = late_blocks_;
          scan_->items.push_back(b);
          ++scan_->blocks;
        } else if (read && !expand_block(s, rec, payload)) {
          break;
        }
      } else if (wanted && !scanning) {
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
    if (wanted && scanning) scan_->add_records(rec, head);
    else if (wanted && !(*handle_)(type, rec, *this)) break;
  }
  s.more = s.more || s.in.buffered() > 0 || s.left > 0;
  current_ = saved;
  return clean_end && !s.more && !s.broken;
}

bool stats_txlog_reader::decode_block(const uint8_t* compressed, const uint8_t* head, uint64_t payload) {
  memory_source m(compressed, payload);
  source outer;
  outer.f = &m;
  outer.left = payload;
  return expand_block(outer, head, payload);
}

bool stats_txlog_reader::has_catalogue() const {
  const uint64_t catalogue = static_cast<uint64_t>(stats_get32(header_ + 40)) * 8;
  return file_.is_open() && catalogue != 0 && catalogue + 8 <= size_;
}

bool stats_txlog_reader::read_all_packed(const want_callback& want, const runs_callback& apply, size_t threads,
                                         bool& more, uint64_t window_size, parallel_team* team) {
  more = false;
  if (window_size == 0) window_size = packed_window;
  if (!file_.is_open() || !want || !apply) return false;
  if (size_ <= stats_log_header_size) return true;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (int t = 0; t < 256; ++t) wanted_[t] = want(static_cast<uint8_t>(t), *this) ? 1 : 0;
  want_ = &want;
  handle_ = nullptr;
  truncated_ = false;

  // A run of blocks inflated by one thread, each block's records after the previous one's.
  struct chunk {
    size_t first = 0, count = 0;
    std::vector<uint8_t> out;
    std::vector<size_t> ends;  // end of each decoded block's records in `out`
    size_t failed = ~size_t{0};    // the block whose inflate or parse failed
    size_t new_type = ~size_t{0};  // the block that defined a type (later blocks read again)
  };
  std::vector<uint8_t> window;
  uint64_t pos = 0, need = 0;
  for (;;) {
    const uint64_t rest = size_ - pos;
    const uint64_t len = std::min(rest, std::max(window_size, need));
    window.resize(static_cast<size_t>(len));
    if (!file_.seek(static_cast<int64_t>(pos))) return false;
    for (uint64_t done = 0; done < len;) {
      const auto step = static_cast<uint32_t>(std::min<uint64_t>(len - done, 1u << 30));
      if (!file_read_all(file_, window.data() + done, step)) return false;
      done += step;
    }
    window_scan scan;
    scan.window_bytes = len;
    scan.last = len == rest;
    memory_source src(window.data(), len);
    source s;
    s.f = &src;
    s.left = len;
    scan_ = &scan;
    const bool parsed = parse(s);
    scan_ = nullptr;

    std::vector<const window_scan::item*> blocks;
    for (const auto& it : scan.items)
      if (it.block) blocks.push_back(&it);
    const size_t chunk_count = std::min(blocks.size(), threads * 4);
    std::vector<chunk> chunks(chunk_count);
    for (size_t c = 0, first = 0; c < chunk_count; ++c) {
      chunks[c].first = first;
      chunks[c].count = (blocks.size() - first) / (chunk_count - c);
      first += chunks[c].count;
    }
    const auto inflate = [&](size_t c) {
      chunk& k = chunks[c];
      stats_txlog_reader w;
      w.user_types_ = user_types_;
      std::memcpy(w.wanted_, wanted_, sizeof wanted_);
      w.want_ = &want;
      const handle_callback keep = [&k](uint8_t type, const uint8_t* rec, stats_txlog_reader&) {
        k.out.insert(k.out.end(), rec, rec + fixed_length(type));
        return true;
      };
      w.handle_ = &keep;
      for (size_t i = k.first; i < k.first + k.count; ++i) {
        const size_t types = w.user_types_.size();
        const bool ok = w.decode_block(window.data() + blocks[i]->at, blocks[i]->head, blocks[i]->bytes);
        k.ends.push_back(k.out.size());
        if (!ok) {
          k.failed = i;
          break;
        }
        if (w.user_types_.size() != types) {
          k.new_type = i;
          break;
        }
      }
    };
    if (team) team->run(chunk_count, inflate);
    else parallel_for(chunk_count, threads, inflate);

    std::vector<record_run> runs;
    size_t b = 0;
    bool damaged = false;
    uint64_t resume = ~0ull;
    for (const auto& it : scan.items) {
      if (!it.block) {
        runs.push_back({scan.records.data() + it.at, static_cast<size_t>(it.bytes)});
        continue;
      }
      size_t c = 0;
      while (b >= chunks[c].first + chunks[c].count) ++c;
      const chunk& k = chunks[c];
      const size_t j = b - k.first;
      const size_t from = j ? k.ends[j - 1] : 0;
      if (k.ends[j] > from) runs.push_back({k.out.data() + from, k.ends[j] - from});
      if (b == k.failed) {
        damaged = true;
        break;
      }
      if (b == k.new_type) {
        // Take the types this block defined and read on after it.
        stats_txlog_reader w;
        w.user_types_ = user_types_;
        const handle_callback none = [](uint8_t, const uint8_t*, stats_txlog_reader&) { return true; };
        w.handle_ = &none;
        w.want_ = &want;
        w.decode_block(window.data() + it.at, it.head, it.bytes);
        user_types_ = std::move(w.user_types_);
        late_blocks_ = it.late_after;
        resume = it.next;
        break;
      }
      ++b;
    }
    if (!runs.empty()) apply(runs);
    if (damaged) {
      more = true;  // the parse stopped inside the file
      return false;
    }
    if (resume != ~0ull) {
      pos += resume;
      need = 0;
    } else if (scan.stop != ~0ull) {
      need = scan.stop == 0 ? scan.need : 0;
      pos += scan.stop;
    } else {
      more = s.more;
      if (!parsed || scan.last) return parsed;
      pos += len;
      need = 0;
    }
  }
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
