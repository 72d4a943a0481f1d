#include "reporting/store/tlog_commit.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/file_obj.h"
#include "base/file_replace.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/stats_block_writer.h"
#include "base/tlogcommit_value.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "reporting/store/damaged_reads.h"
#include "reporting/store/data_sources.h"
#include "reporting/store/paged_scratch.h"
#include "reporting/store/store_helpers.h"
#include "reporting/store/store_settings.h"
#include "reporting/store/store_writer.h"
#include "reporting/store/stats_txlog_reader.h"

namespace rptstore {

namespace {

constexpr uint32_t corrupt_commit = 23741;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

std::string with_separator(std::string folder) {
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder;
}

struct tlog_entry {
  std::string path;
  uint32_t created;
  uint32_t earliest;  // of its records: orders files made in the same second
  bool damaged = false;  // promoted without what its damage took; kept aside afterwards
};

// Closed statistics files: not held by a writer, carrying the magic. Closed ones without a whole
// header or the magic (empty, cut short, other bytes) go to `unreadable`.
std::vector<tlog_entry> list_closed_tlogs(const std::string& folder, std::vector<std::string>& unreadable) {
  std::vector<tlog_entry> out;
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(folder, entries) != 0) return out;
  for (const platform::dir_entry& e : entries) {
    if ((e.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) || !ends_with_nocase(e.name, ".tlog")) continue;
    const std::string path = folder + e.name;
    if (stats_file_in_use(path)) continue;
    file_obj f;
    uint8_t header[stats_log_header_size];
    if (!f.open(path, file_obj::hint_sequential, file_obj::mode_read, file_obj::share_read) ||
        !file_read_all(f, header, sizeof header) || !stats_header_magic_ok(header)) {
      unreadable.push_back(path);
      continue;
    }
    out.push_back({path, stats_get32(header + 12), stats_get32(header + 16)});
  }
  return out;
}

// A damaged file is kept under another name (no longer a ".tlog", so no run takes it again) for a
// later look; both logs name it.
void set_aside(const std::string& path, const char* what, uint32_t now) {
  std::string target;
  bool moved = false;
  for (int n = 0; n < 100 && !moved; ++n) {
    target = path + (n ? "." + std::to_string(n) : std::string()) + ".damaged";
    if (platform::file_attributes(target) != platform::INVALID_FILE_ATTRIBUTES) continue;
    moved = platform::move_file_replace(path, target);
  }
  if (moved) {
    say("[%u] %s set aside: %s kept as %s\n", now, what, path.c_str(), target.c_str());
    service_logger()->error("{} set aside: {} kept as {}", what, path, target);
  } else {
    say("[%u] %s left out (it could not be renamed): %s\n", now, what, path.c_str());
    service_logger()->error("{} left out (it could not be renamed): {}", what, path);
  }
}

// A file the reader does not take (another version, too large) would fail every later run.
void set_aside_unopenable(std::vector<tlog_entry>& tlogs, uint32_t now) {
  for (auto it = tlogs.begin(); it != tlogs.end();) {
    stats_txlog_reader reader;
    if (reader.open(it->path)) {
      ++it;
      continue;
    }
    set_aside(it->path, "unreadable statistics file", now);
    it = tlogs.erase(it);
  }
}

// ---- regrouping into the scratch file ----

struct monitor_table {
  std::unordered_map<int64_t, file_paged*> streams;
  std::vector<int64_t> order;  // creation order
};

bool load_tlogs_into_streams(std::vector<tlog_entry>& tlogs, paged_scratch_file& scratch, monitor_table& monitors,
                             uint32_t now) {
  std::stable_sort(tlogs.begin(), tlogs.end(),
                   [](const tlog_entry& a, const tlog_entry& b) {
                     return a.created != b.created ? a.created < b.created : a.earliest < b.earliest;
                   });
  for (tlog_entry& t : tlogs) {
    stats_txlog_reader reader;
    if (!reader.open(t.path)) {
      say("[%u] unable to open file for reading: %s\n", now, t.path.c_str());
      return false;
    }
    if (reader.file_size() <= stats_log_header_size) continue;
    std::vector<file_paged*> by_slot;
    file_paged* current = nullptr;
    uint32_t current_time = 0;
    bool write_failed = false;
    auto put = [&](file_paged* s, const uint8_t* rec, uint32_t n) {
      uint8_t copy[24];
      std::memcpy(copy, rec, n);
      if (copy[0] != stats_kind_result && copy[0] != stats_kind_value) copy[2] = copy[3] = 0;
      if (s->write(copy, n) != n) write_failed = true;
      return !write_failed;
    };
    auto slot_stream = [&](const uint8_t* rec) -> file_paged* {
      const uint16_t slot = stats_get16(rec + 2);
      return slot < by_slot.size() ? by_slot[slot] : nullptr;
    };
    stats_txlog_reader::want_callback want = [](uint8_t type, stats_txlog_reader&) {
      return (type >= stats_kind_test && type <= stats_kind_index) || type == stats_kind_rate || type == stats_kind_15;
    };
    stats_txlog_reader::handle_callback handle = [&](uint8_t type, const uint8_t* rec, stats_txlog_reader&) {
      switch (type) {
        case stats_kind_index: {
          const int64_t id = static_cast<int64_t>(stats_get64(rec + 8));
          file_paged*& s = monitors.streams[id];
          if (!s) {
            s = scratch.new_stream();
            monitors.order.push_back(id);
            uint8_t first[16] = {};
            first[0] = stats_kind_index;
            stats_put64(first + 8, static_cast<uint64_t>(id));
            if (s->write(first, 16) != 16) return write_failed = true, false;
          }
          const uint16_t slot = stats_get16(rec + 2);
          if (by_slot.size() <= slot) by_slot.resize(slot + 1u, nullptr);
          by_slot[slot] = s;
          return true;
        }
        case stats_kind_test:
          current = slot_stream(rec);
          if (!current) return true;
          current_time = stats_get32(rec + 4);
          return put(current, rec, 16);
        case stats_kind_value:
          return current && current_time != 0 ? put(current, rec, 16) : true;
        case stats_kind_result:
          return current ? put(current, rec, 16) : true;
        case stats_kind_rate:
        case stats_kind_15: {
          file_paged* s = slot_stream(rec);
          return s ? put(s, rec, type == stats_kind_rate ? 24 : 16) : true;
        }
        default:
          return true;
      }
    };
    bool more;
    const bool read = reader.read_range(0, reader.file_size() / 8, want, handle, more);
    if (write_failed) return false;
    // Damage costs only the records the reader could not read around; the unfinished tail of a
    // file whose writer never closed it is no damage.
    if (!read && !(reader.truncated() && reader.header()[9] == stats_state_open && !reader.skipped_damage())) {
      t.damaged = true;
      std::string left = damaged_ranges_text(reader);
      if (left.empty()) left = "from the damage on";
      say("[%u] damaged statistics file: %s; its records %s are lost, the others are promoted\n", now,
          t.path.c_str(), left.c_str());
      service_logger()->error("damaged statistics file: {}; its records {} are lost, the others are promoted",
                              t.path, left);
    }
  }
  return scratch.finish_writing();
}

// ---- separation into day files ----

// "<base>.tlog", else with up to seven "_" before the extension (a file the service opened in the
// same second); empty when all are taken.
std::string free_tlog_name(const std::string& base) {
  for (int n = 0; n < 8; ++n) {
    const std::string target = base + std::string(static_cast<size_t>(n), '_') + ".tlog";
    if (platform::file_attributes(target) == platform::INVALID_FILE_ATTRIBUTES) return target;
  }
  return {};
}

struct utc_day_writer {
  stats_txlog writer;
  std::string path;  // the ".tmp" name while the run lasts
  std::vector<uint8_t> catalogue;
  std::vector<uint8_t> periods;
  bool closed = false;
};

struct pending_sample {
  bool present = false;
  uint8_t sample[16] = {};
  bool has_failure = false;
  uint8_t failure[16] = {};
  std::vector<std::array<uint8_t, 16>> values;
  std::vector<std::array<uint8_t, 24>> intervals;  // the interval values recorded before this sample
};

class separation {
 public:
  separation(uint32_t lower, uint32_t upper, uint32_t now, int64_t installation)
      : lower_(lower), upper_(upper), now_(now), installation_(installation) {}

