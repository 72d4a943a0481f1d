#include "reporting/data/report_fold.h"

#include <algorithm>
#include <new>

report_fold_set::~report_fold_set() {
  for (std::byte* chunk : chunks_) ::operator delete(chunk, std::align_val_t{64});
}

uint32_t report_fold_set::add_object(const std::vector<window_setup>& setups) {
  object_slot o;
  o.staged = static_cast<uint32_t>(staged_.size());
  staged_object& st = staged_.emplace_back();
  std::vector<bool> placed(setups.size(), false);
  for (size_t first = 0; first < setups.size(); ++first) {
    if (placed[first]) continue;
    run_group g;
    g.accept_from = setups[first].accept_from;
    g.accept_to = setups[first].accept_to;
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
      const auto first_column = static_cast<uint32_t>(st.columns.size());
      for (uint32_t m : s.metrics) {
        bool known = false;
        for (size_t i = first_column; i < st.columns.size(); ++i)
          known = known || (st.columns[i].metric >> 16) == (m >> 16);
        if (known) continue;
        column c;
        c.metric = m;
        st.columns.push_back(c);
      }
      w.columns = static_cast<uint32_t>(st.columns.size()) - first_column;
      st.windows.emplace_back(w, first_column);
      ++g.windows;
    }
    st.groups.push_back(g);
    ++o.groups;
  }
  o.compact = fits_compact(st);
  const size_t bytes = o.compact ? sizeof(compact_head) + st.windows.size() * (sizeof(compact_window) +
                                                                               sizeof(compact_cold))
                                 : st.groups.size() * sizeof(run_group) + st.windows.size() * sizeof(window) +
                                       st.columns.size() * sizeof(column);
  o.bytes = static_cast<uint32_t>((bytes + 63) / 64 * 64);
  unplaced_bytes_ += o.bytes;
  objects_.push_back(o);
  return static_cast<uint32_t>(objects_.size() - 1);
}

void report_fold_set::place(object_slot& o) {
  if (chunk_left_ < o.bytes) {
    // One chunk for every object not placed yet (all of them, at the first test).
    chunks_.reserve(chunks_.size() + 1);
    chunks_.push_back(static_cast<std::byte*>(::operator new(unplaced_bytes_, std::align_val_t{64})));
    chunk_at_ = chunks_.back();
    chunk_left_ = unplaced_bytes_;
  }
  staged_object& st = staged_[o.staged];
  o.at = chunk_at_;
  chunk_at_ += o.bytes;
  chunk_left_ -= o.bytes;
  unplaced_bytes_ -= o.bytes;
  placed_.push_back(static_cast<uint32_t>(&o - objects_.data()));
  if (o.compact) {
    place_compact(o, st);
    st = staged_object{};
    return;
  }
  auto* groups = reinterpret_cast<run_group*>(o.at);
  auto* windows = reinterpret_cast<window*>(groups + st.groups.size());
  auto* columns = reinterpret_cast<column*>(windows + st.windows.size());
  for (size_t i = 0; i < st.columns.size(); ++i) new (columns + i) column(st.columns[i]);
  for (size_t i = 0; i < st.windows.size(); ++i) {
    window* w = new (windows + i) window(st.windows[i].first);
    w->cols = columns + st.windows[i].second;
  }
  for (size_t i = 0, next = 0; i < st.groups.size(); ++i) {
    run_group* g = new (groups + i) run_group(st.groups[i]);
    g->first = windows + next;
    next += g->windows;
  }
  st = staged_object{};
}

// The sample over d more seconds of the cell, as stats_window folds it. Counts and pieces are
// seconds of one bucket (below 2^32): converted as signed numbers they give the same doubles, in
// one instruction instead of the unsigned conversion's branches.
inline void report_fold_set::merge(column& c, uint64_t d) {
  const auto count = static_cast<int64_t>(c.count), seconds = static_cast<int64_t>(d);
  c.value = (static_cast<double>(count) * c.value + static_cast<double>(seconds) * c.sample) /
            static_cast<double>(count + seconds);
  c.count += d;
  c.cell_metric = c.sample_metric;
}

void report_fold_set::hand_out(window& w) {
  w.has_kept = false;
  if (!w.receiver) return;
  for (uint32_t i = 0; i < w.columns; ++i) {
    const column& c = w.cols[i];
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

// Inline in the per-test walk: the usual run lies inside the kept bucket, one piece. Columns: the
// window's column count when known here (0: w.columns).
template <uint32_t Columns>
inline void report_fold_set::fold(window& w, uint64_t from, uint64_t to) {
  from = std::max(from, w.base);
  if (from >= to) return;
  if (!w.has_kept || from < w.kept_end - w.length || to > w.kept_end) return fold_pieces(w, from, to);
  column* const cols = w.cols;
  w.last_index = w.kept;
  const uint64_t d = to - from;
  for (uint32_t i = 0; i < (Columns ? Columns : w.columns); ++i) {
    column& c = cols[i];
    if (!c.held) continue;
    merge(c, d);
  }
}

void report_fold_set::fold_pieces(window& w, uint64_t from, uint64_t to) {
  column* const cols = w.cols;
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
      merge(c, d);
    }
    from = piece_end;
  }
}

