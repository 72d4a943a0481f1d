#include "reporting/data/report_data_context.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "base/parallel_for.h"
#include "platform/machine_facts.h"
#include "reporting/data/report_fold.h"
#include "reporting/rpt_job_queue.h"
#include "reporting/store/damaged_reads.h"
#include "reporting/store/data_sources.h"
#include "reporting/store/stats_txlog_reader.h"

namespace {

// Day numbers on the calendar's 4-year grid; days from here on are not kept by daily requests.
constexpr int32_t day_limit = 15340;

uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
double getf64(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}
int64_t make_id(uint32_t low, uint32_t high) { return static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low); }

// The local day containing `t`: its serial and the midnights that begin it and the next day.
bool local_day(const tz_calendar& cal, uint32_t t, int32_t& serial, uint32_t& begin, uint32_t& next) {
  tz_date d;
  if (!tz_break_down(cal, t, d) || d.year < 1993) return false;
  const int32_t n = (d.year - 1993) * 365 + (d.year - 1993) / 4 + d.day_of_year;
  if (n + 1 >= day_limit) return false;
  // Noon of the next day lies inside it whatever the daylight-saving change of either day.
  const uint64_t noon = static_cast<uint64_t>(cal.range_start) + 129600 + static_cast<uint64_t>(n) * 86400;
  if (noon > 0xFFFFFFFF || !tz_local_day_start(cal, next, static_cast<uint32_t>(noon))) return false;
  serial = n;
  begin = d.day_start;
  return true;
}

}  // namespace

void kx8_rpt_gd2_entry::begin_pass() {
  pass_cells = grid ? grid->row(0) : nullptr;
  pass_start = grid ? grid->start : 0;
  pass_rows = grid ? grid->rows : 0;
  pass_buckets = grid ? grid->buckets : 0;
}

bool kx8_rpt_gd2_entry::accepts(int instance, const stats_aggregate& a) const {
  return a.start < end && pass_cells && a.start >= pass_start && (a.metric >> 16) == metric_number &&
         instance >= 0 && static_cast<uint32_t>(instance) < pass_rows;
}

void kx8_rpt_gd2_entry::receive(void*, int, int instance, const stats_aggregate& a) {
  if (!accepts(instance, a)) return;
  const uint64_t b = (a.start - pass_start) / std::max<uint32_t>(bucket_length, 1);
  if (b >= pass_buckets) return;  // no cell past the grid's last bucket
  grid_cell& c = pass_cells[static_cast<size_t>(instance) * (pass_buckets + 1) + b + 1];
  c.value = a.value;
  c.count = a.count;
  c.metric = a.metric;
}

void kx8_rpt_gd2_entry_day::receive(void*, int, int instance, const stats_aggregate& a) {
  if (!accepts(instance, a)) return;
  if (a.start >= day_end || a.start < day_begin) {
    int32_t serial;
    uint32_t begin, next;
    if (!local_day(calendar, a.start, serial, begin, next)) return;
    day_serial = serial;
    day_begin = begin;
    day_end = next;
  }
  const int64_t k = static_cast<int64_t>(day_serial) - first_serial;
  if (k < 0 || k >= pass_buckets) return;
  grid_cell& c = pass_cells[static_cast<size_t>(instance) * (pass_buckets + 1) + static_cast<size_t>(k) + 1];
  c.metric = a.metric;
  if (a.count != 0) merge_grid_cell(c, grid_cell{a.value, a.count, a.metric});
}

void kx8_rpt_gd2_entry_day::begin_pass() {
  kx8_rpt_gd2_entry::begin_pass();
  day_serial = first_serial;
  day_begin = first_day_begin;
  day_end = first_day_end;
  if (!grid) return;
  for (uint32_t r = 0; r < grid->rows; ++r)
    for (uint32_t k = 1; k <= grid->buckets; ++k) grid->row(r)[k] = grid_cell{};
}