  bool run(const monitor_table& monitors);
  // After a run that succeeded: the overflow and the ".tlog" name it is to take (both empty when
  // nothing of today was left, or no name was free).
  const std::string& overflow_path() const { return overflow_path_; }
  const std::string& overflow_target() const { return overflow_target_; }
  // Removes what a run that succeeded wrote (its day files, overflow and underflow files).
  void undo();

 private:
  bool fail_end();
  bool success_end();
  bool finish_day_files();
  bool gather(uint8_t type, const uint8_t* rec);
  bool place_sample(const uint8_t* next, bool synthetic);
  bool write_sample(stats_txlog& w);
  bool select_day(uint32_t day_start);
  void close_current_day();
  bool create_day_file(utc_day_writer& d, uint32_t day_start);

  uint32_t lower_, upper_, now_;
  int64_t installation_;
  std::string folder_ = tlog_folder();
  std::string overflow_path_, underflow_path_, overflow_target_;
  std::vector<std::string> plogs_;  // the day files a run that succeeded named
  stats_txlog overflow_, underflow_;
  bool overflow_used_ = false, underflow_used_ = false;
  std::map<uint32_t, std::unique_ptr<utc_day_writer>> days_;
  utc_day_writer* current_ = nullptr;
  uint32_t current_day_ = 0;
  int64_t monitor_ = 0;
  uint32_t last_placed_ = 0;
  pending_sample pending_;
  std::vector<std::array<uint8_t, 24>> gathered_intervals_;
};

bool separation::create_day_file(utc_day_writer& d, uint32_t day_start) {
  if (!ensure_store_root()) return false;
  const uint32_t day = day_start / 86400;
  d.path = store_root() + "\\roll_" + std::to_string(installation_) + "_day_" + std::to_string(day) + ".tmp";
  const uint64_t id = static_cast<uint64_t>(installation_);
  if (!d.writer.create(static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), day_start, 0, d.path, now_))
    return false;
  stats_put32(d.writer.blocks().header() + 12, day_start);
  stats_put32(d.writer.blocks().header() + 52, day);
  return true;
}

