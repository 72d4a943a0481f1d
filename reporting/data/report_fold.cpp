#include "reporting/data/report_fold.h"

#include <algorithm>

uint32_t report_fold_set::add_object(const std::vector<window_setup>& setups) {
  object o;
  o.first_group = static_cast<uint32_t>(groups_.size());
  std::vector<bool> placed(setups.size(), false);
  for (size_t first = 0; first < setups.size(); ++first) {
    if (placed[first]) continue;
    run_group g;
    g.accept_from = setups[first].accept_from;
    g.accept_to = setups[first].accept_to;
    g.first_window = static_cast<uint32_t>(windows_.size());
    for (size_t k = first; k < setups.size(); ++k) {
      const window_setup& s = setups[k];
      if (placed[k] || s.accept_from != g.accept_from || s.accept_to != g.accept_to) continue;
      placed[k] = true;
      window w;
      w.base = s.base;
      w.length = s.length ? s.length : 1;
      w.feeds_availability = s.feeds_availability;
      w.feeds_response = s.feeds_response;
      w.receiver = s.receiver;
      w.first_column = static_cast<uint32_t>(columns_.size());
      for (uint32_t m : s.metrics) {
        bool known = false;
        for (size_t i = w.first_column; i < columns_.size(); ++i) known = known || (columns_[i].metric >> 16) == (m >> 16);
        if (known) continue;
        column c;
        c.metric = m;
        columns_.push_back(c);
      }
      w.columns = static_cast<uint32_t>(columns_.size()) - w.first_column;
      windows_.push_back(w);
      ++g.windows;
    }
    groups_.push_back(g);
    ++o.groups;
  }
  objects_.push_back(o);
  return static_cast<uint32_t>(objects_.size() - 1);
}

void report_fold_set::hand_out(window& w) {
  w.has_kept = false;
  if (!w.receiver) return;
  for (uint32_t i = 0; i < w.columns; ++i) {
    const column& c = columns_[w.first_column + i];
    if (c.count == 0) continue;
    stats_aggregate a;
    a.value = c.value;
    a.count = static_cast<uint32_t>(std::min<uint64_t>(c.count, 0xFFFFFFFF));
    a.start = static_cast<uint32_t>(w.base + w.kept * w.length);
    a.metric = c.cell_metric;
    w.receiver->receive(nullptr, static_cast<int>(i), 0, a);
  }
}

void report_fold_set::close_through(window& w, uint64_t t) {
  if (w.has_kept && w.kept_end <= t) hand_out(w);
}

// Inline in the per-test walk: the usual run lies inside the kept bucket, one piece.
inline void report_fold_set::fold(window& w, uint64_t from, uint64_t to) {
  from = std::max(from, w.base);
  if (from >= to) return;
  if (!w.has_kept || from < w.kept_end - w.length || to > w.kept_end) return fold_pieces(w, from, to);
  column* const cols = columns_.data() + w.first_column;
  w.last_index = w.kept;
  const uint64_t d = to - from;
  for (uint32_t i = 0; i < w.columns; ++i) {
    column& c = cols[i];
    if (!c.held) continue;
    c.value = (static_cast<double>(c.count) * c.value + static_cast<double>(d) * c.sample) /
              static_cast<double>(c.count + d);
    c.count += d;
    c.cell_metric = c.sample_metric;
  }
}

void report_fold_set::fold_pieces(window& w, uint64_t from, uint64_t to) {
  column* const cols = columns_.data() + w.first_column;
  while (from < to) {
    // Most runs start in the bucket of the run before, or in the next: no division for them.
    uint64_t index = w.last_index;
    const uint64_t off = from - w.base - w.last_index * w.length;
    if (from < w.base + w.last_index * w.length || off >= 2 * w.length) index = (from - w.base) / w.length;
    else if (off >= w.length) ++index;
    w.last_index = index;
    const uint64_t piece_end = std::min(to, w.base + (index + 1) * w.length);
    const uint64_t d = piece_end - from;
    bool opened = w.has_kept && w.kept == index;
    for (uint32_t i = 0; i < w.columns; ++i) {
      column& c = cols[i];
      if (!c.held) continue;
      if (!opened) {
        // An earlier bucket is final once a later one is folded: its run ended before this piece.
        if (w.has_kept) hand_out(w);
        for (uint32_t k = 0; k < w.columns; ++k) {
          cols[k].value = 0.0;
          cols[k].count = 0;
          cols[k].cell_metric = 0;
        }
        w.kept = index;
        w.kept_end = w.base + (index + 1) * w.length;
        w.has_kept = opened = true;
      }
      c.value = (static_cast<double>(c.count) * c.value + static_cast<double>(d) * c.sample) /
                static_cast<double>(c.count + d);
      c.count += d;
      c.cell_metric = c.sample_metric;
    }
    from = piece_end;
  }
}

