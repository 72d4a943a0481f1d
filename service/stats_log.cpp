#include "service/stats_log.h"

#include <atomic>

#include "base/digest.h"
#include "base/error_text.h"
#include "base/file_obj.h"
#include "base/inflate.h"
#include "base/logger.h"
#include "config/config_obj.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "platform/file.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

void put_double(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  stats_put64(p, bits);
}

struct value_map {
  int32_t metric;
  uint16_t statistic;
  uint8_t unit;
  uint8_t kind;
};

// Metrics with their own unit or kind; every further recorded metric has unit 0 and kind 11.
constexpr value_map special_values[] = {
    {4, 18, 0, 10},  {5, 20, 0, 10}, {6, 21, 16, 2},  {8, 24, 1, 7},  {10, 19, 0, 10},
    {11, 3, 4, 7},   {23, 3, 4, 7},  {12, 14, 0, 11}, {14, 17, 0, 11}, {19, 25, 0, 1},
    {20, 8, 0, 1},   {24, 4, 0, 1},  {25, 10, 0, 1},  {62, 33, 8, 4},  {64, 34, 0, 1},
    {86, 76, 0, 11},
};

// Statistic id of the plain (unit 0, kind 11) metrics; 0 when the metric is not one of them.
uint16_t plain_statistic(int32_t m) {
  if (m >= 27 && m <= 34) return static_cast<uint16_t>(m - 27 + 35);
  if (m >= 44 && m <= 50) return static_cast<uint16_t>(m - 44 + 43);
  if (m >= 35 && m <= 41) return static_cast<uint16_t>(m - 35 + 54);
  if (m >= 69 && m <= 81) return static_cast<uint16_t>(m - 69 + 63);
  switch (m) {
    case 51: return 52;
    case 52: return 50;
    case 53: return 51;
    case 54: return 53;
    case 43: return 61;
    case 42: return 62;
    default: return 0;
  }
}

uint32_t system_now() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

bool stats_metric_value_code(int32_t metric, uint16_t& statistic, uint8_t& unit, uint8_t& kind) {
  for (const value_map& v : special_values) {
    if (v.metric == metric) {
      statistic = v.statistic;
      unit = v.unit;
      kind = v.kind;
      return true;
    }
  }
  if (uint16_t s = plain_statistic(metric)) {
    statistic = s;
    unit = 0;
    kind = 11;
    return true;
  }
  return false;
}

bool stats_metric_rate_code(int32_t metric, uint32_t& code) {
  switch (metric) {
    case 13: code = 0x0017000B; return true;
    case 55: code = 0x000C0107; return true;
    case 56: code = 0x000B0107; return true;
    default: return false;
  }
}

uint32_t stats_value_to_u32(double v) {
  if (std::isnan(v)) return 0;
  int64_t i;
  // 2^63 is exactly representable; anything at or beyond it (or below -2^63) is clamped.
  if (v >= 9223372036854775808.0)
    i = INT64_MAX;
  else if (v < -9223372036854775808.0)
    i = INT64_MIN;
  else
    i = static_cast<int64_t>(v);
  return static_cast<uint32_t>(static_cast<uint64_t>(i));
}

// ---- stats_txlog ----

std::unique_ptr<stats_txlog> stats_txlog::create(const std::string& folder, uint32_t now, int64_t installation_id,
                                                 int64_t file_id) {
  if (!make_dirs(folder)) return nullptr;
  std::unique_ptr<stats_txlog> log(new stats_txlog());
  log->out_.open_header(now, static_cast<uint64_t>(installation_id), static_cast<uint64_t>(file_id));

  std::string base = folder;
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  base += std::to_string(now);
  // A second file within the same second (or a name the reporting service wrote back) must not
  // leave the service without a log: the next free name is taken instead.
  for (uint32_t n = 0; n < 1000; ++n) {
    std::string name = base + (n ? "_" + std::to_string(n) : std::string()) + ".tlog";
    if (log->out_.create_whole(name)) return log;
    if (platform::last_error() != 80 && platform::last_error() != 183) return nullptr;
  }
  return nullptr;
}