bool create_metric_entry(report_data_context& ctx, std::unique_ptr<metric_grid> grid, int64_t object_id,
                         uint32_t metric_id, int32_t filter_id, uint32_t start, uint32_t end, uint32_t bucket_length,
                         uint32_t requested_start, int zone) {
  if (!grid || bucket_length == 0) return false;
  std::unique_ptr<kx8_rpt_gd2_entry> entry;
  if (requested_start != 0 && bucket_length == 86400) {
    auto day = std::make_unique<kx8_rpt_gd2_entry_day>();
    int32_t serial;
    uint32_t begin, next;
    if (tz_select(day->calendar, zone) && local_day(day->calendar, start, serial, begin, next)) {
      day->day_serial = day->first_serial = serial;
      day->day_begin = day->first_day_begin = begin;
      day->day_end = day->first_day_end = next + (start - begin);
      day->window_length = 3600;
      entry = std::move(day);
    }
  }
  if (!entry) {
    entry = std::make_unique<kx8_rpt_gd2_entry>();
    entry->window_length = bucket_length;
  }
  entry->metric_number = metric_id >> 16;
  entry->grid = std::move(grid);
  entry->start = start;
  entry->end = end;
  entry->bucket_length = bucket_length;
  entry->requested_start = requested_start;
  entry->filter_id = filter_id;
  entry->zone = zone;
  entry->window = stats_window(filter_id);
  entry->window.set_receiver(entry.get(), nullptr);
  entry->window.set_buckets(start, std::max<uint32_t>(entry->window_length, 1));
  entry->window.add_metric(metric_id);
  entry->window.set_add_on_demand(false);
  entry->window.set_accept(requested_start ? requested_start : start, end);
  auto& chain = ctx.entries[object_id];
  chain.insert(chain.begin(), std::move(entry));
  return true;
}

metric_grid* request_metric_grid(report_data_context& ctx, uint32_t metric_id, uint32_t id_low, uint32_t id_high,
                                 int32_t filter_id, uint32_t start, uint32_t end, uint32_t bucket_length,
                                 uint32_t requested_start, uint32_t bucket_count, int zone) {
  if (bucket_length == 0 || end <= start) return nullptr;
  const int64_t id = make_id(id_low, id_high);
  if (zone == -1) {
    bucket_count = static_cast<uint32_t>((static_cast<uint64_t>(end - start) + bucket_length - 1) / bucket_length);
  }
  bucket_count = std::max<uint32_t>(bucket_count, 1);
  auto it = ctx.entries.find(id);
  if (it != ctx.entries.end())
    for (const auto& e : it->second)
      if (!e->events && e->metric_number == metric_id >> 16 && e->start == start && e->end == end &&
          e->bucket_length == bucket_length && e->filter_id == filter_id && e->requested_start == requested_start &&
          e->zone == zone)
        return e->grid.get();
  auto grid = std::make_unique<metric_grid>(start, 1, bucket_count);
  metric_grid* made = grid.get();
  if (!create_metric_entry(ctx, std::move(grid), id, metric_id, filter_id, start, end, bucket_length, requested_start,
                           zone))
    return nullptr;
  ctx.widen(start, end);
  return made;
}

MemQ* request_events(report_data_context& ctx, int64_t object_id, uint32_t start, uint32_t end) {
  auto& chain = ctx.entries[object_id];
  for (const auto& e : chain)
    if (e->events && e->start == start && e->end == end) return e->queue.get();
  auto entry = std::make_unique<kx8_rpt_gd2_entry>();
  entry->events = true;
  entry->start = start;
  entry->end = end;
  entry->queue = std::make_unique<MemQ_tk>(8192);
  MemQ* q = entry->queue.get();
  chain.insert(chain.begin(), std::move(entry));
  ctx.events_wanted = true;
  ctx.widen(start, end);
  return q;
}