bool report_fold_set::offer(run_group& g, uint32_t t, uint64_t t_end, const test_samples* samples) {
  run_state& r = g.run;
  if (t < g.accept_from || t > g.accept_to || (r.held && t <= r.held_start)) {
    r.outside = true;
    return false;
  }
  const uint64_t held_end = std::max<uint64_t>(t_end, t);
  uint64_t stop = 0;
  if (r.held) {
    stop = std::min<uint64_t>(r.held_end, t);
    if (t > r.held_end && t - r.held_end <= stats_window::gap_tolerance) stop = t;
  }
  for (uint32_t k = g.first_window; k < g.first_window + g.windows; ++k) {
    window& w = windows_[k];
    if (r.held) fold(w, r.held_start, stop);
    close_through(w, t);
    column* const cols = columns_.data() + w.first_column;
    for (uint32_t i = 0; i < w.columns; ++i) cols[i].held = false;
    if (!samples) continue;
    // A run past the kept bucket's end hands the bucket out when it is folded, at the object's next
    // test: the receiver, untouched since the window's last bucket, is asked into the cache meanwhile.
    if (w.has_kept && held_end > w.kept_end) __builtin_prefetch(w.receiver);
    // A window's first two columns are availability and response time.
    if (w.feeds_availability) {
      cols[0].held = true;
      cols[0].sample_metric = stats_metric_availability;
      cols[0].sample = samples->passed ? 1.0 : 0.0;
    }
    if (w.feeds_response && samples->response != 0xFFFFFFFF) {
      cols[1].held = true;
      cols[1].sample_metric = stats_metric_response;
      cols[1].sample = samples->response;
    }
  }
  r.held = true;
  r.held_start = t;
  r.held_end = held_end;
  r.outside = false;
  return true;
}

void report_fold_set::test(uint32_t object_index, uint32_t t, uint64_t t_end, bool passed, uint32_t response) {
  const object& o = objects_[object_index];
  const test_samples samples{passed, response};
  for (uint32_t gi = o.first_group; gi < o.first_group + o.groups; ++gi) offer(groups_[gi], t, t_end, &samples);
}

void report_fold_set::sample(uint32_t object_index, uint32_t metric_id, double value) {
  const object& o = objects_[object_index];
  for (uint32_t gi = o.first_group; gi < o.first_group + o.groups; ++gi) {
    const run_group& g = groups_[gi];
    if (!g.run.held || g.run.outside) continue;
    for (uint32_t k = g.first_window; k < g.first_window + g.windows; ++k) {
      const window& w = windows_[k];
      for (uint32_t i = 0; i < w.columns; ++i) {
        column& c = columns_[w.first_column + i];
        if ((c.metric >> 16) != (metric_id >> 16)) continue;
        c.held = true;
        c.sample_metric = metric_id;
        c.sample = value;
        break;
      }
    }
  }
}

void report_fold_set::finish(uint32_t now) {
  for (run_group& g : groups_) {
    const uint32_t t = std::min(now, g.accept_to);
    // Buckets that end by the held run's start (or by t) are final.
    const uint64_t final_by = g.run.held ? std::min(t, g.run.held_start) : t;
    for (uint32_t k = g.first_window; k < g.first_window + g.windows; ++k) close_through(windows_[k], final_by);
    // The held run up to t, then whatever is kept.
    offer(g, t, t, nullptr);
    for (uint32_t k = g.first_window; k < g.first_window + g.windows; ++k)
      if (windows_[k].has_kept) hand_out(windows_[k]);
  }
}
