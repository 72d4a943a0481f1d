// The windows of a schedule (see schedule.h).
#include "base/schedule.h"

#include <algorithm>

#include "base/timezone.h"

namespace {

constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr int64_t kDay = 86400;

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct window_search {
  tz_calendar cal;
  uint32_t offset = 0;    // start within the day
  uint32_t duration = 1;
  uint32_t max = 0;       // windows must end after this; their start is raised to it
  uint32_t end_date = 0;  // windows must start before this (0: no end)
};

enum class found { yes, not_yet, never };

// The window of local day `day`.
found try_day(const window_search& w, int64_t day, schedule_window& out) {
  uint32_t day_start = 0, start = 0;
  if (!tz_day_start_of_number(w.cal, day, day_start) ||
      !tz_at_local_time(w.cal, day_start, w.offset, start))
    return found::never;  // beyond the calendar
  const uint32_t end = static_cast<uint32_t>(
      std::min<uint64_t>(static_cast<uint64_t>(start) + w.duration, kNever));
  if (end <= w.max) return found::not_yet;
  if (w.end_date != 0 && start >= w.end_date) return found::never;
  out.start = std::max(start, w.max);
  out.end = end;
  return found::yes;
}

// The weekday bit of weekday `wd` (0 Sunday).
uint8_t weekday_bit(int wd) { return wd == 0 ? kScheduleSunday : static_cast<uint8_t>(1u << (wd - 1)); }

bool next_daily(const window_search& w, const schedule_record& s, const tz_date& from,
                uint32_t noon, schedule_window& out, uint32_t& previous) {
  const int64_t r = s.recurrence;
  const int64_t d0 = from.day_number;
  const int64_t e = noon < static_cast<int64_t>(s.active_from) + kDay ? 0 : (noon - s.active_from) / kDay;
  const int64_t first = e >= r ? d0 + e - e % r : d0;
  if (e >= 1) {
    // The last grid day before noon's day: its window may still be running.
    const int64_t o = e - 1;
    uint32_t ds = 0, ps = 0;
    if (tz_day_start_of_number(w.cal, d0 + o - o % r, ds) && tz_at_local_time(w.cal, ds, w.offset, ps) &&
        ps >= s.active_from)
      previous = ps;
  }
  for (int64_t day = first;; day += r) {
    const found f = try_day(w, day, out);
    if (f != found::not_yet) return f == found::yes;
  }
}

bool next_weekly(const window_search& w, const schedule_record& s, const tz_date& from,
                 uint32_t noon, schedule_window& out) {
  if ((s.days & 0x7F) == 0) return false;
  const int64_t r = s.recurrence;
  const int64_t w0 = from.day_number - from.weekday;  // the Sunday of active from's week
  int64_t week = w0;
  if (noon > s.active_from) {
    tz_date n;
    if (!tz_break_down(w.cal, noon, n)) return false;
    const int64_t weeks = (n.day_number - n.weekday - w0) / 7;
    if (weeks >= r) week = w0 + 7 * (weeks - weeks % r);
    // The last grid week's window may run past its Saturday into this week.
    if (week - 7 * r >= w0) week -= 7 * r;
  }
  for (;; week += 7 * r) {
    for (int wd = 0; wd < 7; ++wd) {
      if ((s.days & weekday_bit(wd)) == 0) continue;
      const found f = try_day(w, week + wd, out);
      if (f != found::not_yet) return f == found::yes;
    }
  }
}

// The 0-based day of the month of the schedule in a month (first day `first_day`, `length` days),
// or -1 when the month has none.
int monthly_day(const schedule_record& s, int64_t first_day, int length) {
  if (s.flags & kScheduleByDayNumber) return s.day_of_month <= length ? s.day_of_month - 1 : -1;
  int wd = 6;  // Saturday when no other day is set
  for (int i = 0; i < 6; ++i)
    if (s.days & weekday_bit(i)) {
      wd = i;
      break;
    }
  const int first_wd = static_cast<int>((first_day + 5) % 7);  // 1993-01-01 was a Friday
  const int first = (wd - first_wd + 7) % 7;
  if (s.ordinal >= 1 && s.ordinal <= 4) return first + 7 * (s.ordinal - 1);
  return first + 7 * ((length - 1 - first) / 7);  // the last one
}

bool next_monthly(const window_search& w, const schedule_record& s, const tz_date& from,
                  uint32_t noon, schedule_window& out) {
  if (s.flags & kScheduleByDayNumber) {
    if (s.day_of_month < 1 || s.day_of_month > 31) return false;
  } else if (s.ordinal < 1 || s.ordinal > 5) {
    return false;
  }
  const int64_t r = s.recurrence;
  const int64_t m0 = 12 * static_cast<int64_t>(from.year - kTzFirstYear) + from.month;
  int64_t month = m0;
  if (noon > s.active_from) {
    tz_date n;
    if (!tz_break_down(w.cal, noon, n)) return false;
    const int64_t m = 12 * static_cast<int64_t>(n.year - kTzFirstYear) + n.month - m0;
    if (m - m % r > 0) month = m0 + m - m % r;
    // The last grid month's window may run past its end into this month.
    if (month - r >= m0) month -= r;
  }
  // Months that lack the day (the 29th to 31st) are skipped, so such a schedule keeps running;
  // the calendar's end bounds the search.
  for (;; month += r) {
    const int64_t years = month / 12;
    const int mo = static_cast<int>(month % 12);
    const bool leap = years % 4 == 3;
    int64_t first_day = 365 * years + years / 4;
    for (int i = 0; i < mo; ++i) first_day += kMonthDays[i] + (i == 1 && leap ? 1 : 0);
    if (first_day > kTzMaxDayNumber) return false;
    const int day = monthly_day(s, first_day, kMonthDays[mo] + (mo == 1 && leap ? 1 : 0));
    if (day < 0) continue;
    const found f = try_day(w, first_day + day, out);
    if (f != found::not_yet) return f == found::yes;
  }
}

}  // namespace

