/*
 * Draws the tick lines and labels of a chart's time axis at calendar times such as midnights and
 * month starts. `draw_time_axis` sets up one context, the level choice decides which tick kinds
 * suit the range, and the generators then run from coarse to fine, each handing its times to
 * `place_time_tick`. The context's pixel rows record what is taken, so a coarser tick or label
 * wins over a finer one that comes later. That makes the order of levels, and the start label
 * before them, part of the result.
 */
#include "reporting/charts/time_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/canvas.h"

namespace kxchart {

namespace {

constexpr chart_colour no_colour = chart_transparent;
constexpr chart_colour hidden_label_colour = static_cast<chart_colour>(0xffff0002u);
constexpr double mark_size = 7.5;

// Every time of a report is on the 24-hour clock, as its tables and titles are.
#define KX_LIST(name, ...) constexpr label_format_item name[] = {__VA_ARGS__}

// Each entry is a priority, a spacing in pixels and a pattern. A level starts on its first entry,
// and `apply_priority_rule` may move it on to the second.
KX_LIST(list_year, {3, 17, "yyyy"}, {1, 17, "yyyy"});
KX_LIST(list_quarter, {2, 17, "MMM d\nyyyy"}, {1, 13, "MMM\nd"});
KX_LIST(list_month, {2, 13, "MMM\nd"}, {1, 13, "MMM\nd"});
KX_LIST(list_day, {2, 13, "ddd\nd"}, {1, 13, "ddd\nd"});
KX_LIST(list_half_day, {2, 13, "HH:mm"}, {1, 13, "HH:mm"});
KX_LIST(list_hour, {2, 13, "HH:mm"}, {1, 13, "HH:mm"});
KX_LIST(list_seconds, {2, 30, "HH:mm:ss"}, {1, 30, "HH:mm:ss"});
KX_LIST(list_a, {3, 12, "MMM\nyyyy"}, {1, 12, "yyyy"});
KX_LIST(list_b, {2, 12, "MMM"}, {1, 12, "MMM"});
KX_LIST(list_c, {2, 29, "MMM d yyyy\nHH:00"}, {1, 7, "''"});
KX_LIST(list_d, {2, 12, "MMM d\nyyyy"}, {1, 7, "''"});
KX_LIST(list_e, {2, 7, "HH:00"}, {1, 7, "HH:00"});
KX_LIST(list_f, {2, 7, "HH:00"}, {1, 7, "HH"});
KX_LIST(list_g, {2, 12, "MMM d\nyyyy"}, {1, 12, "ddd\nd"});
KX_LIST(list_h, {2, 12, "MMM\nd"}, {1, 12, "ddd\nd"});
KX_LIST(list_i, {2, 12, "MMM d\nyyyy"}, {1, 12, "MMM\nd"});
KX_LIST(list_j, {1, 12, "MMM\nyyyy"});
KX_LIST(list_k, {2, 12, "MMM\nyyyy"}, {1, 12, "MMM"});

#undef KX_LIST

template <size_t N>
void use_list(time_axis_level& level, const label_format_item (&items)[N]) {
  level.formats = items;
  level.format_count = static_cast<int>(N);
  level.current = 0;
}

// The order is coarse to fine, and the level choice below addresses levels by these indexes: 0
// yearly, 2 monthly, 4 daily, 7 hourly, 10 one minute, 13 five seconds. A kind inserted here would
// shift them all.
void initial_levels(time_axis_level (&levels)[time_axis_level_count]) {
  const tick_kind gens[time_axis_level_count] = {
      tick_kind::yearly, tick_kind::quarterly, tick_kind::monthly, tick_kind::weekly, tick_kind::daily,
      tick_kind::h12,    tick_kind::h6,        tick_kind::h1,      tick_kind::m15,    tick_kind::m5,
      tick_kind::m1,     tick_kind::s30,       tick_kind::s15,     tick_kind::s5};
  for (int i = 0; i < time_axis_level_count; ++i) levels[i].generator = gens[i];
  use_list(levels[0], list_year);
  use_list(levels[1], list_quarter);
  use_list(levels[2], list_month);
  use_list(levels[3], list_day);
  use_list(levels[4], list_day);
  use_list(levels[5], list_half_day);
  use_list(levels[6], list_half_day);
  for (int i = 7; i <= 10; ++i) use_list(levels[i], list_hour);
  for (int i = 11; i <= 13; ++i) use_list(levels[i], list_seconds);
}

// 0 stands for a calendar kind without a fixed length. Each other step divides 86400, which
// `second_ticks` needs to fill a day evenly.
uint32_t step_seconds(tick_kind k) {
  switch (k) {
    case tick_kind::h12: return 43200;
    case tick_kind::h6: return 21600;
    case tick_kind::h3: return 10800;
    case tick_kind::h2: return 7200;
    case tick_kind::h1: return 3600;
    case tick_kind::m30: return 1800;
    case tick_kind::m15: return 900;
    case tick_kind::m5: return 300;
    case tick_kind::m1: return 60;
    case tick_kind::s30: return 30;
    case tick_kind::s15: return 15;
    case tick_kind::s5: return 5;
    default: return 0;
  }
}

// An interval is free when none of its pixels inside the plot is taken.
bool row_free(const std::vector<uint8_t>& row, int64_t from, int64_t to) {
  // Parts outside the plot are ignored, so a tick at the edge is not refused for reaching over it.
  // An interval wholly outside counts as free.
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(row.size()) - 1);
  for (int64_t p = from; p <= to; ++p)
    if (row[p]) return false;
  return true;
}

void row_mark(std::vector<uint8_t>& row, int64_t from, int64_t to) {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, static_cast<int64_t>(row.size()) - 1);
  for (int64_t p = from; p <= to; ++p) row[p] = 1;
}

