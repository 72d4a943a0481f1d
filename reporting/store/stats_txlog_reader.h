// The reader of statistics record files (".tlog", ".plog", overflow and underflow files).
//
// A parse walks the 8-byte aligned records of a range of the file; blocks (type 6) are inflated
// and their records walked in turn, unless the block lies outside the time window, in which case
// it is skipped without inflating (up to four blocks that start after the window are still read
// over the reader's life, as writers may flush a block a little late). Records of wanted types go
// to the handle callback, which may read a record's payload with read_payload. Damage (an unknown
// type, a slot index for monitor 0, a payload past the end, an inflate error or a block whose
// CRC-32 does not match, which hands on none of its records) makes the read answer false; what was handed on stays handed on, and the
// read goes on at the next checkpoint that stands where it says it stands (its stored position,
// linked to the checkpoint before the damage), so only the records between the damage and that
// checkpoint are lost; without one the read stops at the damage. Every read path does the same
// and `skipped` names the byte ranges left out. A file still being written reads up to its last
// whole record, with `more` set.
// One thread at a time; the reader takes no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file_obj.h"
#include "base/stats_block_writer.h"

class parallel_team;

namespace rptstore {

struct packed_read_chunk;  // blocks of a window decoded by one thread

// Kept by a pass over many files for their packed reads: the decoders and record buffers of a
// window's chunks, made once rather than for every file (on many threads, whose heaps would keep
// what each file frees). One read at a time.
class packed_read_buffers {
 public:
  packed_read_buffers();
  ~packed_read_buffers();
  packed_read_buffers(const packed_read_buffers&) = delete;
  packed_read_buffers& operator=(const packed_read_buffers&) = delete;

 private:
  friend class stats_txlog_reader;
  std::vector<std::unique_ptr<packed_read_chunk>> chunks_[2];  // a window's, and the one before it
};

class stats_txlog_reader {
 public:
  // Asked once per type code per range: whether records of that type go to the handle callback.
  using want_callback = std::function<bool(uint8_t type, stats_txlog_reader& r)>;
  // One record (its fixed bytes, or the head of a payload-bearing one); false stops the parse.
  using handle_callback = std::function<bool(uint8_t type, const uint8_t* record, stats_txlog_reader& r)>;
  // True skips the monitor (read_all with a catalogue).
  using monitor_filter = std::function<bool(uint32_t id_low, uint32_t id_high, stats_txlog_reader& r)>;

  stats_txlog_reader();
  ~stats_txlog_reader();
  stats_txlog_reader(const stats_txlog_reader&) = delete;
  stats_txlog_reader& operator=(const stats_txlog_reader&) = delete;

  // False when open already, the file cannot be opened, is below 56 bytes or 0x7FFFFFFF8 bytes or
  // more, or its header lacks the magic or version 1.
  bool open(std::string_view path);
  // Parses `length` 8-byte units from position `start` (in 8-byte units).
  bool read_range(uint64_t start, uint64_t length, const want_callback& want, const handle_callback& handle,
                  bool& more);
  // Parses `length` bytes of another source (a stream of records, from where it stands).
  bool read_source(file_base& src, uint64_t length, const want_callback& want, const handle_callback& handle,
                   bool& more);
  // The last parse stopped inside a record that the source does not hold whole (a file still being
  // written, or left by a writer that died), not at damage.
  bool truncated() const { return truncated_; }
  // What the last read (read_range, read_all, read_all_packed, read_all_lanes) left out at damage,
  // in file byte offsets [from, to), in file order. `unfinished`: the last one, a record that runs
  // past the end of the file (the tail of a file being written, or of one its writer left).
  struct skipped_range {
    uint64_t from, to;
    bool unfinished;
  };
  const std::vector<skipped_range>& skipped() const { return skipped_; }
  // The last read left out records at damage other than an unfinished last record.
  bool skipped_damage() const {
    for (const skipped_range& r : skipped_)
      if (!r.unfinished) return true;
    return false;
  }
  // The whole file, or with a catalogue only the ranges of the monitors the filter keeps.
  bool read_all(const want_callback& want, const handle_callback& handle, const monitor_filter& filter,
                bool& more, void* ctx);
  // A run of packed records: each its fixed bytes (fixed_length(type), type code first), back to back.
  struct record_run {
    const uint8_t* data;
    size_t bytes;
  };
  using runs_callback = std::function<void(const std::vector<record_run>& runs)>;
  // The whole file without its catalogue, for readers that want only fixed-length types (the
  // payload-bearing ones are never handed on). The file is read in windows of a MiB or so by large
  // sequential reads (`window` bytes, 0: 1 MiB, more for a record that needs it); the blocks of a
  // window are inflated on up to `threads` threads at once (0: the machine's cores), and the
  // window's wanted records, the same and in the same order as read_all hands them to a handle
  // callback, go to `apply` as runs that live until it returns. `want` is asked for every code up
  // front. False on damage, as read_all (what was applied stays applied; `more` set). With a
  // `team`, its kept threads inflate instead of threads started for the read; with `buffers`, the
  // read uses and keeps theirs.
  bool read_all_packed(const want_callback& want, const runs_callback& apply, size_t threads, bool& more,
                       uint64_t window = 0, parallel_team* team = nullptr, packed_read_buffers* buffers = nullptr);