namespace {

// The receiver of a window shared by several entries.
class window_fanout final : public kx8_stat_parser_recv {
 public:
  std::vector<kx8_rpt_gd2_entry*> to;
  void receive(void* arg, int column, int instance, const stats_aggregate& a) override {
    for (kx8_rpt_gd2_entry* e : to) e->receive(arg, column, instance, a);
  }
};

bool same_window(const kx8_rpt_gd2_entry& a, const kx8_rpt_gd2_entry& b) {
  return a.start == b.start && a.end == b.end && a.window_length == b.window_length &&
         a.requested_start == b.requested_start && a.filter_id == b.filter_id;
}

// Lets the metric entries of each object that would fold the same runs share one window: each
// window costs its range and fold per test, and a table's columns over one range ask for the same.
void share_windows(report_data_context& ctx) {
  for (auto& [id, c] : ctx.entries) {
    std::vector<kx8_rpt_gd2_entry*> leads;  // only windows that have not folded anything yet
    for (const auto& e : c) {
      if (e->events || e->window_grouped) continue;
      e->window_grouped = true;
      auto lead = std::find_if(leads.begin(), leads.end(), [&](kx8_rpt_gd2_entry* l) { return same_window(*l, *e); });
      if (lead == leads.end()) {
        e->feeds_availability = e->metric_number == stats_metric_availability >> 16;
        e->feeds_response = e->metric_number == stats_metric_response >> 16;
        leads.push_back(e.get());
        continue;
      }
      kx8_rpt_gd2_entry* l = *lead;
      l->feeds_availability |= e->metric_number == stats_metric_availability >> 16;
      l->feeds_response |= e->metric_number == stats_metric_response >> 16;
      if (!l->window_fanout) {
        auto f = std::make_unique<window_fanout>();
        f->to.push_back(l);
        l->window.set_receiver(f.get(), nullptr);
        l->window_fanout = std::move(f);
      }
      static_cast<window_fanout*>(l->window_fanout.get())->to.push_back(e.get());
      l->window.add_metric(e->metric_number << 16);
      e->window_lead = l;
    }
  }
}

// What the records of one object feed: its folding windows in its share's fold set (one per group
// of entries sharing a window) and whether it has event entries.
constexpr uint32_t no_fold = 0xFFFFFFFF;
struct object_feed {
  report_data_context::chain* chain = nullptr;
  uint32_t fold = no_fold;  // the object in its share's fold set
  bool events = false;
};
using feed_map = std::unordered_map<int64_t, object_feed>;

// The folding windows of an object's entries, as their stats_window is set up.
std::vector<report_fold_set::window_setup> fold_windows(const report_data_context::chain& c) {
  std::vector<report_fold_set::window_setup> out;
  for (const auto& e : c) {
    if (e->events || e->window_lead) continue;
    report_fold_set::window_setup w;
    w.base = e->start;
    w.length = std::max<uint32_t>(e->window_length, 1);
    w.accept_from = e->requested_start ? e->requested_start : e->start;
    w.accept_to = e->end;
    for (size_t i = 0; i < e->window.column_count(); ++i) w.metrics.push_back(e->window.column_metric(i));
    w.feeds_availability = e->feeds_availability;
    w.feeds_response = e->feeds_response;
    w.receiver = e->window_fanout ? e->window_fanout.get() : static_cast<kx8_stat_parser_recv*>(e.get());
    out.push_back(std::move(w));
  }
  return out;
}

// Which of `count` shares of the read pass an object's records belong to.
uint32_t share_of(int64_t id, uint32_t count) {
  uint64_t x = static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return static_cast<uint32_t>(x % count);
}

// One share of the read pass (share_of): the slot table of the file being read and the record
// callbacks that feed the entries' windows and event lists of the share's objects. The shares run
// on threads of their own, as the entries of different objects have nothing in common. A file with
// a catalogue is read by each share for its own objects (process_file); any other file is inflated
// once and each share gets the records of its objects as the file's lane of the share (apply).
// Each share on cache lines of its own: the walk writes its current record's fields per record,
// which would stall a neighbouring share reading its own fields from the same line.
class alignas(64) kx8_rpt_datadata_cat_multi final : public rptstore::v8rptsrv_filehandler {
 public:
  kx8_rpt_datadata_cat_multi(report_data_context& ctx, const feed_map& feeds, uint32_t now, uint32_t share,
                             uint32_t shares)
      : ctx_(ctx), feeds_(feeds), now_(now), share_(share), shares_(shares) {}