// The least room between two labels' texts, in pixels.
constexpr int64_t ink_gap = 3;

// Takes the pixels a label's text covers centred on pixel p; false, taking nothing, when the text
// would come within ink_gap of a label drawn before.
bool take_ink(time_axis_context& ctx, int64_t p, const std::string& text) {
  // Without a measuring canvas only the fixed spacing of `label_row` keeps labels apart.
  if (!ctx.measure) return true;
  const double half = chart_mark_text_width(*ctx.measure, text, "", mark_size) / 2;
  const auto lo = static_cast<int64_t>(std::floor(static_cast<double>(p) + 0.5 - half));
  const auto hi = static_cast<int64_t>(std::ceil(static_cast<double>(p) + 0.5 + half));
  // The gap is added when testing but not when marking; otherwise it would count twice between two
  // labels. A text 30 pixels wide at p = 100 marks 85 to 116 and needs 82 to 119 free.
  if (!row_free(ctx.ink_row, lo - ink_gap, hi + ink_gap)) return false;
  row_mark(ctx.ink_row, lo, hi);
  return true;
}

int32_t plot_bottom(const time_axis_style& s) { return s.plot_y + s.plot_height; }

// Once a tick of priority 2 or more has come up, levels whose format has priority 2 or more step
// on to their next one, so a long form such as month, day and year is followed by a shorter one.
// Lowering `current_priority` stops a repeat: with priorities of at most 3, the step happens at
// most once per axis.
void apply_priority_rule(time_axis_context& ctx, uint8_t used) {
  if (used <= 1 || ctx.current_priority <= used) return;
  for (auto& level : ctx.levels) {
    if (!level.formats) continue;
    const uint8_t p = level.item().priority;
    if (p >= 2 && p >= used - 1 && level.current + 1 < level.format_count) ++level.current;
  }
  ctx.current_priority = static_cast<uint8_t>(used - 1);
}

bool local_midnight(const tz_calendar& cal, uint32_t t, uint32_t& out) { return tz_local_day_start(cal, out, t); }

// Goes through the calendar date instead of adding 86400 seconds, because a local day with a clock
// change is shorter or longer than that.
bool days_after(const tz_calendar& cal, uint32_t day, int days, uint32_t& out) {
  tz_date d;
  return tz_break_down(cal, day, d) && tz_add_days(cal, d, days, out);
}

bool months_after(const tz_calendar& cal, uint32_t t, int months, uint32_t& out) {
  tz_date d;
  return tz_break_down(cal, t, d) && tz_add_months(cal, d, months, out);
}