stats_txlog::~stats_txlog() = default;

bool stats_txlog::append(int32_t state_before, int32_t state_after, const monitor_run_record& run) {
  uint16_t index;
  if (!out_.slot_of(run.id, index)) return false;

  uint8_t test[16] = {};
  test[0] = stats_kind_test;
  test[1] = static_cast<uint8_t>((state_before & 0xF) << 4 | (state_after & 0xF));
  stats_put16(test + 2, index);
  stats_put32(test + 4, run.start);
  stats_put32(test + 8, 0xFFFFFFFF);
  const uint32_t span = run.span > 0xFFFFFF ? 0xFFFFFF : run.span;
  test[12] = static_cast<uint8_t>(span);
  test[13] = static_cast<uint8_t>(span >> 8);
  test[14] = static_cast<uint8_t>(span >> 16);

  const result_entry* code = nullptr;
  const result_entry* os_code = nullptr;
  const result_entry* previous_start = run.results.find(58);
  uint8_t values[stats_log_max_values][16];
  uint32_t value_count = 0;
  bool pass = false;
  const uint32_t n = run.results.count < monitor_result_buffer::capacity ? run.results.count
                                                                         : monitor_result_buffer::capacity;
  for (uint32_t i = 0; i < n; ++i) {
    const result_entry& e = run.results.entries[i];
    uint32_t rate;
    uint16_t statistic;
    uint8_t unit, kind;
    if (e.metric == 0) {
      pass = e.value != 0.0;
    } else if (e.metric == 1) {
      code = &e;
    } else if (e.metric == 2) {
      stats_put32(test + 8, stats_value_to_u32(e.value));
    } else if (e.metric == 9) {
      os_code = &e;
    } else if (stats_metric_rate_code(e.metric, rate)) {
      if (!previous_start) continue;
      const uint32_t from = stats_value_to_u32(previous_start->value);
      uint8_t r[24] = {};
      r[0] = stats_kind_rate;
      stats_put16(r + 2, index);
      stats_put32(r + 4, from);
      stats_put32(r + 8, run.start);
      stats_put32(r + 12, rate);
      put_double(r + 16, e.value);
      out_.queue(r, sizeof r);
      out_.widen_range(from, run.start);
    } else if (stats_metric_value_code(e.metric, statistic, unit, kind)) {
      if (value_count >= stats_log_max_values) continue;
      uint8_t* v = values[value_count++];
      std::memset(v, 0, 16);
      v[0] = stats_kind_value;
      v[4] = kind;
      v[5] = unit;
      stats_put16(v + 6, statistic);
      put_double(v + 8, e.value);
    }
  }
  test[15] = pass ? 1 : 0;

  out_.widen_range(run.start, run.start + span);  // the span as recorded
  out_.queue(test, sizeof test);
  if (code) {
    uint8_t r[16] = {};
    r[0] = stats_kind_result;
    r[1] = os_code ? 1 : 0;
    stats_put32(r + 4, stats_value_to_u32(code->value));
    stats_put32(r + 8, os_code ? stats_value_to_u32(os_code->value) : 0);
    out_.queue(r, sizeof r);
  }
  for (uint32_t i = 0; i < value_count; ++i) out_.queue(values[i], 16);
  return true;
}

bool stats_txlog::flush() {
  if (!out_.is_open()) return false;
  if (out_.flush(true)) {
    if (failing_) {
      failing_ = false;
      stats_log_tell(system_now(), "stats file " + out_.path() + " written again");
    }
    return true;
  }
  // Said once while the file cannot be written (every flush would repeat it while the disk is full).
  if (!failing_) {
    failing_ = true;
    const std::string why = win32_error_text(platform::last_error());
    stats_log_tell(system_now(), "stats file " + out_.path() + " cannot be written - " +
                                     (why.empty() ? std::string("write failed") : why) +
                                     "; its records are kept for the next flush");
  }
  // The records stay queued for the next flush; a disk that stays full must not make memory grow
  // without end.
  if (out_.queued_bytes() > stats_log_max_queue) {
    out_.drop_queue();
    stats_log_tell(system_now(), "stats file cannot be written, queued records dropped (data loss)");
  }
  return false;
}