void separation::close_current_day() {
  if (!current_ || current_->closed) return;
  uint8_t entry[16];
  stats_put64(entry, static_cast<uint64_t>(monitor_));
  stats_put64(entry + 8, current_->writer.blocks().position());
  current_->catalogue.insert(current_->catalogue.end(), entry, entry + 16);
  // A failed flush keeps the records queued; the final close writes them or fails the run.
  current_->writer.flush(false);
  current_->writer.blocks().detach();
  current_->closed = true;
}

bool separation::select_day(uint32_t day_start) {
  if (current_ && current_day_ == day_start) return true;
  close_current_day();
  current_ = nullptr;
  auto it = days_.find(day_start);
  if (it != days_.end()) {
    utc_day_writer& d = *it->second;
    if (d.writer.blocks().attach(d.path)) d.closed = false;
    current_ = &d;
  } else {
    auto d = std::make_unique<utc_day_writer>();
    if (!create_day_file(*d, day_start)) return false;
    current_ = d.get();
    days_.emplace(day_start, std::move(d));
  }
  current_day_ = day_start;
  return true;
}

bool separation::write_sample(stats_txlog& w) {
  stats_block_writer& b = w.blocks();
  uint16_t slot;
  if (!b.slot_of(monitor_, slot)) return true;  // the file is full: this monitor is left out of it
  const uint8_t* p = pending_.sample;
  const uint32_t t = stats_get32(p + 4);
  const uint32_t e = t + (p[12] | p[13] << 8 | p[14] << 16);
  uint8_t s[16] = {};
  s[0] = stats_kind_test;
  s[1] = p[1];
  stats_put16(s + 2, slot);
  stats_put32(s + 4, t);
  std::memcpy(s + 8, p + 8, 7);
  s[15] = p[15] ? 1 : 0;
  b.widen_range(t, e);
  b.queue(s, 16);
  if (pending_.has_failure) {
    const uint8_t* f = pending_.failure;
    uint8_t r[16] = {};
    r[0] = stats_kind_result;
    r[1] = f[1] ? 1 : 0;
    std::memcpy(r + 4, f + 4, 4);
    if (r[1]) std::memcpy(r + 8, f + 8, 4);
    b.queue(r, 16);
  }
  for (size_t i = 0; i < pending_.values.size() && i < 23; ++i) {
    uint8_t v[16];
    std::memcpy(v, pending_.values[i].data(), 16);
    v[2] = v[3] = 0;
    b.queue(v, 16);
  }
  for (const auto& iv : pending_.intervals)
    if (!w.append_interval(monitor_, stats_get32(iv.data() + 4), stats_get32(iv.data() + 8),
                           stats_get32(iv.data() + 12), stats_get64(iv.data() + 16)))
      break;
  return true;
}

bool separation::place_sample(const uint8_t* next, bool synthetic) {
  if (pending_.present) {
    const uint8_t* p = pending_.sample;
    const uint32_t t = stats_get32(p + 4);
    const uint64_t e = static_cast<uint64_t>(t) + (p[12] | p[13] << 8 | p[14] << 16);
    if (t >= upper_) {
      write_sample(overflow_);
      overflow_used_ = true;
    } else if (e < lower_ || t < last_placed_) {
      write_sample(underflow_);
      underflow_used_ = true;
    } else {
      last_placed_ = t;
      if (t >= lower_) {
        if (!select_day(t - t % 86400)) {
          say("[%u] unable to create storage file\n", now_);
          return false;
        }
        if (pending_.has_failure) {
          // The period runs to the next sample or the sample's end; the last one of a run to the
          // end of the window at most.
          const uint64_t next_time = synthetic ? upper_ : stats_get32(next + 4);
          uint64_t stop = std::min<uint64_t>(next_time, e);
          if (stop < t) stop = e;
          uint8_t period[32] = {};
          period[0] = stats_kind_period;
          period[1] = pending_.failure[1] ? 1 : 0;
          stats_put32(period + 4, t);
          stats_put64(period + 8, static_cast<uint64_t>(monitor_));
          stats_put32(period + 16, static_cast<uint32_t>(stop - t));
          std::memcpy(period + 20, pending_.failure + 4, 4);
          if (period[1]) std::memcpy(period + 24, pending_.failure + 8, 4);
          current_->periods.insert(current_->periods.end(), period, period + 32);
        }
      }
      uint64_t d = std::max<uint64_t>(t - t % 86400, lower_);
      bool inside = false;
      while (d < upper_) {
        if (!select_day(static_cast<uint32_t>(d))) {
          say("[%u] unable to create storage file\n", now_);
          return false;
        }
        write_sample(current_->writer);
        if (e <= d + 86400) {
          inside = true;
          break;
        }
        d += 86400;
      }
      if (!inside) {  // it runs into today
        write_sample(overflow_);
        overflow_used_ = true;
      }
    }
  }
  pending_ = pending_sample();
  if (!synthetic) {
    pending_.present = true;
    std::memcpy(pending_.sample, next, 16);
    pending_.intervals = std::move(gathered_intervals_);
  }
  gathered_intervals_.clear();
  return true;
}

