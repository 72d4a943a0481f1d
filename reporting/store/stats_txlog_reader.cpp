#include "reporting/store/stats_txlog_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "base/digest.h"
#include "base/inflate.h"
#include "base/parallel_for.h"
#include "platform/machine_facts.h"
#include "reporting/store/block_crc.h"

namespace rptstore {

namespace {

constexpr uint32_t input_block = 0x10000;
constexpr uint64_t max_file_size = 0x7FFFFFFF8ull;
// Bytes of one window of read_all_packed: a few hundred blocks, so that their records stay small.
constexpr uint64_t packed_window = 1u << 20;
constexpr uint64_t no_position = ~0ull;

// Head length of the fixed types and the payload-bearing built-in ones; 0 for every other code.
constexpr uint32_t builtin_length_of(uint8_t type, bool& payload) {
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

// The same by table: a block's walk looks up every record's length, and a switch over types that
// alternate record by record costs a mispredicted jump each.
struct builtin_lengths {
  uint8_t head[256] = {};
  bool payload[256] = {};
  constexpr builtin_lengths() {
    for (int t = 0; t < 256; ++t) {
      bool p = false;
      head[t] = static_cast<uint8_t>(builtin_length_of(static_cast<uint8_t>(t), p));
      payload[t] = p;
    }
  }
};
constexpr builtin_lengths builtin_table{};

uint32_t builtin_length(uint8_t type, bool& payload) {
  payload = builtin_table.payload[type];
  return builtin_table.head[type];
}

// The fixed-length built-in types a block's walk needs to check no further than by their length
// (every one but slot indexes and type definitions): their length, 0 for the others.
struct plain_lengths {
  uint8_t head[256] = {};
  constexpr plain_lengths() {
    for (int t = 0; t < 256; ++t)
      if (!builtin_table.payload[t] && t != stats_kind_index && t != stats_kind_typedef)
        head[t] = builtin_table.head[t];
  }
};
constexpr plain_lengths plain_table{};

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
  bool handler_stop = false;  // the handle callback ended the parse (no damage)
  uint64_t length = 0;        // bytes the source held at first
  uint64_t origin = 0;        // file offset of its first byte (top-level sources of the file)
  uint64_t record_at = 0;     // source offset of the top-level record being read
  uint64_t last_sync = no_position;  // file offset of the last top-level checkpoint seen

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

// Larger blocks, and those claiming more than deflate can give, are left to the streaming parse.
constexpr uint64_t whole_block_limit = 64u << 20;

// A whole-buffer inflater kept for many blocks (libdeflate: a block is inflated in one call into a
// buffer of its known length, about twice zlib's streaming speed, and its CRC-32 is folded with
// carry-less multiplies, block_crc.h). The streaming parse keeps zlib for damaged or oversized blocks.
// libdeflate runs its fast loop only while the input and the output each have a margin left past
// the current place, and finishes a block's last few hundred bytes by a slower loop; so a block is
// inflated with `inflate_slack` more bytes readable after its stream and room for as many more
// after its length where the caller has them. A stream still has to end exactly at its length and
// give exactly its length, so what is accepted is the same.
constexpr uint32_t inflate_slack = 512;

class block_inflater {
 public:
  block_inflater() : d_(libdeflate_alloc_decompressor()) {}
  ~block_inflater() {
    if (d_) libdeflate_free_decompressor(d_);
  }
  block_inflater(const block_inflater&) = delete;
  block_inflater& operator=(const block_inflater&) = delete;
  // True when `in` is one whole deflate stream of exactly `in_length` bytes that inflates to
  // exactly `length` bytes in `out` with that standard CRC-32. `in_readable` (at least in_length)
  // bytes may be read at `in`, `out_room` (at least length) written at `out`.
  bool whole(const uint8_t* in, uint64_t in_length, uint64_t in_readable, uint8_t* out, uint32_t length,
             uint64_t out_room, uint32_t crc) {
    if (!d_ || in_length > 0xFFFFFFFFu) return false;
    size_t used = 0, made = 0;
    const auto readable = static_cast<size_t>(std::min<uint64_t>(std::max(in_readable, in_length), 0xFFFFFFFFu));
    const auto room = static_cast<size_t>(std::max<uint64_t>(out_room, length));
    return libdeflate_deflate_decompress_ex(d_, in, readable, out, room, &used, &made) == LIBDEFLATE_SUCCESS &&
           used == in_length && made == length && block_crc32(0, out, length) == crc;
  }

 private:
  libdeflate_decompressor* d_;
};

// Packed records routed to one place. Records are 16 or 24 bytes nearly always: each is put by a
// copy of a known length into room made beforehand (for a whole block at once by the chunks), not
// by a vector's insert with its checks per record.
class record_buffer {
 public:
  const uint8_t* data() const { return p_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t operator[](size_t i) const { return p_[i]; }
  void clear() { size_ = 0; }
  // Room for `n` more bytes, which put_room may then fill.
  void make_room(size_t n) {
    if (cap_ - size_ < n) grow(size_ + n);
  }
  void put(const uint8_t* rec, uint32_t n) {
    make_room(n);
    put_room(rec, n);
  }
  void put_room(const uint8_t* rec, uint32_t n) {
    uint8_t* to = p_.get() + size_;
    if (n == 16) std::memcpy(to, rec, 16);
    else if (n == 24) std::memcpy(to, rec, 24);
    else std::memcpy(to, rec, n);
    size_ += n;
  }
  // For a writer filling the room through a pointer of its own: where the records end, and the
  // new end after it wrote up to `end` (within the room made).
  uint8_t* end() { return p_.get() + size_; }
  void set_end(const uint8_t* end) { size_ = static_cast<size_t>(end - p_.get()); }

 private:
  void grow(size_t need) {
    const size_t cap = std::max<size_t>({need, cap_ * 2, 4096});
    auto p = std::make_unique<uint8_t[]>(cap);
    if (size_) std::memcpy(p.get(), p_.get(), size_);
    p_ = std::move(p);
    cap_ = cap;
  }
  std::unique_ptr<uint8_t[]> p_;
  size_t size_ = 0, cap_ = 0;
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
    uint64_t sync_before = no_position;  // file offset of the last checkpoint before it
  };
  std::vector<item> items;
  record_buffer records;
  size_t blocks = 0;
  std::vector<const item*> block_list;  // the blocks of `items`
  uint32_t types[256] = {};  // the user types of the window's blocks: units, 0xFFFFFFFF variable, 0 none
  uint64_t window_bytes = 0;
  bool last = false;      // the window reaches the file's end
  uint64_t stop = ~0ull;  // the next window starts here: a record that does not fit, or a typedef after blocks
  uint64_t need = 0;      // bytes that record needs, when it stands at the window's start

  void add_records(const uint8_t* rec, uint32_t length) {
    if (items.empty() || items.back().block) items.push_back(item{false, records.size(), 0});
    records.put(rec, length);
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
  path_ = path;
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

// Buffers of the plain parse's blocks, kept for the reader's blocks one after another.
struct stats_txlog_reader::block_buffers {
  block_inflater inflater;
  std::vector<uint8_t> packed, raw;
};

stats_txlog_reader::stats_txlog_reader() = default;
stats_txlog_reader::~stats_txlog_reader() = default;

bool stats_txlog_reader::expand_block(source& outer, const uint8_t* head, uint64_t payload) {
  const uint64_t pad = head[1] & 7;
  if (payload <= pad) return true;
  const uint64_t compressed = payload - pad;
  const uint32_t length = stats_get32(head + 8);
  block_source chain(outer.f, outer.left, outer.in.data, outer.in.pos, outer.in.end);
  if (length <= whole_block_limit && length <= compressed * 1032 + 64) {
    // Inflated whole and checked against its CRC-32 before any of its records is handed on: a
    // damaged block gives none, not records inflated from bad bytes before the check fails.
    if (!buffers_) buffers_ = std::make_unique<block_buffers>();
    block_buffers& b = *buffers_;
    b.packed.resize(static_cast<size_t>(compressed) + inflate_slack);
    for (uint64_t done = 0; done < compressed;) {
      const auto step = static_cast<uint32_t>(std::min<uint64_t>(compressed - done, 1u << 30));
      const uint32_t got = chain.read(b.packed.data() + done, step);
      done += got;
      if (got < step) break;
    }
    outer.payload_used += chain.delivered;
    if (chain.delivered != compressed) return false;
    b.raw.resize(static_cast<size_t>(length) + inflate_slack);
    if (!b.inflater.whole(b.packed.data(), compressed, b.packed.size(), b.raw.data(), length, b.raw.size(),
                          stats_get32(head + 12) ^ 0xFFFFFFFFu))
      return false;
    memory_source records(b.raw.data(), length);
    source inner;
    inner.f = &records;
    inner.left = inner.length = length;
    inner.nested = true;
    const bool parsed = parse(inner);
    current_ = &outer;
    if (inner.handler_stop) outer.handler_stop = true;
    return parsed;
  }
  zfile_obj_read inflater;
  // The head keeps the CRC register without its final inversion; the inflater checks the standard CRC.
  if (!inflater.open(&chain, compressed, stats_get32(head + 12) ^ 0xFFFFFFFFu)) return false;
  source inner;
  inner.f = &inflater;
  inner.left = stats_get32(head + 8);
  inner.nested = true;
  const bool parsed = parse(inner);
  current_ = &outer;
  if (inner.handler_stop) outer.handler_stop = true;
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
    if (!s.nested) s.record_at = s.length - s.left - s.in.buffered();
    const uint64_t at = scanning ? s.record_at : 0;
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
          b.sync_before = s.last_sync;
          scan_->items.push_back(b);
          ++scan_->blocks;
        } else if (read && !expand_block(s, rec, payload)) {
          break;
        }
      } else if (wanted && !scanning) {
        if (!(*handle_)(type, rec, *this)) {
          s.handler_stop = true;
          break;
        }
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
      const auto it = user_types_.emplace(code, variable ? 0xFFFFFFFFu : length).first;
      // A window's typedefs come before its blocks (the scan stops at one after them): its blocks use them.
      if (scanning && scan_->types[code] == 0) scan_->types[code] = it->second;
    } else if (type == stats_kind_sync && !s.nested) {
      s.last_sync = s.origin + s.record_at;
    }
    if (wanted && scanning) {
      scan_->add_records(rec, head);
    } else if (wanted && !(*handle_)(type, rec, *this)) {
      s.handler_stop = true;
      break;
    }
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

namespace {

constexpr uint32_t slot_unknown = 0xFFFFFFFE;  // no index record for the slot yet
constexpr uint32_t every_lane = 0xFFFFFFFD;

// Where a record goes by the slot table and the lane of the last sample, which a sample sets.
uint32_t lane_for(const uint8_t* rec, const std::vector<uint32_t>& slots, size_t lanes, uint32_t& current) {
  const auto of_slot = [&](uint16_t slot) {
    const uint32_t l = slot < slots.size() ? slots[slot] : slot_unknown;
    return l < lanes ? l : stats_txlog_reader::no_lane;
  };
  switch (rec[0]) {
    case stats_kind_test: return current = of_slot(stats_get16(rec + 2));
    case stats_kind_value: case stats_kind_result: return current;
    case stats_kind_rate: case stats_kind_15: return of_slot(stats_get16(rec + 2));
    default: return every_lane;
  }
}

// The most lanes the chunks' fast walk keeps write positions for, and the largest block for which
// every lane makes room at once.
constexpr size_t fast_lanes = 16;
constexpr uint32_t room_limit = 256u << 10;

// The routed walk of a block's records while nothing but samples and the records going with them
// come (after the chunk's first sample, before any index record): the steps of the chunk's `emit`
// for those types, with the current lane kept in a register. Stops at the first record of any
// other kind, or one the block does not hold whole, which the general walk then reads from there;
// answers where it stopped. The lanes have room for the block. Lanes 2 (the read pass's two shares
// on two cores): the two write positions stay in registers and a sample picks one without a branch
// (the lanes alternate unpredictably), instead of an array in memory whose every store the next
// record's load of the same lane waits for; 0: any count.
template <size_t Lanes>
size_t route_plain(const uint8_t* p, size_t n, const uint8_t* wanted, const std::vector<uint32_t>& slots,
                   const uint64_t* taken, record_buffer* lanes, size_t lane_count, uint32_t& current,
                   uint64_t& records) {
  static_assert(Lanes == 0 || Lanes == 2);
  if constexpr (Lanes == 2) lane_count = 2;
  uint8_t* out[Lanes ? 1 : fast_lanes];
  uint8_t *out0 = nullptr, *out1 = nullptr;
  if constexpr (Lanes == 2) {
    out0 = lanes[0].end();
    out1 = lanes[1].end();
  } else {
    for (size_t l = 0; l < lane_count; ++l) out[l] = lanes[l].end();
  }
  const uint32_t* const slot_lane = slots.data();
  const size_t slot_count = slots.size();
  const auto of_slot = [&](uint16_t slot) {
    const uint32_t l = slot < slot_count ? slot_lane[slot] : slot_unknown;
    return l < lane_count ? l : stats_txlog_reader::no_lane;
  };
  const auto is_taken = [&](uint32_t metric) {
    const uint32_t number = metric >> 16;
    return !taken || (taken[number >> 6] >> (number & 63) & 1) != 0;
  };
  const auto put = [&](uint32_t to, const uint8_t* rec, uint32_t head) {
    if constexpr (Lanes == 2) {
      if (to < 2) {
        const uintptr_t one = to;  // 0 or 1
        uint8_t* const at = one ? out1 : out0;
        std::memcpy(at, rec, head);
        out0 += (1 - one) * head;
        out1 += one * head;
      } else if (to == every_lane) {
        std::memcpy(out0, rec, head);
        std::memcpy(out1, rec, head);
        out0 += head;
        out1 += head;
      }
    } else if (to < lane_count) {
      std::memcpy(out[to], rec, head);
      out[to] += head;
    } else if (to == every_lane) {
      for (size_t l = 0; l < lane_count; ++l) {
        std::memcpy(out[l], rec, head);
        out[l] += head;
      }
    }
  };
  uint32_t lane = current;
  uint64_t count = 0;
  size_t at = 0;
  // The usual types are told apart by branches, each with its length as a constant: the next
  // record's address then follows the predicted branch instead of waiting for a table's load.
  while (at < n) {
    const uint8_t* rec = p + at;
    const uint8_t type = rec[0];
    if (type == stats_kind_test || type == stats_kind_value || type == stats_kind_result) {
      if (n - at < 16) break;
      at += 16;
      if (!wanted[type]) continue;
      ++count;
      if (type == stats_kind_test) {
        lane = of_slot(stats_get16(rec + 2));
      } else if (type == stats_kind_value && !is_taken(stats_get32(rec + 4))) {
        continue;
      }
      put(lane, rec, 16);
      continue;
    }
    if (type == stats_kind_rate) {
      if (n - at < 24) break;
      at += 24;
      if (!wanted[type]) continue;
      ++count;
      if (is_taken(stats_get32(rec + 12))) put(of_slot(stats_get16(rec + 2)), rec, 24);
      continue;
    }
    const uint32_t head = plain_table.head[type];
    if (head == 0 || n - at < head) break;
    at += head;
    if (!wanted[type]) continue;
    ++count;
    put(type == stats_kind_15 ? of_slot(stats_get16(rec + 2)) : every_lane, rec, head);
  }
  if constexpr (Lanes == 2) {
    lanes[0].set_end(out0);
    lanes[1].set_end(out1);
  } else {
    for (size_t l = 0; l < lane_count; ++l) lanes[l].set_end(out[l]);
  }
  current = lane;
  records += count;
  return at;
}

// The records of an inflated block, checked as the parse checks the records of a block: each wanted
// fixed-length one goes to `emit`; type definitions add to `types` (units, 0xFFFFFFFF variable, 0
// unknown; the first one wins), `added` telling whether one did. False at damage, after emitting
// the records before it.
template <class Emit>
bool walk_block(const uint8_t* p, size_t n, const uint8_t* wanted, uint32_t* types, bool& added, Emit&& emit) {
  for (size_t at = 0; at < n;) {
    const uint8_t type = p[at];
    bool payload_bearing;
    uint32_t head = builtin_length(type, payload_bearing);
    uint32_t user_length = 0;
    if (head == 0) {
      if (types[type] == 0) return false;
      user_length = types[type];
      head = 8;
      payload_bearing = true;
    }
    if (n - at < head) return false;
    const uint8_t* rec = p + at;
    at += head;
    if (payload_bearing) {
      const uint64_t units = stats_get32(rec + 4);
      uint64_t payload;
      if (type == stats_kind_block) {
        if (units < 4) return false;
        payload = units * 8 - 24;
      } else if (type == stats_kind_catalogue || type == stats_kind_extension) {
        if (units < 2) return false;
        payload = units * 8 - 8;
      } else if (user_length == 0xFFFFFFFF) {
        payload = units * 8;
      } else {
        payload = static_cast<uint64_t>(user_length) * 8 - 8;
      }
      if (payload == 0 || payload > n - at) return false;
      at += payload;
      continue;
    }
    if (type == stats_kind_index) {
      if (stats_get64(rec + 8) == 0) return false;
    } else if (type == stats_kind_typedef) {
      const uint8_t code = rec[1];
      const bool variable = rec[2] != 0;
      const uint32_t length = stats_get32(rec + 4);
      if ((!variable && length == 0) || code < 10) return false;
      if (types[code] == 0) {
        types[code] = variable ? 0xFFFFFFFFu : length;
        added = true;
      }
    }
    if (wanted[type]) emit(rec, head);
  }
  return true;
}

}  // namespace

// The slot table of read_all_lanes and the lane of the last sample, kept over the file's windows.
struct stats_txlog_reader::lane_router {
  explicit lane_router(const lane_plan& p) : plan(p) {
    for (auto& s : serial) s.resize(p.lanes);
    if (!p.values_taken.empty()) {
      taken.assign(1024, 0);
      for (size_t m = 0; m < p.values_taken.size() && m < 65536; ++m)
        if (p.values_taken[m]) taken[m >> 6] |= uint64_t{1} << (m & 63);
    }
  }
  const lane_plan& plan;
  std::vector<uint32_t> slots;         // slot -> lane as the index records routed so far give it
  std::vector<uint32_t> window_slots;  // the table the window's chunks route by (read-only meanwhile)
  std::vector<uint64_t> taken;  // plan.values_taken as bits by metric number; empty keeps every value
  uint32_t current = no_lane;
  bool diverged = false;  // `slots` now routes some slot otherwise than `window_slots`
  std::vector<record_buffer> serial[2];  // per lane: a window's records routed here (as chunks_)

  // A metric value or interval value no lane takes.
  bool dropped(const uint8_t* rec) const {
    uint32_t metric;
    if (rec[0] == stats_kind_value) metric = stats_get32(rec + 4);
    else if (rec[0] == stats_kind_rate) metric = stats_get32(rec + 12);
    else return false;
    if (taken.empty()) return false;
    const uint32_t number = metric >> 16;
    return (taken[number >> 6] >> (number & 63) & 1) == 0;
  }
  uint32_t lane_of(const uint8_t* index) const {
    const uint32_t l = plan.lane_of(static_cast<int64_t>(stats_get64(index + 8)));
    return l < plan.lanes ? l : no_lane;
  }
  // The chunks route by the table as it stands, with the slots that the window's top-level index
  // records give to slots without one yet: records of a slot before its index record reach a lane
  // that gives them to no monitor, as the walk of the whole file does.
  void begin_window(const window_scan& scan, int gen) {
    window_slots = slots;
    diverged = false;
    for (auto& s : serial[gen]) s.clear();
    for (const auto& it : scan.items) {
      if (it.block) continue;
      for (uint64_t at = it.at; at < it.at + it.bytes; at += fixed_length(scan.records[at])) {
        const uint8_t* rec = scan.records.data() + at;
        if (rec[0] != stats_kind_index) continue;
        const uint16_t slot = stats_get16(rec + 2);
        if (window_slots.size() <= slot) window_slots.resize(slot + 1u, slot_unknown);
        if (window_slots[slot] == slot_unknown) window_slots[slot] = lane_of(rec);
      }
    }
  }
  // Routes one record on the reading thread; `out(lane, record, length)`.
  template <class Out>
  void route(const uint8_t* rec, uint32_t n, Out&& out) {
    if (dropped(rec)) return;
    if (rec[0] != stats_kind_index) return out(lane_for(rec, slots, plan.lanes, current), rec, n);
    const uint16_t slot = stats_get16(rec + 2);
    const uint32_t lane = lane_of(rec);
    if (slots.size() <= slot) slots.resize(slot + 1u, slot_unknown);
    slots[slot] = lane;
    const uint32_t before = slot < window_slots.size() ? window_slots[slot] : slot_unknown;
    if ((before < plan.lanes ? before : no_lane) != lane) diverged = true;
    out(every_lane, rec, n);
  }
};

// A run of a window's blocks decoded by one thread, each block's records after the previous one's.
struct packed_read_chunk {
  enum mode_kind {
    direct,   // every record to lanes[0] (read_all_packed)
    routed,   // records from the first sample to the first index record routed here
    deferred  // every record to `rest`, routed by the reading thread
  };
  size_t first = 0, count = 0;  // blocks of the window's block list
  mode_kind mode = direct;
  std::vector<record_buffer> lanes;
  record_buffer lead;  // records before the chunk's first sample
  record_buffer rest;  // records from the chunk's first index record on
  bool sampled = false, stopped = false;
  uint32_t current = stats_txlog_reader::no_lane;  // the lane of the chunk's last routed sample
  uint64_t records = 0;
  size_t failed = ~size_t{0};    // the block whose inflate or parse failed
  size_t new_type = ~size_t{0};  // the block that defined a type (later blocks read again)
  uint32_t types[256] = {};
  block_inflater inflater;
  std::unique_ptr<uint8_t[]> scratch;
  size_t scratch_size = 0;

  void reset(mode_kind m, size_t lane_count) {
    mode = m;
    lanes.resize(lane_count);
    for (auto& l : lanes) l.clear();
    lead.clear();
    rest.clear();
    sampled = stopped = false;
    current = stats_txlog_reader::no_lane;
    records = 0;
    failed = new_type = ~size_t{0};
  }
  uint8_t* scratch_for(size_t n) {
    if (scratch_size < n) {
      scratch = std::make_unique<uint8_t[]>(n);
      scratch_size = n;
    }
    return scratch.get();
  }
};

void stats_txlog_reader::decode_chunk(packed_read_chunk& k, const window_scan& scan, const uint8_t* window,
                                      const lane_router* router) const {
  std::memcpy(k.types, scan.types, sizeof k.types);
  bool roomy = false;  // the lanes have room for the block's records (made for a block inflated whole)
  const auto put = [&](record_buffer& to, const uint8_t* rec, uint32_t n) {
    if (roomy) to.put_room(rec, n);
    else to.put(rec, n);
  };
  const auto emit = [&](const uint8_t* rec, uint32_t n) {
    ++k.records;
    if (k.mode == packed_read_chunk::direct) return put(k.lanes[0], rec, n);
    if (k.mode == packed_read_chunk::deferred || k.stopped) return k.rest.put(rec, n);
    // A new slot index may change the lanes of what follows: the reading thread routes the rest.
    if (rec[0] == stats_kind_index) {
      k.stopped = true;
      return k.rest.put(rec, n);
    }
    // Values before the chunk's first sample go with a sample of an earlier chunk.
    if (!k.sampled && rec[0] != stats_kind_test) return k.lead.put(rec, n);
    if (router->dropped(rec)) return;
    k.sampled = true;
    const uint32_t lane = lane_for(rec, router->window_slots, k.lanes.size(), k.current);
    if (lane == every_lane) {
      for (auto& l : k.lanes) put(l, rec, n);
    } else if (lane != no_lane) {
      put(k.lanes[lane], rec, n);
    }
  };
  for (size_t i = k.first; i < k.first + k.count; ++i) {
    const window_scan::item& b = *scan.block_list[i];
    const uint64_t pad = b.head[1] & 7;
    if (b.bytes <= pad) continue;  // an empty block reads as nothing
    const uint64_t compressed = b.bytes - pad;
    const uint32_t length = stats_get32(b.head + 8);
    bool added = false, ok;
    if (length <= whole_block_limit && length <= compressed * 1032 + 64 &&
        k.inflater.whole(window + b.at, compressed, std::min<uint64_t>(compressed + inflate_slack, scan.window_bytes - b.at),
                         k.scratch_for(size_t{length} + inflate_slack), length, size_t{length} + inflate_slack,
                         stats_get32(b.head + 12) ^ 0xFFFFFFFFu)) {
      // No lane gets more of a block's records than the block holds: room for them in every lane
      // at once, unless the block is a large one.
      roomy = length <= room_limit;
      if (roomy)
        for (auto& l : k.lanes) l.make_room(length);
      size_t from = 0;
      if (roomy && k.mode == packed_read_chunk::routed && k.sampled && !k.stopped && k.lanes.size() <= fast_lanes)
        from = (k.lanes.size() == 2 ? route_plain<2> : route_plain<0>)(
            k.scratch.get(), length, wanted_, router->window_slots,
            router->taken.empty() ? nullptr : router->taken.data(), k.lanes.data(), k.lanes.size(), k.current,
            k.records);
      ok = walk_block(k.scratch.get() + from, length - from, wanted_, k.types, added, emit);
      roomy = false;
    } else {
      // Damage, or a block too large to inflate whole: as the plain read does (a damaged block
      // gives nothing, a large one streams).
      stats_txlog_reader w;
      for (int t = 0; t < 256; ++t)
        if (k.types[t]) w.user_types_.emplace(static_cast<uint8_t>(t), k.types[t]);
      std::memcpy(w.wanted_, wanted_, sizeof wanted_);
      w.want_ = want_;
      const handle_callback keep = [&](uint8_t type, const uint8_t* rec, stats_txlog_reader&) {
        if (const uint32_t n = fixed_length(type)) emit(rec, n);
        return true;
      };
      w.handle_ = &keep;
      ok = w.decode_block(window + b.at, b.head, b.bytes);
      for (const auto& [code, units] : w.user_types_)
        if (k.types[code] == 0) {
          k.types[code] = units;
          added = true;
        }
    }
    if (!ok) {
      k.failed = i;
      return;
    }
    if (added) {
      k.new_type = i;
      return;
    }
  }
}

packed_read_buffers::packed_read_buffers() = default;
packed_read_buffers::~packed_read_buffers() = default;

bool stats_txlog_reader::read_all_packed(const want_callback& want, const runs_callback& apply, size_t threads,
                                         bool& more, uint64_t window_size, parallel_team* team,
                                         packed_read_buffers* buffers) {
  more = false;
  skipped_.clear();
  if (!file_.is_open() || !want || !apply) return false;
  if (size_ <= stats_log_header_size) return true;
  for (int t = 0; t < 256; ++t) wanted_[t] = want(static_cast<uint8_t>(t), *this) ? 1 : 0;
  return read_windows(want, nullptr, &apply, threads, team, buffers, more, window_size);
}

bool stats_txlog_reader::read_all_lanes(const want_callback& want, const lane_plan& plan, parallel_team& team,
                                        bool& more, uint64_t window_size, packed_read_buffers* buffers) {
  more = false;
  skipped_.clear();
  if (!file_.is_open() || !want || !plan.lane_of || !plan.apply || plan.lanes == 0) return false;
  if (size_ <= stats_log_header_size) return true;
  for (int t = 0; t < 256; ++t) wanted_[t] = want(static_cast<uint8_t>(t), *this) ? 1 : 0;
  wanted_[stats_kind_index] = 1;  // the routing needs them
  lane_router router(plan);
  return read_windows(want, &router, nullptr, team.size(), &team, buffers, more, window_size);
}

bool stats_txlog_reader::read_windows(const want_callback& want, lane_router* router, const runs_callback* apply,
                                      size_t threads, parallel_team* team, packed_read_buffers* buffers, bool& more,
                                      uint64_t window_size) {
  if (window_size == 0) window_size = packed_window;
  if (threads == 0) threads = std::max(1u, platform::cpu_count());
  std::unique_ptr<parallel_team> own;
  if (!team) team = (own = std::make_unique<parallel_team>(threads)).get();
  want_ = &want;
  handle_ = nullptr;
  truncated_ = false;
  const size_t lanes = router ? router->plan.lanes : 1;

  std::vector<uint8_t> window;
  packed_read_buffers own_buffers;
  struct piece {
    const record_buffer* bytes;
    size_t from, to;
  };
  std::vector<std::vector<piece>> pieces(lanes);
  // Lanes apply a window while the next one is decoded: two windows' records are kept, alternately.
  window_scan scans[2];
  std::vector<std::vector<record_run>> runs[2] = {std::vector<std::vector<record_run>>(lanes),
                                                  std::vector<std::vector<record_run>>(lanes)};
  std::vector<size_t> busy[2];  // the lanes with records
  bool pending = false;         // the lanes of the window before have yet to apply theirs
  const auto apply_lane = [&](int g, size_t i) { router->plan.apply(busy[g][i], runs[g][busy[g][i]]); };
  const auto finish = [&](int g, bool result) {
    if (pending) team->run(busy[g].size(), [&](size_t i) { apply_lane(g, i); });
    pending = false;
    return result;
  };
  uint64_t pos = 0, need = 0;
  uint64_t last_sync = no_position;
  bool resumed = false;  // damage was skipped: the read reports it whatever follows
  for (int gen = 0;; gen ^= 1) {
    const uint64_t rest = size_ - pos;
    const uint64_t len = std::min(rest, std::max(window_size, need));
    window.resize(static_cast<size_t>(len));
    if (!file_.seek(static_cast<int64_t>(pos))) return finish(gen ^ 1, false);
    for (uint64_t done = 0; done < len;) {
      const auto step = static_cast<uint32_t>(std::min<uint64_t>(len - done, 1u << 30));
      if (!file_read_all(file_, window.data() + done, step)) return finish(gen ^ 1, false);
      done += step;
    }
    auto& chunks = (buffers ? buffers : &own_buffers)->chunks_[gen];  // kept over the windows
    window_scan& scan = scans[gen];
    scan = window_scan{};
    scan.window_bytes = len;
    scan.last = len == rest;
    for (const auto& [code, units] : user_types_) scan.types[code] = units;
    // The scan walks the window where it was read: it is the source's buffer, all of it buffered.
    memory_source nothing_more(nullptr, 0);
    source s;
    s.f = &nothing_more;
    s.in.data = std::move(window);
    s.in.end = static_cast<size_t>(len);
    s.length = len;
    s.origin = pos;
    s.last_sync = last_sync;
    scan_ = &scan;
    const bool parsed = parse(s);
    scan_ = nullptr;
    window = std::move(s.in.data);

    // Chunks of consecutive blocks, about four per thread, none spanning top-level records.
    struct segment {
      bool chunk;
      size_t index;  // into chunks, or into scan.items
    };
    std::vector<segment> segments;
    for (const auto& it : scan.items)
      if (it.block) scan.block_list.push_back(&it);
    const size_t target = std::min(scan.block_list.size(), threads * 4);
    size_t chunk_count = 0;
    for (size_t i = 0, b = 0; i < scan.items.size();) {
      if (!scan.items[i].block) {
        segments.push_back({false, i++});
        continue;
      }
      size_t n = 0;
      while (i < scan.items.size() && scan.items[i].block) ++i, ++n;
      const size_t parts = std::clamp<size_t>(n * target / scan.block_list.size(), 1, n);
      for (size_t p = 0, first = b; p < parts; ++p) {
        if (chunks.size() <= chunk_count) chunks.push_back(std::make_unique<packed_read_chunk>());
        packed_read_chunk& k = *chunks[chunk_count];
        k.first = first;
        k.count = (b + n - first) / (parts - p);
        first += k.count;
        segments.push_back({true, chunk_count++});
      }
      b += n;
    }
    if (router) router->begin_window(scan, gen);
    const auto mode = router ? packed_read_chunk::routed : packed_read_chunk::direct;
    for (size_t c = 0; c < chunk_count; ++c) chunks[c]->reset(mode, lanes);
    const size_t applies = pending ? busy[gen ^ 1].size() : 0;
    team->run(applies + chunk_count, [&](size_t i) {
      if (i < applies) apply_lane(gen ^ 1, i);
      else decode_chunk(*chunks[i - applies], scan, window.data(), router);
    });
    pending = false;

    // The window's records lane by lane in file order: routed by the chunks, or here.
    for (auto& p : pieces) p.clear();
    const auto put = [&](uint32_t lane, const uint8_t* rec, uint32_t n) {
      if (lane == no_lane) return;
      for (size_t l = lane == every_lane ? 0 : lane; l < (lane == every_lane ? lanes : lane + 1u); ++l) {
        record_buffer& to = router->serial[gen][l];
        if (pieces[l].empty() || pieces[l].back().bytes != &to) pieces[l].push_back({&to, to.size(), to.size()});
        to.put(rec, n);
        pieces[l].back().to = to.size();
      }
    };
    const auto route_all = [&](const record_buffer& bytes, size_t from, size_t to) {
      for (size_t at = from; at < to; at += fixed_length(bytes[at]))
        router->route(bytes.data() + at, fixed_length(bytes[at]), put);
    };
    uint64_t records = 0;
    const window_scan::item* damaged = nullptr;  // the block that failed
    uint64_t resume = ~0ull, resume_sync = no_position;
    for (const segment& g : segments) {
      if (!g.chunk) {
        const window_scan::item& it = scan.items[g.index];
        if (router) route_all(scan.records, it.at, it.at + it.bytes);
        else pieces[0].push_back({&scan.records, it.at, it.at + it.bytes});
        for (uint64_t at = it.at; at < it.at + it.bytes; at += fixed_length(scan.records[at])) ++records;
        continue;
      }
      packed_read_chunk& k = *chunks[g.index];
      if (router && router->diverged && k.mode == packed_read_chunk::routed) {
        // An index record read after the chunks were routed changed a slot's lane: route it here.
        k.reset(packed_read_chunk::deferred, lanes);
        decode_chunk(k, scan, window.data(), router);
      }
      if (router) {
        route_all(k.lead, 0, k.lead.size());
        if (k.mode == packed_read_chunk::routed) {
          for (size_t l = 0; l < lanes; ++l)
            if (!k.lanes[l].empty()) pieces[l].push_back({&k.lanes[l], 0, k.lanes[l].size()});
          if (k.sampled) router->current = k.current;
        }
        route_all(k.rest, 0, k.rest.size());
      } else if (!k.lanes[0].empty()) {
        pieces[0].push_back({&k.lanes[0], 0, k.lanes[0].size()});
      }
      records += k.records;
      if (k.failed != ~size_t{0}) {
        damaged = scan.block_list[k.failed];
        break;
      }
      if (k.new_type != ~size_t{0}) {
        // Take the types this block defined and read on after it.
        for (int t = 0; t < 256; ++t)
          if (k.types[t]) user_types_.emplace(static_cast<uint8_t>(t), k.types[t]);
        const window_scan::item& b = *scan.block_list[k.new_type];
        late_blocks_ = b.late_after;
        resume = b.next;
        resume_sync = b.sync_before;
        break;
      }
    }
    busy[gen].clear();
    for (size_t l = 0; l < lanes; ++l) {
      runs[gen][l].clear();
      for (const piece& p : pieces[l]) runs[gen][l].push_back({p.bytes->data() + p.from, p.to - p.from});
      if (!runs[gen][l].empty()) busy[gen].push_back(l);
    }
    if (!router) {
      if (!runs[gen][0].empty()) (*apply)(runs[gen][0]);
    } else {
      pending = true;
      if (router->plan.counted && records) router->plan.counted(records);
    }
    // Damage, in a block or at the top: the read goes on from the next checkpoint, as the plain read.
    uint64_t damage = no_position, sync_before = s.last_sync;
    if (damaged) {
      damage = pos + damaged->at - 24;
      sync_before = damaged->sync_before;
      late_blocks_ = damaged->late_after;
    } else if (resume == ~0ull && scan.stop == ~0ull && !parsed && !s.broken) {
      damage = pos + s.record_at;
    }
    if (damage != no_position) {
      const uint64_t next = find_resync(damage, size_, sync_before);
      if (next == no_position) {
        skipped_.push_back({damage, size_, !damaged && truncated_});
        more = true;  // the parse stopped inside the file
        return finish(gen, false);
      }
      skipped_.push_back({damage, next, false});
      truncated_ = false;
      resumed = true;
      last_sync = sync_before;
      pos = next;
      need = 0;
      continue;
    }
    last_sync = resume != ~0ull ? resume_sync : s.last_sync;
    if (resume != ~0ull) {
      pos += resume;
      need = 0;
    } else if (scan.stop != ~0ull) {
      need = scan.stop == 0 ? scan.need : 0;
      pos += scan.stop;
    } else {
      more = s.more || resumed;
      if (!parsed || scan.last) return finish(gen, parsed && !resumed);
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
  s.length = length;
  want_ = &want;
  handle_ = &handle;
  const bool ok = parse(s);
  more = s.more;
  return ok;
}

const std::vector<uint64_t>& stats_txlog_reader::catalogue_starts() {
  if (catalogue_loaded_) return catalogue_starts_;
  catalogue_loaded_ = true;
  const uint64_t at = static_cast<uint64_t>(stats_get32(header_ + 40)) * 8;
  uint8_t head[24];
  if (at < stats_log_header_size || at + sizeof head > size_ || !file_.seek(static_cast<int64_t>(at)) ||
      !file_read_all(file_, head, sizeof head) || head[0] != stats_kind_block)
    return catalogue_starts_;
  const uint64_t units = stats_get32(head + 4), pad = head[1] & 7;
  const uint32_t length = stats_get32(head + 8);
  if (units < 4 || at + units * 8 > size_ || units * 8 - 24 <= pad || length < 8 || length > whole_block_limit)
    return catalogue_starts_;
  std::vector<uint8_t> packed(units * 8 - 24 - pad), raw(length);
  block_inflater inflater;
  if (!file_read_all(file_, packed.data(), static_cast<uint32_t>(packed.size())) ||
      !inflater.whole(packed.data(), packed.size(), packed.size(), raw.data(), length, raw.size(),
                      stats_get32(head + 12) ^ 0xFFFFFFFFu) ||
      raw[0] != stats_kind_catalogue || stats_get32(raw.data() + 4) < 2)
    return catalogue_starts_;
  const uint64_t entries = (std::min<uint64_t>(stats_get32(raw.data() + 4) * uint64_t{8}, length) - 8) / 16;
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t start = stats_get64(raw.data() + 8 + i * 16 + 8);
    if (start % 8 == 0 && start >= stats_log_header_size && start < size_) catalogue_starts_.push_back(start);
  }
  std::sort(catalogue_starts_.begin(), catalogue_starts_.end());
  return catalogue_starts_;
}

// A checkpoint stores its own position, so one found at the position it names is the writer's and
// not bytes that happen to look like one (a copy of an earlier block, zeros, noise). Its link to the
// checkpoint before it must fit too: the last one read before the damage, or one inside the damage.
// A day file's catalogue, whole by its CRC, names where each monitor's records begin: the first
// such place after the damage is as sound, when it comes before a checkpoint.
uint64_t stats_txlog_reader::find_resync(uint64_t damage, uint64_t end, uint64_t last_sync) {
  const std::vector<uint64_t>& starts = catalogue_starts();
  const auto later = std::upper_bound(starts.begin(), starts.end(), damage);
  if (later != starts.end() && *later < end) end = *later;
  const uint64_t start_after = later != starts.end() && *later == end ? end : no_position;
  std::vector<uint8_t> buffer(input_block);
  for (uint64_t at = damage + 8; at + 16 <= end;) {
    const uint64_t n = std::min<uint64_t>(end - at, buffer.size());
    if (!file_.seek(static_cast<int64_t>(at)) || !file_read_all(file_, buffer.data(), static_cast<uint32_t>(n)))
      return no_position;
    for (uint64_t i = 0; i + 16 <= n; i += 8) {
      const uint8_t* r = buffer.data() + i;
      const uint64_t here = (at + i) / 8;
      if (r[0] != stats_kind_sync || r[1] != 0 || r[2] != 0 || r[3] != 0 || stats_get32(r + 4) != here) continue;
      const uint64_t before = stats_get32(r + 8);
      const bool linked = last_sync == no_position
                              ? before < here && (before == 0 || before * 8 >= stats_log_header_size)
                              : before * 8 == last_sync || (before * 8 >= damage && before < here);
      if (linked) return at + i;
    }
    at += n - 8;
  }
  return start_after;
}

bool stats_txlog_reader::read_bytes(uint64_t offset, uint64_t length, const want_callback& want,
                                    const handle_callback& handle, bool& more) {
  more = false;
  if (!file_.is_open() || !want || !handle) return false;
  std::memset(wanted_, 2, sizeof wanted_);
  truncated_ = false;
  want_ = &want;
  handle_ = &handle;
  const uint64_t end = offset + length;
  bool resumed = false;
  uint64_t last_sync = no_position;
  for (uint64_t at = offset;;) {
    if (!file_.seek(static_cast<int64_t>(at))) return false;
    source s;
    s.f = &file_;
    s.left = s.length = end - at;
    s.origin = at;
    s.last_sync = last_sync;
    const bool ok = parse(s);
    more = s.more || resumed;  // the skipped bytes are left unread
    if (ok) return !resumed;
    if (s.handler_stop || s.broken) return false;
    // Damage: the records after it are read from the next checkpoint on, when there is one.
    const uint64_t damage = at + s.record_at;
    const uint64_t next = find_resync(damage, end, s.last_sync);
    if (next == no_position) {
      skipped_.push_back({damage, end, truncated_ && end == size_});
      return false;
    }
    skipped_.push_back({damage, next, false});
    truncated_ = false;
    resumed = true;
    last_sync = s.last_sync;
    at = next;
  }
}

bool stats_txlog_reader::read_source(file_base& src, uint64_t length, const want_callback& want,
                                     const handle_callback& handle, bool& more) {
  more = false;
  if (!want || !handle) return false;
  return parse_source(src, length, want, handle, more);
}

bool stats_txlog_reader::read_range(uint64_t start, uint64_t length, const want_callback& want,
                                    const handle_callback& handle, bool& more) {
  skipped_.clear();
  return read_bytes(start * 8, length * 8, want, handle, more);
}

bool stats_txlog_reader::read_all(const want_callback& want, const handle_callback& handle,
                                  const monitor_filter& filter, bool& more, void* ctx) {
  more = false;
  skipped_.clear();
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
    skipped_.clear();  // damage there is met again by the read that follows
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