bool stats_txlog::close(uint32_t kind, uint16_t reason, uint32_t now) {
  if (!out_.is_open()) return false;
  if (!flush()) {
    out_.close_failed();
    return false;
  }
  return out_.close(static_cast<uint8_t>(kind + 1), reason, now);
}

// ---- the process-wide log ----

namespace {

std::unique_ptr<stats_txlog>& open_log() {
  static std::unique_ptr<stats_txlog> log;
  return log;
}

uint32_t now_seconds() {
  uint32_t (*f)() = stats_log_settings().now;
  return f ? f() : system_now();
}

void say(const char* text) { stats_log_tell(now_seconds(), text); }

// Set once the loss of records without an open log was reported: every probe run would repeat
// it while the disk stays full, so it is written once per stretch without a log.
std::atomic<bool>& loss_reported() {
  static std::atomic<bool> f{false};
  return f;
}

// Set once a log that could not be made was reported: the periodic flush tries again every few
// seconds while the disk stays full.
std::atomic<bool>& open_failure_reported() {
  static std::atomic<bool> f{false};
  return f;
}

}  // namespace

void stats_log_tell(uint32_t now, const std::string& text) {
  std::printf("[%u] %s\n", now, text.c_str());
  std::fflush(stdout);
  // At info level: the console of a debug run already has the line above.
  service_logger()->info("{}", text);
}

stats_log_options& stats_log_settings() {
  static stats_log_options o;
  return o;
}

kx::critical_section& stats_log_lock() {
  static kx::critical_section cs;
  return cs;
}

bool stats_log_open() {
  kx::critical_section_lock hold(stats_log_lock());
  std::unique_ptr<stats_txlog>& log = open_log();
  if (log) return false;
  const stats_log_options& o = stats_log_settings();
  // The file id: low half the process start time, high half the next value of the id sequence.
  int64_t installation = o.installation_id;
  if (installation == 0)
    if (config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID)) installation = site->id();
  log = stats_txlog::create(o.folder, now_seconds(), installation, config_new_object_id());
  if (!log) {
    if (!open_failure_reported().exchange(true)) {
      const std::string why = win32_error_text(platform::last_error());
      stats_log_tell(now_seconds(), "stats file cannot be made in " + o.folder + " - " + why);
    }
    return false;
  }
  open_failure_reported() = false;
  if (loss_reported().exchange(false)) say("stats file open again, recording resumed");
  return true;
}

bool stats_log_close(uint32_t kind, uint16_t reason) {
  kx::critical_section_lock hold(stats_log_lock());
  std::unique_ptr<stats_txlog> log = std::move(open_log());
  if (!log) return false;
  loss_reported() = false;
  return log->close(kind, reason, now_seconds());
}

bool stats_log_append(int32_t state_before, int32_t state_after, const monitor_run_record& run) {
  kx::critical_section_lock hold(stats_log_lock());
  stats_txlog* log = open_log().get();
  if (!log) {
    hold.unlock();
    if (!loss_reported().exchange(true)) say("stats file not open, loss of data just occurred");
    return false;
  }
  if (!log->append(state_before, state_after, run)) {
    say("failed to insert statistic (data loss)");
    return false;
  }
  return true;
}

bool stats_log_roll(uint32_t queue_threshold, uint64_t size_threshold) {
  kx::critical_section_lock hold(stats_log_lock());
  std::unique_ptr<stats_txlog>& log = open_log();
  if (!log) return false;
  if (log->bytes_written() < size_threshold && log->queued_bytes() < queue_threshold) return true;
  const bool flushed = log->flush();
  if (log->bytes_written() < size_threshold) return flushed;
  if (!stats_log_close(1, stats_reason_roll)) say("failed to properly close stats file (data loss may occur)");
  return stats_log_open();
}

bool stats_log_is_open() {
  kx::critical_section_lock hold(stats_log_lock());
  return open_log() != nullptr;
}

std::string stats_log_path() {
  kx::critical_section_lock hold(stats_log_lock());
  return open_log() ? open_log()->path() : std::string();
}