bool separation::gather(uint8_t type, const uint8_t* rec) {
  switch (type) {
    case stats_kind_test:
      return place_sample(rec, false);
    case stats_kind_value:
      if (pending_.present && pending_.values.size() < 32) {
        pending_.values.emplace_back();
        std::memcpy(pending_.values.back().data(), rec, 16);
      }
      return true;
    case stats_kind_result:
      if (pending_.present) {
        pending_.has_failure = true;
        std::memcpy(pending_.failure, rec, 16);
      }
      return true;
    case stats_kind_rate:
      // Interval values stand before their sample: they go with the sample that follows.
      if (gathered_intervals_.size() < 32) {
        gathered_intervals_.emplace_back();
        std::memcpy(gathered_intervals_.back().data(), rec, 24);
      }
      return true;
    default:
      return true;
  }
}

bool separation::finish_day_files() {
  bool ok = true;
  for (auto& [day_start, d] : days_) {
    stats_block_writer& b = d->writer.blocks();
    if (!b.attach(d->path)) {
      ok = false;
      continue;
    }
    d->closed = false;
    stats_put32(b.header() + 40, static_cast<uint32_t>(b.position() / 8));
    const uint32_t pad = static_cast<uint32_t>((8 - d->catalogue.size() % 8) % 8);
    d->catalogue.resize(d->catalogue.size() + pad, 0);
    uint8_t head[8] = {};
    head[0] = stats_kind_catalogue;
    head[1] = static_cast<uint8_t>(pad);
    stats_put32(head + 4, static_cast<uint32_t>((8 + d->catalogue.size()) / 8));
    b.queue(head, 8);
    b.queue(d->catalogue.data(), d->catalogue.size());
    if (!d->periods.empty()) {
      if (!b.flush(true)) ok = false;
      stats_put32(b.header() + 48, static_cast<uint32_t>(b.position() / 8));
      b.queue(d->periods.data(), d->periods.size());
      if (!b.flush(true)) ok = false;
    }
    if (!d->writer.close(2, now_)) ok = false;
    d->closed = true;
  }
  current_ = nullptr;
  return ok;
}

bool separation::fail_end() {
  finish_day_files();
  overflow_.close(1, now_);
  underflow_.close(1, now_);
  for (auto& [day_start, d] : days_) platform::delete_file(d->path);
  if (!overflow_path_.empty()) platform::delete_file(overflow_path_);
  if (!underflow_path_.empty()) platform::delete_file(underflow_path_);
  days_.clear();
  return false;
}

bool separation::success_end() {
  bool ok = finish_day_files();
  // Readers and the next promotion take the `.tlog` files in the order of their creation words.
  // The overflow holds samples from before the file the monitoring service opened just ahead of
  // this roll; made "now" it would come after that file, and its samples would be refused as out
  // of order (lost to reports, then parked in an underflow file). Its earliest sample orders it.
  if (overflow_used_) {
    uint8_t* header = overflow_.blocks().header();
    stats_put32(header + 12, std::min(now_, stats_get32(header + 16)));
  }
  ok = overflow_.close(1, now_) && ok;
  ok = underflow_.close(1, now_) && ok;
  if (!ok) {
    say("[%u] unable to write storage files\n", now_);
    return fail_end();
  }
  bool named = true;
  for (auto& [day_start, d] : days_) {
    const std::string plog = d->path.substr(0, d->path.size() - 4) + ".plog";
    if (!platform::move_file_replace(d->path, plog)) {
      say("[%u] unable to name storage file %s\n", now_, plog.c_str());
      named = false;
      break;
    }
    plogs_.push_back(plog);
  }
  // The day files' names reach the disk before the journal lets their sources go.
  if (named && !plogs_.empty() && !platform::directory_sync(store_root())) {
    say("[%u] unable to flush the store folder %s\n", now_, store_root().c_str());
    named = false;
  }
  if (!named) {
    // A day left as ".tmp" is deleted by the next run: its sources must stay for it.
    for (auto& [day_start, d] : days_) platform::delete_file(d->path);
    days_.clear();
    undo();
    return false;
  }
  days_.clear();
  if (overflow_used_) {
    overflow_target_ = free_tlog_name(folder_ + std::to_string(now_));
    if (overflow_target_.empty()) say("[%u] unable to name overflow file %s\n", now_, overflow_path_.c_str());
  } else {
    platform::delete_file(overflow_path_);
    overflow_path_.clear();
  }
  if (!underflow_used_) {
    platform::delete_file(underflow_path_);
    underflow_path_.clear();
  }
  return true;
}