  void* open_file(const std::string& path, uint32_t from, uint32_t to) override {
    auto reader = std::make_unique<rptstore::stats_txlog_reader>();
    if (!reader->open(path)) return nullptr;
    reader->window_from = from;
    reader->window_to = to;
    return reader.release();
  }
  void close_file(void* handle) override { delete static_cast<rptstore::stats_txlog_reader*>(handle); }
  bool process_file(void* handle) override;
  void finish_files() override;
  bool wants(uint8_t type) const {
    return type == 2 || type == 3 || type == 5 || type == 14 || (type == 4 && ctx_.events_wanted);
  }
  void begin_file() {
    slots_.clear();
    current_ = nullptr;
    current_fold_ = no_fold;
  }
  void apply(const std::vector<rptstore::stats_txlog_reader::record_run>& runs);
  report_fold_set& folds() { return folds_; }

 private:
  // What a slot's records feed, looked up once per index record.
  struct slot_target {
    uint32_t fold = no_fold;
    const object_feed* feed = nullptr;
  };
  slot_target slot_of(uint32_t slot) const { return slot < slots_.size() ? slots_[slot] : slot_target{}; }
  bool record(uint8_t type, const uint8_t* r);
  void on_result(const uint8_t* r);
  bool mine(int64_t id) const { return shares_ == 1 || share_of(id, shares_) == share_; }

  report_data_context& ctx_;
  const feed_map& feeds_;
  uint32_t now_;
  uint32_t share_, shares_;
  report_fold_set folds_;  // the windows of this share's objects
  std::vector<slot_target> slots_;
  const object_feed* current_ = nullptr;
  uint32_t current_fold_ = no_fold;
  uint32_t current_time_ = 0;
  uint32_t current_end_ = 0;
  uint32_t applied_ = 0;  // records of this share's lane, for the periodic yield
};

bool kx8_rpt_datadata_cat_multi::process_file(void* handle) {
  if (render_cancel_requested().load()) return false;
  auto* reader = static_cast<rptstore::stats_txlog_reader*>(handle);
  begin_file();
  const uint32_t file_from = get32(reader->header() + 16), file_to = get32(reader->header() + 20);
  auto want = [this](uint8_t type, rptstore::stats_txlog_reader&) { return wants(type); };
  const uint32_t yield_every = ctx_.events_wanted ? 262144 : 524288;
  uint32_t seen = 0;  // counted here and added once: a shared counter per record stalls the shares
  auto handle_record = [&](uint8_t type, const uint8_t* r, rptstore::stats_txlog_reader&) {
    if (++seen % yield_every == 0) sched_yield();
    return record(type, r);
  };
  // Blocks of other shares' objects, or of objects without an entry over the file's time, are
  // skipped unread.
  auto skip = [&](uint32_t low, uint32_t high, rptstore::stats_txlog_reader&) {
    const int64_t id = make_id(low, high);
    if (!mine(id)) return true;
    auto it = ctx_.entries.find(id);
    if (it == ctx_.entries.end()) return true;
    if (file_to < file_from || file_to == 0) return false;
    for (const auto& e : it->second)
      if (e->start <= file_to && e->end >= file_from) return false;
    return true;
  };
  bool more = false;
  rptstore::note_damaged_read(*reader, reader->read_all(want, handle_record, skip, more, nullptr));
  render_rows_seen().fetch_add(seen);
  return true;  // a damaged file ends its own parse, not the pass
}

// The record lengths of the fixed-length types by code, looked up per record of a lane.
const std::array<uint8_t, 256>& record_lengths() {
  static const std::array<uint8_t, 256> lengths = [] {
    std::array<uint8_t, 256> l{};
    for (int t = 0; t < 256; ++t)
      l[t] = static_cast<uint8_t>(rptstore::stats_txlog_reader::fixed_length(static_cast<uint8_t>(t)));
    return l;
  }();
  return lengths;
}

void kx8_rpt_datadata_cat_multi::apply(const std::vector<rptstore::stats_txlog_reader::record_run>& runs) {
  const uint32_t yield_every = ctx_.events_wanted ? 262144 : 524288;
  const std::array<uint8_t, 256>& lengths = record_lengths();
  for (const auto& run : runs)
    for (size_t at = 0; at < run.bytes;) {
      const uint8_t* r = run.data + at;
      if ((++applied_ & (yield_every - 1)) == 0) sched_yield();  // a power of two
      // Nearly every record of a lane is a sample: its branch gives the next record's place
      // without waiting for the length table's load.
      if (r[0] == 2) {
        on_result(r);
        at += 16;
        continue;
      }
      record(r[0], r);
      at += lengths[r[0]];
    }
}

void kx8_rpt_datadata_cat_multi::on_result(const uint8_t* r) {
  const uint16_t slot = static_cast<uint16_t>(r[2] | r[3] << 8);
  const uint32_t t = get32(r + 4), response = get32(r + 8), last = get32(r + 12);
  const uint32_t duration = last & 0xFFFFFF;
  const bool passed = (last >> 24 & 1) != 0;
  const slot_target target = slot_of(slot);
  current_ = target.feed;
  current_fold_ = target.fold;
  current_time_ = t;
  current_end_ = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(t) + duration, 0xFFFFFFFF));
  if (!current_) return;
  if (ctx_.events_wanted && current_->events)
    for (const auto& e : *current_->chain) {
      if (!e->events || !e->pending_flag) continue;
      const uint32_t start = get32(e->pending + 12);
      const uint32_t end = static_cast<uint64_t>(t) <= static_cast<uint64_t>(e->pending_end) + 5 ? t : e->pending_end;
      uint8_t event[report_event_size];
      std::memcpy(event, &start, 4);
      std::memcpy(event + 4, &end, 4);
      std::memcpy(event + 8, e->pending, 16);
      e->queue->append(event, sizeof event);
      e->pending_flag = false;
    }
  if (current_fold_ != no_fold) folds_.test(current_fold_, t, static_cast<uint64_t>(t) + duration, passed, response);
}