  // Lanes of read_all_lanes: readers that keep state per monitor apply each lane on a thread of its
  // own, and no lane walks the records of another lane's monitors.
  static constexpr uint32_t no_lane = 0xFFFFFFFF;
  struct lane_plan {
    size_t lanes = 1;
    // The lane of a monitor's records (below `lanes`), or no_lane to drop them. Asked on the reading
    // thread, possibly more than once for a monitor: the same answer each time.
    std::function<uint32_t(int64_t monitor)> lane_of;
    // One lane's records of a window in file order, as runs living until it returns. Called for the
    // lanes of a window at once on the team's threads, each lane on one of them, while the next
    // window is decoded; a lane's windows in file order, and every call done when the read returns.
    std::function<void(size_t lane, const std::vector<record_run>& runs)> apply;
    // Optional: the number of wanted records of each window, on the reading thread.
    std::function<void(uint64_t records)> counted;
    // Optional, by metric number (the upper 16 bits of a metric id): whether any lane takes metric
    // values and interval values (types 3 and 14) of that metric. The others are dropped where
    // they are decoded (still counted); empty keeps them all.
    std::vector<bool> values_taken;
  };
  // As read_all_packed on the team's threads, each window's wanted records split into lanes: samples,
  // interval values and type 15 go to the lane of their slot's monitor (as the slot index records
  // before them give it); metric values and failure details go with the sample before them; slot
  // index records (wanted or not) and every other type go to every lane; the records of a slot
  // without an index record, and those that go with its samples, go nowhere. So a lane walked as a
  // whole file is walked (slots from the index records, the current monitor from the last sample)
  // meets every record of its monitors that the walk of the whole file meets, in the same order; it
  // may meet records of a slot before the slot's index record, which such a walk gives to no monitor.
  bool read_all_lanes(const want_callback& want, const lane_plan& plan, parallel_team& team, bool& more,
                      uint64_t window = 0, packed_read_buffers* buffers = nullptr);
  bool has_catalogue() const;
  // The record length of a fixed-length built-in type; 0 for the others.
  static uint32_t fixed_length(uint8_t type);

  // For a handle callback: up to `length` bytes of the current record's payload; answers the count.
  uint32_t read_payload(void* buffer, uint32_t length);

  const uint8_t* header() const { return header_; }
  // The path open gave (empty before it).
  const std::string& path() const { return path_; }
  uint64_t file_size() const { return size_; }
  // Slot number -> monitor id, as the slot index records seen so far give them (0 when unknown).
  int64_t monitor_of_slot(uint16_t slot) const { return slot < slots_.size() ? slots_[slot] : 0; }
  const std::vector<int64_t>& slots() const { return slots_; }
  // The payload length of the record being handled.
  uint64_t payload_length() const;

  void* context = nullptr;
  uint32_t window_from = 0;
  uint32_t window_to = 0xFFFFFFFF;

 private:
  struct input;   // buffered bytes of one source
  struct block_buffers;  // the plain parse's inflater and block buffers
  struct source;  // a source with its current record
  bool parse(source& s);
  bool expand_block(source& outer, const uint8_t* head, uint64_t payload);
  bool skip_payload(source& s);
  bool parse_source(file_base& src, uint64_t length, const want_callback& want, const handle_callback& handle,
                    bool& more);
  struct window_scan;  // the blocks and top-level records of one window of read_all_packed
  struct lane_router;   // the slot table and current lane of read_all_lanes
  bool decode_block(const uint8_t* compressed, const uint8_t* head, uint64_t payload);
  bool read_windows(const want_callback& want, lane_router* router, const runs_callback* apply, size_t threads,
                    parallel_team* team, packed_read_buffers* buffers, bool& more, uint64_t window_size);
  void decode_chunk(packed_read_chunk& k, const window_scan& scan, const uint8_t* window,
                    const lane_router* router) const;
  bool read_bytes(uint64_t offset, uint64_t length, const want_callback& want, const handle_callback& handle,
                  bool& more);
  // The file offset of the first checkpoint after `damage` and before `end` that is one, or ~0.
  uint64_t find_resync(uint64_t damage, uint64_t end, uint64_t last_sync);
  // The offsets a whole catalogue gives, sorted (empty without one); read once.
  const std::vector<uint64_t>& catalogue_starts();

  file_obj file_;
  std::string path_;
  uint8_t header_[stats_log_header_size] = {};
  uint64_t size_ = 0;
  std::vector<int64_t> slots_;
  std::unordered_map<uint8_t, uint32_t> user_types_;  // code -> fixed length in units, or 0xFFFFFFFF
  uint8_t wanted_[256] = {};
  int late_blocks_ = 4;
  bool truncated_ = false;
  std::vector<skipped_range> skipped_;
  bool catalogue_loaded_ = false;
  std::vector<uint64_t> catalogue_starts_;
  std::unique_ptr<block_buffers> buffers_;
  source* current_ = nullptr;
  window_scan* scan_ = nullptr;
  const want_callback* want_ = nullptr;
  const handle_callback* handle_ = nullptr;
};

}  // namespace rptstore