void separation::undo() {
  for (const std::string& plog : plogs_) platform::delete_file(plog);
  plogs_.clear();
  if (!overflow_path_.empty()) platform::delete_file(overflow_path_);
  if (!underflow_path_.empty()) platform::delete_file(underflow_path_);
}

bool separation::run(const monitor_table& monitors) {
  const uint64_t id = static_cast<uint64_t>(installation_);
  overflow_path_ = folder_ + std::to_string(now_) + ".overflow";
  if (!overflow_.create(static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), now_, next_file_sequence(),
                        overflow_path_, now_)) {
    say("[%u] unable to create overflow file\n", now_);
    overflow_path_.clear();
    return fail_end();
  }
  underflow_path_ = folder_ + std::to_string(now_) + ".underflow";
  if (!underflow_.create(static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), now_, next_file_sequence(),
                         underflow_path_, now_)) {
    say("[%u] unable to create underflow file\n", now_);
    underflow_path_.clear();
    return fail_end();
  }
  for (int64_t monitor : monitors.order) {
    file_paged* stream = monitors.streams.at(monitor);
    monitor_ = monitor;
    current_ = nullptr;
    current_day_ = 0;
    last_placed_ = 0;
    pending_ = pending_sample();
    gathered_intervals_.clear();
    stats_txlog_reader reader;
    stats_txlog_reader::want_callback want = [](uint8_t, stats_txlog_reader&) { return true; };
    stats_txlog_reader::handle_callback handle = [&](uint8_t type, const uint8_t* rec, stats_txlog_reader&) {
      return gather(type, rec);
    };
    bool more;
    if (!reader.read_source(*stream, stream->length(), want, handle, more) || more) {
      say("[%u] read error while merging monitor(%lld)\n", now_, static_cast<long long>(monitor));
      return fail_end();
    }
    if (pending_.present) {
      uint8_t synthetic[16] = {};
      const uint32_t t = stats_get32(pending_.sample + 4);
      stats_put32(synthetic + 4, t - t % 86400);
      if (!place_sample(synthetic, true)) return fail_end();
    }
    close_current_day();
  }
  return success_end();
}