// Handles ranges that start at a local midnight and last exactly one day, 7 days, one month or 12
// months. For others it answers false and leaves the levels untouched for
// `choose_levels_for_scale`.
bool choose_levels_for_exact_span(time_axis_context& ctx, const tz_calendar& cal, int& first, int& last) {
  uint32_t midnight = 0;
  if (!local_midnight(cal, ctx.range_start, midnight) || midnight != ctx.range_start) return false;
  auto& lv = ctx.levels;
  uint32_t t = 0;
  if (days_after(cal, ctx.range_start, 1, t) && t == ctx.range_end) {
    first = 4;
    last = 7;
    use_list(lv[4], list_d);
    use_list(lv[5], list_e);
    lv[6].generator = tick_kind::h2;
    use_list(lv[6], list_f);
    lv[7].generator = tick_kind::m30;
    use_list(lv[7], list_f);
    // Filling the whole minor row suppresses the short lines of the last level, since none finds a
    // free pixel.
    row_mark(ctx.minor_row, 0, ctx.plot_width - 1);
    return true;
  }
  if (days_after(cal, ctx.range_start, 7, t) && t == ctx.range_end) {
    first = 2;
    last = 5;
    use_list(lv[2], list_g);
    use_list(lv[4], list_h);
    lv[3].generator = tick_kind::none;
    lv[5].generator = tick_kind::none;
    row_mark(ctx.minor_row, 0, ctx.plot_width - 1);
    return true;
  }
  if (months_after(cal, ctx.range_start, 1, t) && t == ctx.range_end) {
    first = 2;
    last = 5;
    use_list(lv[2], list_i);
    // A month that starts on the 1st gets ticks on the 4th, 7th, 10th and so on.
    lv[4].generator = tick_kind::every_third_day;
    use_list(lv[4], list_g);
    lv[3].generator = tick_kind::none;
    row_mark(ctx.minor_row, 0, ctx.plot_width - 1);
    return true;
  }
  if (months_after(cal, ctx.range_start, 12, t) && t == ctx.range_end) {
    first = 0;
    last = 3;
    use_list(lv[0], list_j);
    use_list(lv[2], list_k);
    lv[1].generator = tick_kind::none;
    lv[3].generator = tick_kind::none;
    return true;
  }
  return false;
}

// Picks the levels by seconds per pixel; `last` is the level meant for short unlabelled lines. One
// hour on 600 pixels gives 6, which is not above 6, so the next branch applies and five-minute
// ticks (level 9) are the finest ones labelled.
void choose_levels_for_scale(time_axis_context& ctx, int& first, int& last) {
  auto& lv = ctx.levels;
  const double s = ctx.seconds_per_pixel;
  first = 0;
  auto drop = [&](std::initializer_list<int> levels) {
    for (int l : levels) lv[l].generator = tick_kind::none;
  };
  if (s > 500000) {
    last = 2;
    drop({2});
    use_list(lv[0], list_a);
    use_list(lv[2], list_b);
  } else if (s > 6200) {
    last = 3;
    drop({1, 3});
    use_list(lv[0], list_a);
    use_list(lv[2], list_b);
  } else if (s > 1750) {
    last = 5;
    drop({3, 5});
  } else if (s > 800) {
    last = 6;
    drop({3, 6});
    use_list(lv[5], list_c);
  } else if (s > 220) {
    last = 8;
    drop({3, 6, 8});
    // At 300 seconds per pixel, hourly ticks would be 12 pixels apart; three-hour ticks are 36
    // apart.
    lv[7].generator = tick_kind::h3;
  } else if (s > 90) {
    last = 8;
    drop({3, 8});
  } else if (s > 50) {
    last = 9;
    drop({3, 9});
  } else if (s > 6) {
    last = 10;
    drop({3, 10});
  } else if (s > 2) {
    last = 11;
    drop({3, 8, 10, 11});
  } else if (s > 0.4) {
    last = 11;
    drop({3, 8, 9, 11});
  } else if (s > 0.25) {
    last = 12;
    drop({3, 8, 9, 12});
  } else {
    // This is the one scale that keeps its last level, so short lines appear only at 0.25 seconds
    // per pixel or less.
    last = 13;
  }
}

