// Report time ranges: the computation on parsed settings (see report_range.h).
#include "base/report_range.h"

#include <strings.h>

#include "base/timezone.h"

namespace {

// A period in calendar steps: months, then days, then plain seconds.
struct period {
  int64_t months = 0;
  int64_t days = 0;
  int64_t seconds = 0;
};

// More units than any range of the calendar holds; keeps every product in 64 bits.
constexpr int64_t kUnitsCap = int64_t{1} << 40;

bool move_seconds(const tz_calendar& cal, uint32_t& t, int64_t seconds) {
  const int64_t n = static_cast<int64_t>(t) + seconds;
  if (n < cal.range_start || n >= cal.range_end) return false;
  t = static_cast<uint32_t>(n);
  return true;
}

// The same local time of day, `days` local days later.
bool move_days(const tz_calendar& cal, uint32_t& t, int64_t days) {
  if (days == 0) return true;
  if (days > kTzMaxDayNumber || days < -kTzMaxDayNumber) return false;
  tz_date r;
  return tz_break_down(cal, t, r) && tz_add_days(cal, r, static_cast<int>(days), t);
}

// The same local day of month and time of day, `months` later; a day the month lacks rolls over
// to the first of the next (tz_add_months), or with `limit_day` is the month's last.
bool move_months(const tz_calendar& cal, uint32_t& t, int64_t months, bool limit_day = false) {
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (months == 0) return true;
  if (months > 12 * kTzYears || months < -12 * kTzYears) return false;
  tz_date r;
  if (!tz_break_down(cal, t, r)) return false;
  const int64_t m = int64_t{r.year} * 12 + r.month + months;
  if (m < 0) return false;
  const int month = static_cast<int>(m % 12);
  const int last = kMonthDays[month] + (month == 1 && (m / 12) % 4 == 0 ? 1 : 0) - 1;
  if (limit_day && r.day_of_month > last) r.day_of_month = last;
  return tz_add_months(cal, r, static_cast<int>(months), t);
}

// `count` units of a range's granularity from `t`. Months keep to the month they land in: one month
// before March 31 is February 28 or 29, where a roll over to March 1 would start "one month, from
// this minute" a day late and end it a day after now.
bool move_units(const tz_calendar& cal, uint32_t& t, int unit, int64_t count) {
  if (count > kUnitsCap || count < -kUnitsCap) return false;
  switch (unit) {
    case time_unit_second: return move_seconds(cal, t, count);
    case time_unit_minute: return move_seconds(cal, t, 60 * count);
    case time_unit_hour: return move_seconds(cal, t, 3600 * count);
    case time_unit_week: return move_days(cal, t, 7 * count);
    case time_unit_month: return move_months(cal, t, count, true);
    default: return move_days(cal, t, count);
  }
}

bool forward_by(const tz_calendar& cal, uint32_t& t, const period& p) {
  return move_months(cal, t, p.months) && move_days(cal, t, p.days) && move_seconds(cal, t, p.seconds);
}

bool backward_by(const tz_calendar& cal, uint32_t& t, const period& p) {
  return move_seconds(cal, t, -p.seconds) && move_days(cal, t, -p.days) &&
         move_months(cal, t, -p.months);
}

period period_of(const report_range_settings& s, bool time_frame) {
  period p;
  if (time_frame) {
    p.months = s.include[0];
    p.days = s.include[1];
    p.seconds = int64_t{s.include[2]} * 3600 + int64_t{s.include[3]} * 60 + s.include[4];
    return p;
  }
  const int64_t n = s.range_length;
  switch (s.granularity) {
    case time_unit_second: p.seconds = n; break;
    case time_unit_minute: p.seconds = 60 * n; break;
    case time_unit_hour: p.seconds = 3600 * n; break;
    case time_unit_week: p.days = 7 * n; break;
    case time_unit_month: p.months = n; break;
    default: p.days = n; break;
  }
  return p;
}

bool anchor(const tz_calendar& cal, int unit, uint32_t now, uint32_t& out) {
  switch (unit) {
    case time_unit_second: out = now; return true;
    case time_unit_minute: out = now - now % 60; return true;
    case time_unit_hour: {
      // The local hour (zones such as India's are half an hour off UTC's hours).
      tz_date r;
      if (!tz_break_down(cal, now, r)) return false;
      out = now - static_cast<uint32_t>(r.minute * 60 + r.second);
      return true;
    }
    case time_unit_week: return tz_start_of_week(cal, out, now);
    case time_unit_month: return tz_start_of_month(cal, out, now);
    case time_unit_year: return tz_start_of_year(cal, out, now);
    default: return tz_day_start(cal, out, now);
  }
}

}  // namespace