uint32_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Day files of this installation: stale ".tmp" ones (a run that died) are deleted (counted in
// `removed` and `failed`), and the newest ".plog" day answered (0 when none).
uint32_t tidy_store(int64_t installation, size_t* removed = nullptr, size_t* failed = nullptr) {
  const std::string prefix = "roll_" + std::to_string(installation) + "_day_";
  std::vector<platform::dir_entry> entries;
  uint32_t newest = 0;
  if (platform::list_directory(store_root(), entries) != 0) return 0;
  for (const platform::dir_entry& e : entries) {
    if ((e.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) || e.name.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string rest = e.name.substr(prefix.size());
    if (ends_with_nocase(rest, ".tmp")) {
      const bool gone = platform::delete_file(store_root() + "\\" + e.name);
      if (gone && removed) ++*removed;
      if (!gone && failed) ++*failed;
    } else if (ends_with_nocase(rest, ".plog")) {
      const std::string digits = rest.substr(0, rest.size() - 5);
      if (digits.empty() || digits.size() > 9 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      newest = std::max<uint32_t>(newest, static_cast<uint32_t>(std::stoul(digits)));
    }
  }
  return newest;
}

// The overflow and underflow files a run that died before its journal left in the statistics
// folder: only a journal gives them a use, and the next run makes its own from the same sources.
void tidy_statistics_folder(const std::string& folder) {
  std::vector<platform::dir_entry> entries;
  if (platform::list_directory(folder, entries) != 0) return;
  for (const platform::dir_entry& e : entries)
    if (!(e.attributes & platform::FILE_ATTRIBUTE_DIRECTORY) &&
        (ends_with_nocase(e.name, ".overflow") || ends_with_nocase(e.name, ".underflow")))
      platform::delete_file(folder + e.name);
}

// ---- the journal of a run's end ----

roll_stop_fn stop_hook = nullptr;
bool stop_at(const char* step) { return stop_hook && stop_hook(step); }

constexpr const char* journal_name = "tlogroll.journal";
constexpr const char* journal_magic = "kxroll 1";

struct roll_journal {
  uint32_t day = 0;                 // for `tlogcommit`
  std::string overflow, target;     // none when the run left nothing of today
  std::vector<std::string> deletes;  // promoted files
  std::vector<std::string> asides;   // damaged promoted files, kept under another name
};

// One line per entry, fields split by tabs; "end" last, so a journal cut short is refused whole.
std::string journal_text(const roll_journal& j) {
  std::string t = std::string(journal_magic) + "\nday\t" + std::to_string(j.day) + "\n";
  if (!j.overflow.empty()) t += "overflow\t" + j.overflow + "\t" + j.target + "\n";
  for (const std::string& p : j.deletes) t += "delete\t" + p + "\n";
  for (const std::string& p : j.asides) t += "aside\t" + p + "\n";
  return t + "end\n";
}

bool plain_path(const std::string& p) {
  return !p.empty() && p.find_first_of("\t\r\n") == std::string::npos;
}

bool parse_journal(const std::string& text, roll_journal& j, std::string& why) {
  std::vector<std::vector<std::string>> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string::npos) return why = "its last line is cut short", false;
    std::vector<std::string> fields;
    for (size_t f = at;;) {
      const size_t tab = text.find('\t', f);
      if (tab == std::string::npos || tab > eol) {
        fields.push_back(text.substr(f, eol - f));
        break;
      }
      fields.push_back(text.substr(f, tab - f));
      f = tab + 1;
    }
    lines.push_back(std::move(fields));
    at = eol + 1;
  }
  if (lines.empty() || lines[0] != std::vector<std::string>{journal_magic}) return why = "it is no roll journal", false;
  if (lines.size() < 3 || lines.back() != std::vector<std::string>{"end"}) return why = "it has no end line", false;
  bool have_day = false;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::vector<std::string>& l = lines[i];
    const std::string line = "line " + std::to_string(i + 1);
    if (l[0] == "day" && l.size() == 2 && !have_day) {
      const std::string& d = l[1];
      if (d.empty() || d.size() > 5 || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          std::stoul(d) >= corrupt_commit)
        return why = line + " gives no day", false;
      j.day = static_cast<uint32_t>(std::stoul(d));
      have_day = true;
    } else if (l[0] == "overflow" && l.size() == 3 && j.overflow.empty() && plain_path(l[1]) && plain_path(l[2])) {
      j.overflow = l[1];
      j.target = l[2];
    } else if ((l[0] == "delete" || l[0] == "aside") && l.size() == 2 && plain_path(l[1])) {
      (l[0] == "delete" ? j.deletes : j.asides).push_back(l[1]);
    } else {
      return why = line + " is not understood", false;
    }
  }
  if (!have_day) return why = "it gives no day", false;
  return true;
}