// True when a month or year begins within the first w pixels after the start, where its own label
// would collide with the start label. With w = 28, a plot of 560 pixels and a span of 86400
// seconds, that is the first 4320 seconds. A period beginning exactly at the start does not count.
bool coarse_label_near_start(const time_axis_context& ctx, const tz_calendar& cal, uint32_t start, uint32_t end,
                             int w) {
  if (ctx.plot_width == 0) return false;
  const uint32_t t1 = start + static_cast<uint32_t>(static_cast<double>(w) / ctx.plot_width * (end - start));
  tz_date d;
  if (!tz_break_down(cal, t1, d)) return false;
  uint32_t month = 0, year = 0;
  if (tz_start_of_month(cal, month, t1) && month > start && month <= t1) return true;
  if (tz_start_of_year(cal, year, t1) && year > start && year <= t1) return true;
  return false;
}

void place_start_label(time_axis_context& ctx, const tz_calendar& cal, uint32_t start, const char* text) {
  const auto& s = ctx.style;
  chart_mark* mark = ctx.chart->x_axis()->add_mark(0, s.line_colour, "", "", mark_size);
  if (mark) {
    mark->set_background(no_colour, chart_default_colour, 0);
    mark->set_mark_color(s.line_colour, chart_default_colour, chart_default_colour);
    const std::string label = tz_format_string(cal, start, text);
    // The result can be ignored: this label comes before the others, so the row is still empty.
    take_ink(ctx, 0, label);
    mark->set_text(label);
    mark->set_font_color(s.label_colour);
  }
  ctx.chart->add_line(s.plot_x, plot_bottom(s), s.plot_x, plot_bottom(s) + 5, s.line_colour, 1);
}

// Calendar-period ticks: the period that holds the range start's day, then every `months` months
// (or 7 days for weeks) from that tick's date.
int period_ticks(time_axis_context& ctx, const tz_calendar& cal, uint32_t start, uint32_t end, int level, bool minor,
                 tick_kind kind) {
  uint32_t day = 0, first = 0;
  if (!local_midnight(cal, start, day)) return 0;
  bool ok = false;
  if (kind == tick_kind::yearly) ok = tz_start_of_year(cal, first, day);
  else if (kind == tick_kind::weekly) ok = tz_start_of_week(cal, first, day);
  else ok = tz_start_of_month(cal, first, day);
  if (!ok) return 0;
  // The period usually began before the range, and this tick is then refused. The loop goes on
  // regardless, as the next period begins after the start.
  int count = place_time_tick(ctx, first, cal, level, minor) ? 1 : 0;
  tz_date first_date;
  if (!tz_break_down(cal, first, first_date)) return count;
  // Quarterly steps count from the start's month: a range from 10 February tries 1 February, then
  // 1 May, then 1 August.
  const int months = kind == tick_kind::yearly ? 12 : kind == tick_kind::quarterly ? 3 : 1;
  for (int k = 1;; ++k) {
    uint32_t t = 0;
    const bool made = kind == tick_kind::weekly ? tz_add_days(cal, first_date, 7 * k, t)
                                                : tz_add_months(cal, first_date, months * k, t);
    if (!made || !place_time_tick(ctx, t, cal, level, minor)) break;
    ++count;
    if (t >= end) break;
  }
  return count;
}

// Begins with k = 1, so the start's own day gets no tick; that place belongs to the start label.
// From Monday 08:00 the first tick is Tuesday's midnight, or Thursday's with a step of 3.
int day_ticks(time_axis_context& ctx, const tz_calendar& cal, uint32_t start, uint32_t end, int level, bool minor,
              int step_days) {
  uint32_t day = 0;
  tz_date d;
  if (!local_midnight(cal, start, day) || !tz_break_down(cal, day, d)) return 0;
  int count = 0;
  for (int k = 1;; ++k) {
    uint32_t t = 0;
    if (!tz_add_days(cal, d, step_days * k, t) || t >= end || !place_time_tick(ctx, t, cal, level, minor)) break;
    ++count;
  }
  return count;
}