bool kx8_rpt_datadata_cat_multi::record(uint8_t type, const uint8_t* r) {
  switch (type) {
    case 5: {
      const uint16_t slot = static_cast<uint16_t>(r[2] | r[3] << 8);
      if (slot == 65535) break;
      if (slot >= slots_.size()) slots_.resize((slot / 1024 + 1) * 1024);
      const int64_t id = static_cast<int64_t>(get64(r + 8));
      auto it = mine(id) ? feeds_.find(id) : feeds_.end();
      slots_[slot] = it == feeds_.end() ? slot_target{} : slot_target{it->second.fold, &it->second};
      break;
    }
    case 2: on_result(r); break;
    case 3:
      if (current_fold_ != no_fold) folds_.sample(current_fold_, get32(r + 4), getf64(r + 8));
      break;
    case 14: {
      const uint16_t slot = static_cast<uint16_t>(r[2] | r[3] << 8);
      const uint32_t t0 = get32(r + 4), t1 = get32(r + 8);
      const uint32_t fold = slot_of(slot).fold;
      if (fold != no_fold) folds_.sample(fold, get32(r + 12), t1 > t0 ? getf64(r + 16) / (t1 - t0) : 0.0);
      break;
    }
    case 4:
      if (!current_ || !current_->events) break;
      for (const auto& e : *current_->chain) {
        if (!e->events || current_time_ < e->start || current_time_ >= e->end) continue;
        std::memcpy(e->pending, r, 16);
        std::memcpy(e->pending + 12, &current_time_, 4);
        e->pending_end = current_end_;
        e->pending_flag = true;
      }
      break;
    default: break;
  }
  return true;
}

void kx8_rpt_datadata_cat_multi::finish_files() { folds_.finish(now_); }

// The read pass over the store's files in order, driving every share over each file.
class kx8_rpt_read_pass final : public rptstore::v8rptsrv_filehandler {
 public:
  kx8_rpt_read_pass(report_data_context& ctx, uint32_t now, uint32_t shares, uint32_t cores)
      : ctx_(ctx), team_(cores) {
    for (uint32_t i = 0; i < shares; ++i)
      shares_.push_back(std::make_unique<kx8_rpt_datadata_cat_multi>(ctx, feeds_, now, i, shares));
    // Each object's windows go to the fold set of its share; a value of a metric no window has a
    // column for is dropped where its block is decoded.
    feeds_.reserve(ctx.entries.size());
    values_taken_.assign(65536, false);
    for (auto& [id, c] : ctx.entries) {
      object_feed& f = feeds_[id];
      f.chain = &c;
      f.events = std::any_of(c.begin(), c.end(), [](const auto& e) { return e->events; });
      const auto windows = fold_windows(c);
      for (const auto& w : windows)
        for (uint32_t m : w.metrics) values_taken_[m >> 16] = true;
      f.fold = shares_[share_of(id, shares)]->folds().add_object(windows);
    }
  }