bool time_unit_parse(int& out, const char* text, bool allow_year) {
  static const char* const kNames[] = {"second", "minute", "hour", "day", "week", "month", "year"};
  out = time_unit_day;
  if (text == nullptr) return false;
  for (int i = 0; i < 7; ++i) {
    if (strcasecmp(text, kNames[i]) != 0) continue;
    if (i == time_unit_year && !allow_year) return false;
    out = i;
    return true;
  }
  return false;
}

bool report_range_end_of(const report_range_settings& s, int period_shift, bool time_frame,
                         const tz_calendar& cal, uint32_t& start, uint32_t& end) {
  const period p = period_of(s, time_frame);
  if (period_shift != 0) {
    const int64_t times = period_shift < 0 ? -int64_t{period_shift} : period_shift;
    if (p.months == 0 && p.days == 0) {
      // Plain seconds: repeating is multiplying.
      if (!move_seconds(cal, start, (period_shift < 0 ? -times : times) * p.seconds)) return false;
    } else {
      // Each step moves at least a day, so leaving the calendar ends the loop early.
      for (int64_t i = 0; i < times; ++i)
        if (!(period_shift < 0 ? backward_by(cal, start, p) : forward_by(cal, start, p))) return false;
    }
  }
  end = start;
  if (!forward_by(cal, end, p)) return false;
  tz_date r;
  return tz_break_down(cal, end, r);
}

bool report_range_compute(uint32_t now, const report_range_settings& s, int period_shift,
                          int& zone, uint32_t& start, uint32_t& end, int32_t& uihint) {
  zone = -1;
  uihint = -1;
  start = end = 0;
  int index = s.zone;
  if (index < 0) tz_detect_local(index);
  tz_calendar cal;
  if (!tz_select(cal, index)) return false;
  uint32_t t = 0;
  if (!anchor(cal, s.anchor, now, t)) return false;
  tz_date r;
  if (!tz_break_down(cal, t, r)) return false;
  int32_t hint = -1;
  if (s.time_frame) {
    auto signed_move = [&](int i) { return s.frame_forward[i] ? int64_t{s.move[i]} : -int64_t{s.move[i]}; };
    const int64_t months = signed_move(0);
    bool ok = true;
    if (months == 0) {
      ok = move_days(cal, t, signed_move(1));
    } else if (months < 0) {
      // Backward months take the days backward first.
      ok = move_days(cal, t, -int64_t{s.move[1]}) && move_months(cal, t, months);
    } else {
      ok = move_months(cal, t, months) && move_days(cal, t, s.move[1]);
    }
    ok = ok && move_seconds(cal, t, signed_move(2) * 3600 + signed_move(3) * 60 + signed_move(4));
    if (!ok) return false;
    hint = s.uihint;
  }
  uint32_t e = 0;
  if (s.time_frame) {
    if (!report_range_end_of(s, period_shift, true, cal, t, e)) return false;
  } else {
    // Both ends are counted from the anchored time, so a range that ends there ("one day, from this
    // minute") ends at it even where a day or a month from its start lands elsewhere (the repeated
    // hour of a change to standard time, the last days of a month), and shifted ranges tile.
    const int64_t length = s.range_length;
    const int64_t n = (s.forward ? int64_t{s.range_start} : -int64_t{s.range_start}) + length * period_shift;
    e = t;
    if (!move_units(cal, t, s.granularity, n) || !move_units(cal, e, s.granularity, n + length) ||
        !tz_break_down(cal, t, r) || !tz_break_down(cal, e, r))
      return false;
  }
  zone = index;
  start = t;
  end = e;
  uihint = hint;
  return true;
}