int second_ticks(time_axis_context& ctx, const tz_calendar& cal, uint32_t start, uint32_t end, int level, bool minor,
                 tick_kind kind) {
  const uint32_t step = step_seconds(kind);
  uint32_t day = 0, next = 0;
  if (step == 0 || !local_midnight(cal, start, day) || !days_after(cal, day, 1, next)) return 0;
  int count = 0;
  // The first day is walked from its midnight, so ticks keep to multiples of the step and not to
  // the range start. The 64-bit counter cannot wrap near the end of the 32-bit times.
  for (uint64_t t = day; t < next; t += step) {
    if (t < start) continue;
    if (!place_time_tick(ctx, static_cast<uint32_t>(t), cal, level, minor)) return count;
    ++count;
  }
  const bool stop_before_last = kind == tick_kind::h12 || kind == tick_kind::h6;
  for (day = next;;) {
    if (day >= end || !place_time_tick(ctx, day, cal, level, minor)) return count;
    ++count;
    // Midnight is already placed, so six-hour steps run j = 1 to 3. Starting anew from each
    // midnight keeps a clock change from shifting later days.
    for (uint32_t j = 1; j < 86400 / step; ++j) {
      const uint64_t t = static_cast<uint64_t>(day) + static_cast<uint64_t>(j) * step;
      if (t >= end) {
        if (!stop_before_last && t <= UINT32_MAX && place_time_tick(ctx, static_cast<uint32_t>(t), cal, level, minor))
          ++count;
        return count;
      }
      if (!place_time_tick(ctx, static_cast<uint32_t>(t), cal, level, minor)) return count;
      ++count;
    }
    if (!days_after(cal, day, 1, next)) return count;
    day = next;
  }
}

bool draw_time_ticks(time_axis_context& ctx, const tz_calendar& cal) {
  int first = 0, last = 0;
  const bool exact = choose_levels_for_exact_span(ctx, cal, first, last);
  if (!exact) choose_levels_for_scale(ctx, first, last);
  auto& lv = ctx.levels;
  if (lv[first].generator != tick_kind::none) {
    int w = 28;
    const char* text = lv[first].item().pattern;
    if (exact) {
      w = lv[first].item().spacing;
    } else if (ctx.plot_width >= 28) {
      // Seconds are shown from level 11 on, which means at 6 seconds per pixel or less.
      text = last <= 10 ? "MMM d yyyy\nHH:mm" : "MMM d yyyy\nHH:mm:ss";
    }
    if (!coarse_label_near_start(ctx, cal, ctx.range_start, ctx.range_end, w)) {
      // Must happen before the generators run, so that their labels keep clear of the start label.
      // `tick_row` stays free, and tick lines may still stand here.
      row_mark(ctx.label_row, 0, w);
      row_mark(ctx.minor_row, 0, 0);
      place_start_label(ctx, cal, ctx.range_start, text);
    }
  }
  for (int level = first; level < last; ++level) {
    if (lv[level].generator == tick_kind::none) continue;
    // More than one tick per 6 pixels, over 100 on a plot of 600, ends the descent to finer
    // levels.
    if (tick_generator(cal, ctx.range_start, ctx.range_end, level, ctx, false) > ctx.plot_width / 6) break;
  }
  if (lv[last].generator != tick_kind::none) tick_generator(cal, ctx.range_start, ctx.range_end, last, ctx, true);
  return true;
}

}  // namespace

// The canvas and the chart are only borrowed, so their pointers are dropped and nothing is freed
// through them.
void time_axis_context::release() {
  minor_row.clear();
  tick_row.clear();
  label_row.clear();
  ink_row.clear();
  measure = nullptr;
  chart = nullptr;
}