// A run past the kept bucket's end hands the bucket out when it is folded, at the object's next
// test: the receiver, untouched since the window's last bucket, is asked into the cache meanwhile
// (its first two lines: the report's entries keep there what a bucket handed in reads).
inline void report_fold_set::ask_receiver(const window& w, uint64_t held_end) {
  if (!w.has_kept || held_end <= w.kept_end) return;
  __builtin_prefetch(w.receiver);
  __builtin_prefetch(reinterpret_cast<const char*>(w.receiver) + 64);
}

template <uint32_t Columns>
inline void report_fold_set::offer_window(window& w, const run_state& r, uint64_t stop, uint32_t t, uint64_t held_end,
                                          const test_samples* samples) {
  if (r.held) fold<Columns>(w, r.held_start, stop);
  close_through(w, t);
  column* const cols = w.cols;
  if constexpr (Columns == 2) {
    // The two columns' samples set without a branch: a column not held has its sample unread.
    cols[0].held = samples && w.feeds_availability;
    cols[1].held = samples && w.feeds_response && samples->response != 0xFFFFFFFF;
    if (!samples) return;
    ask_receiver(w, held_end);
    cols[0].sample_metric = stats_metric_availability;
    cols[0].sample = samples->passed ? 1.0 : 0.0;
    cols[1].sample_metric = stats_metric_response;
    cols[1].sample = samples->response;
    return;
  }
  for (uint32_t i = 0; i < (Columns ? Columns : w.columns); ++i) cols[i].held = false;
  if (!samples) return;
  ask_receiver(w, held_end);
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
  for (window* w = g.first; w < g.first + g.windows; ++w) {
    // Most windows have just the availability and response-time columns: their loops unrolled.
    if (w->columns == 2) offer_window<2>(*w, r, stop, t, held_end, samples);
    else offer_window<0>(*w, r, stop, t, held_end, samples);
  }
  r.held = true;
  r.held_start = t;
  r.held_end = held_end;
  r.outside = false;
  return true;
}

// The compact form.

bool report_fold_set::fits_compact(const staged_object& st) {
  if (st.groups.size() != 1 || st.windows.size() > compact_max_windows) return false;
  for (const auto& [w, first_column] : st.windows)
    if (w.columns != 2 || st.columns[first_column].metric >> 16 != stats_metric_availability >> 16 ||
        st.columns[first_column + 1].metric >> 16 != stats_metric_response >> 16)
      return false;
  return true;
}

void report_fold_set::place_compact(object_slot& o, const staged_object& st) {
  auto* h = new (o.at) compact_head;
  h->accept_from = st.groups[0].accept_from;
  h->accept_to = st.groups[0].accept_to;
  h->windows = static_cast<uint8_t>(st.windows.size()) & 15;
  compact_window* const windows = windows_of(*h);
  compact_cold* const colds = colds_of(*h);
  for (size_t i = 0; i < st.windows.size(); ++i) {
    const window& s = st.windows[i].first;
    new (windows + i) compact_window;
    compact_cold* c = new (colds + i) compact_cold;
    c->receiver = s.receiver;
    c->base = static_cast<uint32_t>(s.base);
    c->length = static_cast<uint32_t>(s.length);
    h->feeds_availability |= static_cast<uint8_t>((s.feeds_availability ? 1 : 0) << 2 * i);
    h->feeds_response |= static_cast<uint8_t>((s.feeds_response ? 2 : 0) << 2 * i);
  }
}

void report_fold_set::hand_out_compact(compact_window& w, kx8_stat_parser_recv* receiver) {
  w.kept_end = 0;
  if (!receiver) return;
  for (int i = 0; i < 2; ++i) {
    if (w.count[i] == 0) continue;
    stats_aggregate a;
    a.value = w.value[i];
    a.count = static_cast<uint32_t>(w.count[i]);
    a.start = w.kept_start;
    a.metric = w.metric[i];
    receiver->receive(nullptr, i, 0, a);
  }
}

// Pieces end by the next test's start or the pass's end (below 2^32): bucket starts fit 32 bits.
void report_fold_set::fold_pieces_compact(const compact_head& h, compact_window& w, const compact_cold& cold,
                                          uint32_t held, uint64_t from, uint64_t to) {
  from = std::max<uint64_t>(from, cold.base);
  while (from < to) {
    // Most runs start in the kept bucket or in the next: no division for them.
    uint64_t start;
    if (w.kept_end && from >= w.kept_start && from - w.kept_start < 2 * uint64_t{cold.length})
      start = from >= w.kept_end ? w.kept_end : w.kept_start;
    else
      start = cold.base + (from - cold.base) / cold.length * cold.length;
    const uint64_t piece_end = std::min<uint64_t>(to, start + cold.length);
    if (!w.kept_end || w.kept_start != start) {
      // An earlier bucket is final once a later one is folded: its run ended before this piece.
      if (w.kept_end) hand_out_compact(w, cold.receiver);
      w = compact_window{};
      w.kept_start = static_cast<uint32_t>(start);
      w.kept_end = start + cold.length;
    }
    const double seconds = static_cast<double>(static_cast<int64_t>(piece_end - from));
    for (int i = 0; i < 2; ++i)
      if (held >> i & 1)
        merge_cell(w.value[i], w.count[i], w.metric[i], seconds, seconds * h.sample[i], h.sample_metric[i]);
    from = piece_end;
  }
}