  void* open_file(const std::string& path, uint32_t from, uint32_t to) override {
    auto f = std::make_unique<open_store_file>();
    if (!f->reader.open(path)) return nullptr;
    f->path = path;
    f->from = from;
    f->to = to;
    return f.release();
  }
  void close_file(void* handle) override { delete static_cast<open_store_file*>(handle); }
  bool process_file(void* handle) override {
    if (render_cancel_requested().load()) return false;
    auto* f = static_cast<open_store_file*>(handle);
    std::vector<char> ok(shares_.size(), 1);
    if (f->reader.has_catalogue()) {
      team_.run(shares_.size(), [&](size_t i) {
        void* own = shares_[i]->open_file(f->path, f->from, f->to);
        if (!own) return;
        ok[i] = shares_[i]->process_file(own);
        shares_[i]->close_file(own);
      });
      return std::all_of(ok.begin(), ok.end(), [](char v) { return v != 0; });
    }
    for (auto& s : shares_) s->begin_file();
    auto want = [this](uint8_t type, rptstore::stats_txlog_reader&) { return shares_[0]->wants(type); };
    rptstore::stats_txlog_reader::lane_plan plan;
    plan.lanes = shares_.size();
    // Objects without an entry have no share: their records are dropped unread.
    plan.lane_of = [this](int64_t id) {
      return ctx_.entries.count(id) ? share_of(id, static_cast<uint32_t>(shares_.size()))
                                    : rptstore::stats_txlog_reader::no_lane;
    };
    plan.apply = [this](size_t lane, const std::vector<rptstore::stats_txlog_reader::record_run>& runs) {
      shares_[lane]->apply(runs);
    };
    plan.counted = [](uint64_t records) { render_rows_seen().fetch_add(static_cast<uint32_t>(records)); };
    plan.values_taken = values_taken_;
    bool more = false;
    rptstore::note_damaged_read(f->reader, f->reader.read_all_lanes(want, plan, team_, more, 0, &buffers_));
    return true;  // a damaged file ends its own parse, not the pass
  }
  void finish_files() override {
    team_.run(shares_.size(), [&](size_t i) { shares_[i]->finish_files(); });
  }

 private:
  struct open_store_file {
    rptstore::stats_txlog_reader reader;
    std::string path;
    uint32_t from = 0, to = 0;
  };
  report_data_context& ctx_;
  feed_map feeds_;  // read by every share, each for its own objects
  std::vector<bool> values_taken_;  // by metric number: whether some window has its column
  // Kept for the whole pass: a month is a few hundred windows, each run by the inflate and the shares.
  parallel_team team_;
  rptstore::packed_read_buffers buffers_;
  std::vector<std::unique_ptr<kx8_rpt_datadata_cat_multi>> shares_;
};

}  // namespace

bool read_report_statistics(report_data_context& ctx, uint32_t now) {
  if (ctx.earliest >= ctx.latest) return true;
  // A share of at least a few dozen objects is worth a thread; the cores this process may run on
  // bound them (more threads than those only wait for each other at every window's join).
  const uint32_t cores = std::max(1u, platform::cpu_count());
  const uint32_t shares = static_cast<uint32_t>(std::clamp<size_t>(ctx.entries.size() / 32, 1, cores));
  share_windows(ctx);
  for (auto& [id, c] : ctx.entries)
    for (const auto& e : c) e->begin_pass();
  kx8_rpt_read_pass pass(ctx, now, shares, cores);
  return rptstore::enumerate_store_files(ctx.earliest, ctx.latest, &pass);
}