std::string error_text(uint32_t code) {
  std::string text = platform::win32_error_message(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// A failure of a run's end or of its finishing, in both logs.
void say_failure(uint32_t now, const std::string& text) {
  say("[%u] %s\n", now, text.c_str());
  service_logger()->error("{}", text);
}

// Written whole (a temporary file flushed and renamed) and its folder flushed: either the complete
// journal is on disk or none is.
bool write_journal(const std::string& folder, const roll_journal& j, uint32_t now) {
  std::vector<const std::string*> paths;
  if (!j.overflow.empty()) paths = {&j.overflow, &j.target};
  for (const auto* list : {&j.deletes, &j.asides})
    for (const std::string& p : *list) paths.push_back(&p);
  for (const std::string* p : paths)
    if (!plain_path(*p)) {
      say_failure(now, "unable to write the roll's journal: the path " + *p + " has a tab or line break");
      return false;
    }
  MemQ q;
  q.append(journal_text(j));
  const std::string path = folder + journal_name;
  if (!file_replace(path, q, false) || !file_replace_folder_flush(folder)) {
    say_failure(now, "unable to write the roll's journal " + path + " (" + error_text(platform::last_error()) + ")");
    return false;
  }
  return true;
}

enum class roll_end { done, stopped, failed };

// Carries out a journal: each step skips what is done already, so it may be repeated after a kill
// at any point. `resumed` says each step in the logs (a roll that was interrupted). The journal is
// removed only once everything is done and flushed; a failure keeps it for the next try.
roll_end finish_roll(const std::string& folder, const roll_journal& j, bool resumed, uint32_t now) {
  const std::string journal = folder + journal_name;
  auto done = [&](const std::string& what) {
    if (!resumed) return;
    say("[%u] finished the daily roll that was interrupted: %s\n", now, what.c_str());
    service_logger()->warn("finished the daily roll that was interrupted: {}", what);
  };
  auto failed = [&](const std::string& what) {
    say_failure(now, (resumed ? "unable to finish the daily roll that was interrupted: " : "unable to end the roll: ") +
                         what + "; the journal " + journal + " is kept for the next try");
    return roll_end::failed;
  };
  if (stop_at("journal")) return roll_end::stopped;
  if (!j.overflow.empty() && platform::file_attributes(j.overflow) != platform::INVALID_FILE_ATTRIBUTES) {
    std::string target = j.target;
    // A file under that name since (never one of this run's) is not replaced.
    if (platform::file_attributes(target) != platform::INVALID_FILE_ATTRIBUTES) {
      const size_t dot = target.rfind(".tlog");
      target = dot == std::string::npos ? std::string() : free_tlog_name(target.substr(0, dot) + "_");
    }
    if (target.empty() || !platform::move_file_replace(j.overflow, target))
      return failed("the overflow file " + j.overflow + " could not be renamed to " +
                    (target.empty() ? j.target : target) +
                    (target.empty() ? " (the name is taken)" : " (" + error_text(platform::last_error()) + ")"));
    done("the overflow file " + j.overflow + " renamed to " + target);
  }
  if (stop_at("overflow")) return roll_end::stopped;
  size_t deleted = 0;
  for (const std::string& p : j.deletes) {
    if (platform::file_attributes(p) == platform::INVALID_FILE_ATTRIBUTES) continue;
    if (!platform::delete_file(p))
      return failed("the promoted statistics file " + p + " could not be deleted (" +
                    error_text(platform::last_error()) + ")");
    ++deleted;
    if (stop_at("delete")) return roll_end::stopped;
  }
  if (deleted) done(std::to_string(deleted) + " promoted statistics files deleted in " + folder);
  for (const std::string& p : j.asides) {
    if (platform::file_attributes(p) == platform::INVALID_FILE_ATTRIBUTES) continue;
    set_aside(p, "damaged statistics file", now);
    if (platform::file_attributes(p) != platform::INVALID_FILE_ATTRIBUTES)
      return failed("the damaged statistics file " + p + " could not be set aside");
    if (stop_at("delete")) return roll_end::stopped;
  }
  if (stop_at("tlogcommit")) return roll_end::stopped;
  uint32_t commit = 0;
  platform::reg_value value;
  const uint32_t rc = tlogcommit_query(store_settings().registry_key, store_settings().program_folder, value);
  const bool known = rc == 0 && value.as_dword(commit) && commit < corrupt_commit;
  if (!known || commit < j.day) {
    if (tlogcommit_set(store_settings().registry_key, store_settings().program_folder, j.day) != 0) {
      if (!resumed) say("[%u] unable to write tlogcommit\n", now);
      return failed("tlogcommit could not be set to " + std::to_string(j.day));
    }
    done("tlogcommit raised to " + std::to_string(j.day));
  }
  // The renames and deletes reach the disk before the journal that repeats them goes.
  if (!platform::directory_sync(folder) || !platform::delete_file(journal))
    return failed("the journal could not be removed (" + error_text(platform::last_error()) + ")");
  platform::directory_sync(folder);
  done("its journal " + journal + " removed");
  return roll_end::done;
}

}  // namespace

void tlog_commit_set_stop(roll_stop_fn fn) { stop_hook = fn; }

bool finish_interrupted_roll() {
  const uint32_t now = store_now();
  const std::string folder = tlog_folder();
  const std::string path = folder + journal_name;
  const int fd = platform::file_open(path, 1, 1, 0);
  if (fd < 0) {
    const uint32_t error = platform::last_error();
    if (error == platform::ERROR_FILE_NOT_FOUND || error == platform::ERROR_PATH_NOT_FOUND) return true;
    say_failure(now, "the interrupted daily roll's journal " + path + " cannot be opened (" + error_text(error) +
                         "); nothing of it is done");
    return false;
  }
  std::string text;
  std::string why;
  const int64_t size = platform::file_size(fd);
  if (size < 0 || size > (64 << 20)) {
    why = size < 0 ? "its size cannot be read" : "it is too large";
  } else {
    text.resize(static_cast<size_t>(size));
    if (size && platform::file_read(fd, text.data(), static_cast<uint32_t>(size)) != size) why = "it cannot be read";
  }
  platform::file_close(fd);
  roll_journal j;
  if (why.empty()) parse_journal(text, j, why);
  if (!why.empty()) {
    std::string target = path + ".unreadable";
    for (int n = 1; n < 100 && platform::file_attributes(target) != platform::INVALID_FILE_ATTRIBUTES; ++n)
      target = path + "." + std::to_string(n) + ".unreadable";
    const bool moved = platform::move_file_replace(path, target);
    say_failure(now, "the interrupted daily roll's journal " + path + " cannot be read (" + why +
                         "); nothing of it is done, " +
                         (moved ? "it is kept as " + target : "and it could not be set aside"));
    return false;
  }
  return finish_roll(folder, j, true, now) == roll_end::done;
}

std::string tlog_folder() {
  const std::string& configured = store_settings().tlog_folder;
  if (!configured.empty()) return with_separator(configured);
  std::string folder;
  if (monitoring_service_folder(folder)) {
    std::string path = with_separator(folder) + "dbtmp\\";
    sanitize_path(path);
    if (path.size() < 486) return path;
  }
  return with_separator(store_path("dbtmp"));
}

bool tlog_commit() {
  // What an interrupted run left is finished first: promoted again, its files would count twice.
  if (!finish_interrupted_roll() &&
      platform::file_attributes(tlog_folder() + journal_name) != platform::INVALID_FILE_ATTRIBUTES) {
    say("[%u] the interrupted roll is not finished: nothing is promoted\n", store_now());
    return false;
  }
  const uint32_t now = store_now();
  const uint32_t today = now / 86400;
  platform::reg_key key;
  if (platform::reg_key::open(store_settings().registry_key, true, key) != 0) {
    say("[%u] unable to open Kestrix8 registry key. unable to commit temporary files.\n", now);
    return false;
  }
  uint32_t commit = 0;
  platform::reg_value value;
  // This installation's own value: another one sharing the layer's state rolls its own days.
  const uint32_t rc = tlogcommit_query(store_settings().registry_key, store_settings().program_folder, value);
  if (rc == 0 ? (!value.as_dword(commit) || commit >= corrupt_commit) : rc != 2) {
    say("[%u] corrupted tlogcommit registry key\n", now);
    return false;
  }
  if (commit >= today) {
    say("[%u] tlogcommit is up to date\n", now);
    return false;
  }

  const int64_t installation = store_settings().server_settings_id;
  // A day file already in the store means `tlogcommit` went back: its day is not made again.
  const uint32_t newest = tidy_store(installation);
  const uint32_t first_day = std::min(today, std::max(commit, newest ? newest + 1 : 0));

  const std::string folder = tlog_folder();
  tidy_statistics_folder(folder);
  std::vector<std::string> unreadable;
  std::vector<tlog_entry> tlogs = list_closed_tlogs(folder, unreadable);
  // Without a header a file is no statistics file at all: it would be passed over at every run.
  for (const std::string& path : unreadable) set_aside(path, "unreadable statistics file (no valid header)", now);
  set_aside_unopenable(tlogs, now);
  const std::string scratch_path = store_path("virtual.temp");
  bool ok = false, stopped = false;
  {
    paged_scratch_file scratch;
    monitor_table monitors;
    if (!scratch.open(scratch_path)) {
      say("[%u] failure to create virtual temporary file\n", now);
    } else {
      const auto started = std::chrono::steady_clock::now();
      if (!load_tlogs_into_streams(tlogs, scratch, monitors, now)) {
        say("[%u] failure writing within virtual temporary file\n", now);
      } else {
        say("[%u] separating tlogs (%u files): %ums\n", now, static_cast<unsigned>(tlogs.size()), elapsed_ms(started));
        separation split(first_day * 86400, today * 86400, now, installation);
        if (split.run(monitors)) {
          say("[%u] total time to promote tlogs into plogs: %ums\n", now, elapsed_ms(started));
          roll_journal j;
          j.day = today;
          j.overflow = split.overflow_path();
          j.target = split.overflow_target();
          // A damaged file is kept under another name for a later look; no run takes it again.
          for (const tlog_entry& t : tlogs) (t.damaged ? j.asides : j.deletes).push_back(t.path);
          if ((!j.overflow.empty() && j.target.empty()) || !write_journal(folder, j, now)) {
            // Nothing is deleted yet: without the run's files the next roll repeats the window.
            split.undo();
            say("[%u] the promotion is undone; every statistics file is kept\n", now);
          } else {
            const roll_end end = finish_roll(folder, j, false, now);
            ok = end == roll_end::done;
            stopped = end == roll_end::stopped;
          }
        }
      }
    }
  }
  if (stopped) return false;  // left as a kill leaves it
  if (platform::file_attributes(scratch_path) != platform::INVALID_FILE_ATTRIBUTES &&
      !platform::delete_file(scratch_path))
    say("virtual.temp file deleting error : 0x%08x", platform::last_error());
  return ok;
}

leftovers remove_run_leftovers(int64_t installation) {
  leftovers out;
  tidy_store(installation, &out.removed, &out.failed);
  const std::string scratch_path = store_path("virtual.temp");
  if (platform::file_attributes(scratch_path) != platform::INVALID_FILE_ATTRIBUTES) {
    if (platform::delete_file(scratch_path)) ++out.removed;
    else ++out.failed;
  }
  return out;
}

bool store_roll_job() {
  if (!tlog_commit()) return false;
  data_sources_rescan();
  return true;
}

}  // namespace rptstore