bool schedule_next(schedule_window& out, const schedule_record& s, uint32_t now,
                   uint32_t& previous_start) {
  previous_start = 0;
  window_search w;
  if (!tz_select(w.cal, s.zone)) return false;
  if (s.active_from == 0 || s.active_from == kNever) return false;
  const uint32_t until = s.until == kNever ? 0 : s.until;
  w.offset = s.start == kNever ? 0 : s.start;
  w.duration = s.duration == 0 || s.duration == kNever ? 1 : s.duration;

  now -= now % 60;
  uint32_t today = 0;
  if (!tz_day_start(w.cal, today, now)) return false;
  const uint32_t noon = today + 43200;
  w.max = std::max(s.active_from, now);
  const bool ends_at_date = until != 0 && (s.flags & kScheduleEndsAfterRuns) == 0;
  if (ends_at_date) {
    if (until < now) return false;
    w.end_date = until;
  }

  const uint8_t kind = s.flags & kScheduleKindMask;
  tz_date from;
  if (!tz_break_down(w.cal, s.active_from, from)) return false;
  if (kind == kScheduleOnce) {
    // The one window: active from's day at the start time; once it has ended there is none.
    schedule_window once;
    if (try_day(w, from.day_number, once) != found::yes) return false;
    out = once;
    return true;
  }
  const uint32_t r = s.recurrence;
  const uint32_t limit = (kNever - w.offset) / (kind == kScheduleMonthly ? 2592000u : 604800u);
  if (r == 0 || r > limit) return false;

  schedule_window found_window;
  bool ok = false;
  switch (kind) {
    case kScheduleDaily: ok = next_daily(w, s, from, noon, found_window, previous_start); break;
    case kScheduleWeekly: ok = next_weekly(w, s, from, noon, found_window); break;
    default: ok = next_monthly(w, s, from, noon, found_window); break;
  }
  if (ok) out = found_window;
  return ok;
}