void report_fold_set::offer_slow(compact_head& h, uint32_t slow, uint32_t held, uint32_t t, uint64_t stop,
                                 uint64_t held_end, bool samples) {
  compact_window* const windows = windows_of(h);
  const compact_cold* const colds = colds_of(h);
  const uint32_t from = h.held_start;
  for (uint32_t i = 0; i < h.windows; ++i) {
    if (!(slow >> i & 1)) continue;
    compact_window& w = windows[i];
    const uint32_t cells = held >> 2 * i & 3;
    if (cells && !(from >= w.kept_start && stop <= w.kept_end))
      fold_pieces_compact(h, w, colds[i], cells, from, stop);
    // One ending by this test's start is final; a run past its end hands it out at the object's
    // next test, so its receiver is asked into the cache meanwhile (see ask_receiver).
    if (w.kept_end - 1 < held_end) {
      if (w.kept_end - 1 < t) hand_out_compact(w, colds[i].receiver);
      else if (samples && held_end > w.kept_end) {
        __builtin_prefetch(colds[i].receiver);
        __builtin_prefetch(reinterpret_cast<const char*>(colds[i].receiver) + 64);
      }
    }
  }
}

void report_fold_set::finish_compact(compact_head& h, uint32_t now) {
  compact_window* const windows = windows_of(h);
  const compact_cold* const colds = colds_of(h);
  const uint32_t t = std::min(now, h.accept_to);
  const uint32_t final_by = h.held ? std::min(t, h.held_start) : t;
  for (uint32_t i = 0; i < h.windows; ++i)
    if (windows[i].kept_end - 1 < final_by) hand_out_compact(windows[i], colds[i].receiver);
  offer_compact(h, t, t, nullptr);
  for (uint32_t i = 0; i < h.windows; ++i)
    if (windows[i].kept_end) hand_out_compact(windows[i], colds[i].receiver);
}

void report_fold_set::test_other(object_slot& o, uint32_t t, uint64_t t_end, bool passed, uint32_t response) {
  if (!o.at) {
    if (!o.groups) return;
    place(o);
  }
  const test_samples samples{passed, response};
  if (o.compact) {
    offer_compact(*reinterpret_cast<compact_head*>(o.at), t, t_end, &samples);
    return;
  }
  run_group* const groups = groups_of(o);
  for (uint32_t gi = 0; gi < o.groups; ++gi) offer(groups[gi], t, t_end, &samples);
}

void report_fold_set::sample(uint32_t object_index, uint32_t metric_id, double value) {
  const object_slot& o = objects_[object_index];
  if (!o.at) return;  // no run held before the first test
  if (o.compact) {
    auto& h = *reinterpret_cast<compact_head*>(o.at);
    if (!h.held || h.outside) return;
    // Every window's columns are availability, then response time.
    const uint32_t number = metric_id >> 16;
    const int k = number == stats_metric_availability >> 16 ? 0 : number == stats_metric_response >> 16 ? 1 : -1;
    if (k < 0) return;
    h.held_cells |= static_cast<uint8_t>((k ? 0xAAu : 0x55u) & ((1u << 2 * h.windows) - 1));
    h.sample[k] = value;
    h.sample_metric[k] = metric_id;
    return;
  }
  const run_group* const groups = groups_of(o);
  for (uint32_t gi = 0; gi < o.groups; ++gi) {
    const run_group& g = groups[gi];
    if (!g.run.held || g.run.outside) continue;
    for (const window* w = g.first; w < g.first + g.windows; ++w) {
      for (uint32_t i = 0; i < w->columns; ++i) {
        column& c = w->cols[i];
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
  // Objects never tested hold nothing and were never placed.
  for (uint32_t index : placed_) {
    const object_slot& o = objects_[index];
    if (o.compact) {
      finish_compact(*reinterpret_cast<compact_head*>(o.at), now);
      continue;
    }
    for (uint32_t gi = 0; gi < o.groups; ++gi) finish_group(groups_of(o)[gi], now);
  }
}

void report_fold_set::finish_group(run_group& g, uint32_t now) {
  const uint32_t t = std::min(now, g.accept_to);
  // Buckets that end by the held run's start (or by t) are final.
  const uint64_t final_by = g.run.held ? std::min(t, g.run.held_start) : t;
  for (window* w = g.first; w < g.first + g.windows; ++w) close_through(*w, final_by);
  // The held run up to t, then whatever is kept.
  offer(g, t, t, nullptr);
  for (window* w = g.first; w < g.first + g.windows; ++w)
    if (w->has_kept) hand_out(*w);
}
