/*
 * Turns timed samples into time-weighted means per bucket and metric column. A run opened by
 * set_range is held while set_sample gives it values, and is folded into the buckets only when the
 * next accepted set_range shows where it really ends. Buckets that end by the new start then go to
 * the receiver and are erased. set_buckets must therefore come before the runs it is to divide.
 */
#include "base/stats_window.h"

#include <algorithm>

stats_window::stats_window(int32_t filter_id) : filter_id_(filter_id) {
  add_metric(stats_metric_availability);
  add_metric(stats_metric_response);
}

void stats_window::set_buckets(uint32_t base, uint32_t length) {
  // Buckets not yet sent are dropped; a zero length becomes 1 because fold divides by it.
  base_ = base;
  length_ = length ? length : 1;
  buckets_.clear();
  memo_.cells = nullptr;
  last_index_ = 0;
}

// Only the upper 16 bits count: 0x00020001 and 0x00020005 share a column.
int stats_window::find_column(uint32_t metric_id) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if ((columns_[i].metric >> 16) == (metric_id >> 16)) return static_cast<int>(i);
  return -1;
}

int stats_window::add_metric(uint32_t metric_id) {
  const int found = find_column(metric_id);
  if (found >= 0) return found;
  columns_.push_back(column{metric_id});
  // Existing buckets grow too, since fold indexes their cells by column number.
  for (auto& b : buckets_) b.second.resize(columns_.size());
  return static_cast<int>(columns_.size() - 1);
}

bool stats_window::set_range(uint32_t t, uint64_t t_end) {
  // A refused start leaves the held run intact, but set_sample fails until a range is accepted.
  if (t < accept_from_ || t > accept_to_ || (held_ && t <= held_start_)) {
    outside_ = true;
    return false;
  }
  if (held_) {
    // With 100 to 160 held, a start at 130 cuts the run to 130; one at 170 stretches it to 170 if
    // the tolerance is at least 10, else it ends at 160.
    uint64_t stop = std::min<uint64_t>(held_end_, t);
    if (t > held_end_ && t - held_end_ <= gap_tolerance) stop = t;
    fold(held_start_, stop);
  }
  close_through(t);
  held_ = true;
  held_start_ = t;
  held_end_ = std::max<uint64_t>(t_end, t);
  for (column& c : columns_) c.held = false;
  outside_ = false;
  return true;
}

void stats_window::cut_held(uint32_t t) {
  if (held_ && held_end_ >= t) held_end_ = std::max<uint64_t>(t, held_start_);
}

bool stats_window::set_sample(uint32_t metric_id, double value) {
  if (!held_ || outside_) return false;
  int col = find_column(metric_id);
  if (col < 0) {
    if (!add_on_demand_) return false;
    col = add_metric(metric_id);
  }
  column& c = columns_[static_cast<size_t>(col)];
  c.held = true;
  c.sample_metric = metric_id;
  c.sample = value;
  return true;
}

void stats_window::fold(uint64_t from, uint64_t to) {
  from = std::max<uint64_t>(from, base_);
  while (from < to) {
    // Most runs start in the bucket of the run before, or in the next: no division for them.
    uint64_t index = last_index_;
    const uint64_t off = from - base_ - last_index_ * length_;
    // The first test also catches an offset that wrapped below zero.
    if (from < bucket_start(last_index_) || off >= 2ull * length_) index = (from - base_) / length_;
    else if (off >= length_) ++index;
    last_index_ = index;
    const uint64_t piece_end = std::min(to, bucket_start(index + 1));
    const uint64_t d = piece_end - from;
    std::vector<cell>* cells = nullptr;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const column& col = columns_[i];
      if (!col.held) continue;
      if (!cells) cells = &bucket_cells(index);
      cell& c = (*cells)[i];
      // 30 s at 10 followed by 10 s at 20 gives (300 + 200) / 40 = 12.5.
      c.value = (static_cast<double>(c.count) * c.value + static_cast<double>(d) * col.sample) /
                static_cast<double>(c.count + d);
      c.count += d;
      c.metric = col.sample_metric;
    }
    from = piece_end;
  }
}

void stats_window::send(uint64_t index, size_t col, const cell& c) const {
  if (!receiver_ || c.count == 0) return;
  stats_aggregate a;
  a.value = c.value;
  a.count = static_cast<uint32_t>(std::min<uint64_t>(c.count, 0xFFFFFFFF));
  a.start = static_cast<uint32_t>(bucket_start(index));
  a.metric = c.metric;
  receiver_->receive(arg_, static_cast<int>(col), 0, a);
}

void stats_window::close_through(uint64_t t) {
  while (!buckets_.empty()) {
    auto it = buckets_.begin();
    if (bucket_start(it->first + 1) > t) break;
    const std::vector<cell> cells = std::move(it->second);
    const uint64_t index = it->first;
    // The memo must not outlive the erased bucket it points into.
    if (memo_.cells == &it->second) memo_.cells = nullptr;
    buckets_.erase(it);
    for (size_t i = 0; i < cells.size(); ++i) send(index, i, cells[i]);
  }
}

void stats_window::advance_to(uint32_t t) {
  // The held run is not folded yet, so buckets from its start onwards must stay.
  close_through(held_ ? std::min(t, held_start_) : t);
}

// Removes nothing, so these buckets are sent again when they close; the held run is not included.
void stats_window::hand_out_kept() const {
  for (size_t i = 0; i < columns_.size(); ++i)
    for (const auto& b : buckets_)
      if (i < b.second.size()) send(b.first, i, b.second[i]);
}
