// The statistics transaction log: every probe run of a monitor with statistics enabled appends its
// records here, and the reporting service later imports the files from ".\dbtmp".
//
// One log is open per process at a time. Records are only queued in memory by `stats_log_append`
// (probe threads never wait for the disk); the periodic flush and the roll write them out as deflated
// blocks, each followed by a sync record carrying the running CRC-32, and closing writes the end
// record and rewrites the header with its close state.
//
// File layout (little-endian, every entry 8-byte aligned): a 56-byte header, then index records
// (kind 5: monitor index -> object id), data blocks (kind 6: raw deflate of test, result, value and
// rate records), sync records (kind 8) and, at closing, the end record (kind 9). A file left with
// close state 0 was not closed. Linux has no share modes: a reader tells a file still being written
// by that close state, or by the write lock the writer holds on its open file.
//
// Locking: one process-wide statistics lock (`stats_log_lock`, recursive) guards the open log; every
// entry point takes it itself. It is never taken while the configuration lock is held: the probe run
// appends after releasing that lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/stats_block_writer.h"
#include "base/sync.h"
#include "config/monitor_result.h"

// Close reasons of the service's files (the format itself is base/stats_block_writer.h).
enum : uint16_t { stats_reason_roll = 1, stats_reason_stop = 2 };
inline constexpr uint32_t stats_log_max_values = 23;
// Records kept queued across failed flushes at most (beyond it they are dropped).
inline constexpr uint32_t stats_log_max_queue = 0x1000000;

// Where a statistic goes: the value record's statistic id, unit and value kind, or a rate record's
// statistic code (id << 16 | unit << 8 | kind). False for metrics that are not recorded that way.
bool stats_metric_value_code(int32_t metric, uint16_t& statistic, uint8_t& unit, uint8_t& kind);
bool stats_metric_rate_code(int32_t metric, uint32_t& code);
// A result value as an unsigned field: truncated through a 64-bit integer clamped to its range
// (NaN is 0), then its low 32 bits, so -1 stays 0xFFFFFFFF and no conversion is undefined.
uint32_t stats_value_to_u32(double v);

// One open statistics file. Not thread-safe by itself: the process-wide log is used under the
// statistics lock; tests may use their own instance on one thread.
class stats_txlog {
 public:
  // Creates a new file in `folder` (designed form, created when missing) named after `now`:
  // "<now>.tlog", or "<now>_<n>.tlog" when that name is taken, so that a file can always be
  // opened. Writes the header. Null when the file cannot be created or the header not written
  // (nothing is left behind then).
  static std::unique_ptr<stats_txlog> create(const std::string& folder, uint32_t now, int64_t installation_id,
                                             int64_t file_id);
  ~stats_txlog();
  stats_txlog(const stats_txlog&) = delete;
  stats_txlog& operator=(const stats_txlog&) = delete;

  // Queues the records of one run. False (nothing queued) when the monitor cannot be indexed.
  bool append(int32_t state_before, int32_t state_after, const monitor_run_record& run);
  // Writes the newly indexed monitors, one data block of everything queued and a sync record.
  // An empty queue writes nothing. On a failed write the file is cut back to the last sync record
  // and the records stay queued for the next flush (up to stats_log_max_queue); false then. The
  // first failed flush says on standard output why the file cannot be written, the next one that
  // succeeds says it is written again.
  bool flush();
  // Flushes and closes: end record (reason, `now`) and close state kind + 1 in the header; after a
  // failed flush, close state 3 and no end record. False when anything failed. Closed afterwards.
  bool close(uint32_t kind, uint16_t reason, uint32_t now);

  const std::string& path() const { return out_.path(); }
  uint32_t queued_bytes() const { return out_.queued_bytes(); }
  uint64_t bytes_written() const { return out_.position(); }
  uint32_t monitors_indexed() const { return out_.slots(); }

 private:
  stats_txlog() = default;

  stats_block_writer out_;
  bool failing_ = false;  // the last flush failed (and said so)
};

// Process-wide settings, set before the first open (tests point them at a folder of their own).
struct stats_log_options {
  std::string folder = ".\\dbtmp";
  uint32_t (*now)() = nullptr;  // null: the system clock
  int64_t installation_id = 0;  // 0: the object id of the store's server settings record (0 without one)
};
stats_log_options& stats_log_settings();

kx::critical_section& stats_log_lock();

// Says a condition of the statistics files: "[<now>] <text>" on standard output, and the text in the
// service log, which is all a service run leaves to read.
void stats_log_tell(uint32_t now, const std::string& text);

// The process-wide log. Messages go to standard output as "[<now>] <text>" and into the service log.
// Opens a fresh file; false when a log is open already or the file cannot be made (the first
// failure after a success, or ever, says why).
bool stats_log_open();
// Closes and frees the open log (kind 0 reason 2 at service stop, kind 1 reason 1 when rolled);
// false when none is open or the close failed (the log is freed all the same).
bool stats_log_close(uint32_t kind, uint16_t reason);
// Queues one run; false (the record is lost, with a message) without an open log or index room.
bool stats_log_append(int32_t state_before, int32_t state_after, const monitor_run_record& run);
// Flushes when the queue holds `queue_threshold` bytes or more or the file has reached
// `size_threshold`; in the latter case closes it (kind 1, reason 1) and opens a new one, answering
// the open's result. False without an open log.
bool stats_log_roll(uint32_t queue_threshold, uint64_t size_threshold);
bool stats_log_is_open();
// The open file's path (empty when none).
std::string stats_log_path();