// The answer tells whether the time lies on the plot, not whether something was drawn: a tick
// without room still gives true. Generators count by it and take false as the sign to stop, so
// returning false for a crowded tick would cut off the rest of the level.
bool place_time_tick(time_axis_context& ctx, uint32_t t, const tz_calendar& cal, int level, bool minor) {
  if (t < ctx.range_start || t > ctx.range_end || ctx.seconds_per_pixel == 0 || ctx.plot_width == 0) return false;
  if (level < 0 || level >= time_axis_level_count || !ctx.levels[level].formats) return false;
  const double pixel = static_cast<double>(static_cast<uint32_t>(t - ctx.range_start)) / ctx.seconds_per_pixel;
  // Also refuses the range end itself, which falls on the first pixel after the plot.
  if (!(pixel < ctx.plot_width)) return false;
  const int64_t p = static_cast<int64_t>(pixel);
  const label_format_item& item = ctx.levels[level].item();
  // Ticks claim half the spacing on each side and labels the whole of it: a spacing of 13 puts
  // ticks at least 13 pixels apart and labels at least 27.
  const int64_t w = item.spacing, h = w / 2;
  const auto& s = ctx.style;
  chart_axis* axis = ctx.chart->x_axis();
  axis->set_colors(no_colour, hidden_label_colour, chart_default_colour, chart_default_colour);
  if (minor) {
    if (row_free(ctx.minor_row, p - h, p + h)) {
      row_mark(ctx.minor_row, p - h, p + h);
      const int x = s.plot_x + static_cast<int>(p);
      ctx.chart->add_line(x, plot_bottom(s), x, plot_bottom(s) + 3, s.line_colour, 1);
    }
  } else if (row_free(ctx.tick_row, p - h, p + h)) {
    row_mark(ctx.tick_row, p - h, p + h);
    row_mark(ctx.minor_row, p - h, p + h);
    // The position is a percentage taken from the whole pixel p, so the mark lines up with the
    // line drawn below. It stays without text when the label finds no room.
    chart_mark* mark = axis->add_mark(static_cast<double>(p) / ctx.plot_width * 100, no_colour, "", "", mark_size);
    if (mark) {
      mark->set_background(no_colour, chart_default_colour, 0);
      mark->set_mark_color(s.line_colour, chart_default_colour, chart_default_colour);
    }
    const int x = s.plot_x + static_cast<int>(p);
    ctx.chart->add_line(x, plot_bottom(s), x, plot_bottom(s) + 5, s.line_colour, 1);
    if (row_free(ctx.label_row, p - w, p + w)) {
      const std::string label = tz_format_string(cal, t, item.pattern);
      // The label row is marked only after the text fits, so a refused label does not block later
      // ones.
      if (take_ink(ctx, p, label)) {
        row_mark(ctx.label_row, p - w, p + w);
        if (mark) {
          mark->set_text(label);
          mark->set_font_color(s.label_colour);
        }
      }
    }
  }
  apply_priority_rule(ctx, item.priority);
  return true;
}

int tick_generator(const tz_calendar& cal, uint32_t range_start, uint32_t range_end, int level,
                   time_axis_context& ctx, bool minor) {
  if (level < 0 || level >= time_axis_level_count) return 0;
  const tick_kind kind = ctx.levels[level].generator;
  switch (kind) {
    case tick_kind::none: return 0;
    case tick_kind::yearly:
    case tick_kind::quarterly:
    case tick_kind::monthly:
    case tick_kind::weekly: return period_ticks(ctx, cal, range_start, range_end, level, minor, kind);
    case tick_kind::daily: return day_ticks(ctx, cal, range_start, range_end, level, minor, 1);
    case tick_kind::every_third_day: return day_ticks(ctx, cal, range_start, range_end, level, minor, 3);
    default: return second_ticks(ctx, cal, range_start, range_end, level, minor, kind);
  }
}

bool draw_time_axis(xy_chart* chart, const tz_calendar& cal, uint32_t range_start, uint32_t span, int32_t plot_x,
                    int32_t plot_y, int32_t plot_width, int32_t plot_height, chart_colour line_colour,
                    chart_colour label_colour) {
  // The sum is formed in 64 bits because the range end is kept in 32. A width of 0 would divide by
  // zero below.
  if (plot_width <= 0 || !chart || static_cast<uint64_t>(range_start) + span > UINT32_MAX) return false;
  chart->set_plot_area(plot_x, plot_y, plot_width, plot_height, no_colour, chart_default_colour, no_colour, no_colour,
                       no_colour);
  time_axis_context ctx;
  ctx.plot_width = plot_width;
  ctx.minor_row.assign(plot_width, 0);
  ctx.tick_row.assign(plot_width, 0);
  ctx.label_row.assign(plot_width, 0);
  ctx.ink_row.assign(plot_width, 0);
  // One pixel is enough, as this canvas only measures label widths. It must outlive the drawing,
  // because the context holds just a pointer.
  platform::canvas measure;
  if (measure.create(1, 1, 0xFFFFFFFF)) ctx.measure = &measure;
  ctx.range_start = range_start;
  ctx.range_end = range_start + span;
  // A span of 0 gives 0 here; `place_time_tick` then refuses every tick, and only the start label
  // is drawn.
  ctx.seconds_per_pixel = static_cast<double>(span) / plot_width;
  ctx.chart = chart;
  ctx.style = {plot_width, plot_height, plot_x, plot_y, label_colour, line_colour};
  initial_levels(ctx.levels);
  const bool ok = draw_time_ticks(ctx, cal);
  ctx.release();
  return ok;
}

}  // namespace kxchart
