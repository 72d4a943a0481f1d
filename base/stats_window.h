// The bucketed statistics window (`stats_window`): folds test results, one run at a time, into
// time buckets of one length and keeps per bucket and column the duration-weighted mean of the
// values and the seconds they cover.
//
// A run is offered with set_range(t, t_end); its samples (one per column) are then set. The run's
// values are held until the next run is offered: they cover [t, t_end), cut at the next run's
// start, except that a gap of at most 5 seconds between the held end and the next start is closed
// by holding the value up to it. A run that is not after the held run's start, or lies outside the
// accepted range, is refused (`outside`) and its samples are dropped. Buckets that end at or before
// the held run's start can no longer change; they go to the receiver as they close, each column
// that has coverage as one aggregate (instance 0). A column is matched by its metric number (the
// upper 16 bits of a metric id); a fresh window has the availability and response-time columns.
//
// A plain value: copyable (the receiver pointer is copied, not owned); one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct stats_aggregate {
  double value = 0.0;
  uint32_t count = 0;   // seconds covered
  uint32_t start = 0;   // the bucket's start (UTC)
  uint32_t metric = 0;  // id of the statistic that filled it
  uint32_t chain = 0;   // instance chain word; 0: the bucket holds one value
};

class kx8_stat_parser_recv {
 public:
  virtual ~kx8_stat_parser_recv() = default;
  virtual void receive(void* arg, int column, int instance, const stats_aggregate& aggregate) = 0;
};

inline constexpr uint32_t stats_metric_availability = 0x00010001;
inline constexpr uint32_t stats_metric_response = 0x00020B03;

class stats_window {
 public:
  static constexpr uint32_t gap_tolerance = 5;

  explicit stats_window(int32_t filter_id = 0);

  int32_t filter_id() const { return filter_id_; }
  void set_receiver(kx8_stat_parser_recv* receiver, void* arg) {
    receiver_ = receiver;
    arg_ = arg;
  }
  // The bucket grid: buckets start at base + k × length (length 0 counts as 1). Clears every bucket.
  void set_buckets(uint32_t base, uint32_t length);
  // Runs starting outside [from, to] are refused.
  void set_accept(uint32_t from, uint32_t to) {
    accept_from_ = from;
    accept_to_ = to;
  }
  // With add-on-demand, a sample of an unknown metric number appends a column.
  void set_add_on_demand(bool on) { add_on_demand_ = on; }

  // The column of that metric number, appended when missing.
  int add_metric(uint32_t metric_id);
  // The column of that metric number, or -1.
  int find_column(uint32_t metric_id) const;
  size_t column_count() const { return columns_.size(); }
  uint32_t column_metric(size_t col) const { return columns_[col].metric; }

  // Offers a run's window; false when refused (then outside() is true until the next offer).
  bool set_range(uint32_t t, uint64_t t_end);
  bool outside() const { return outside_; }
  // Ends the held run at `t` when it would last beyond it (a sample without a value).
  void cut_held(uint32_t t);
  // The current run's sample of the column of that metric number; false when refused, there is no
  // such column (and no add-on-demand) or no run is held.
  bool set_sample(uint32_t metric_id, double value);
  // set_sample into column `col`, which the caller knows holds that metric number (a window's first
  // two columns are always availability and response time): no search per sample.
  bool set_sample_in(size_t col, uint32_t metric_id, double value) {
    if (!held_ || outside_ || col >= columns_.size()) return false;
    column& c = columns_[col];
    c.held = true;
    c.sample_metric = metric_id;
    c.sample = value;
    return true;
  }

  // Hands out every bucket that ends at or before `t` and can no longer change.
  void advance_to(uint32_t t);
  // Hands out every bucket still kept (without closing them), column by column in bucket order.
  void hand_out_kept() const;

 private:
  struct cell {
    double value = 0.0;
    uint64_t count = 0;
    uint32_t metric = 0;
  };
  struct column {
    uint32_t metric = 0;
    bool held = false;  // the current run set a sample
    uint32_t sample_metric = 0;
    double sample = 0.0;
  };
  // The bucket a run folds into, remembered: most runs fold into the bucket of the run before. A
  // copy of the window forgets it (it points into the copied map).
  struct bucket_memo {
    uint64_t index = 0;
    std::vector<cell>* cells = nullptr;
    bucket_memo() = default;
    bucket_memo(const bucket_memo&) {}
    bucket_memo& operator=(const bucket_memo&) {
      cells = nullptr;
      return *this;
    }
  };
  uint64_t bucket_start(uint64_t index) const { return base_ + index * length_; }
  std::vector<cell>& bucket_cells(uint64_t index) {
    if (!memo_.cells || memo_.index != index) {
      memo_.cells = &buckets_[index];
      memo_.index = index;
    }
    if (memo_.cells->size() < columns_.size()) memo_.cells->resize(columns_.size());
    return *memo_.cells;
  }
  void fold(uint64_t from, uint64_t to);
  void close_through(uint64_t t);
  void send(uint64_t index, size_t col, const cell& c) const;

  int32_t filter_id_;
  kx8_stat_parser_recv* receiver_ = nullptr;
  void* arg_ = nullptr;
  uint32_t base_ = 0;
  uint32_t length_ = 1;
  uint32_t accept_from_ = 0;
  uint32_t accept_to_ = 0xFFFFFFFF;
  bool add_on_demand_ = true;
  bool outside_ = false;
  bool held_ = false;
  uint32_t held_start_ = 0;
  uint64_t held_end_ = 0;
  std::vector<column> columns_;
  std::map<uint64_t, std::vector<cell>> buckets_;  // bucket index -> one cell per column
  bucket_memo memo_;
  uint64_t last_index_ = 0;  // the bucket of the last fold
};
