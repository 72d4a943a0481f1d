// Day starts, break-downs and date arithmetic of the zone calendar (see timezone.h).
//
// The offset at an instant comes from the entry of its year on the zone's base grid (days 86400 s
// apart from t0; years from 4-year cycles of 1461 days, exact for every year of the calendar: 2000
// is leap, 2100 lies outside it). Local days follow from the offsets: a day begins where the clock
// reaches its midnight, or at the change that jumps over it.
#include "base/timezone.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kLocal1993 = 725846400;  // 1993-01-01 00:00 counted as if local time were UTC

const tz_zone& zone_of(const tz_calendar& cal) { return tz_zone_table[cal.zone]; }

bool selected(const tz_calendar& cal) { return cal.zone >= 0 && cal.zone < kTzZoneCount; }

// The zone's daylight-saving entry for year index `e` (0 = 1993), or null.
const tz_dst_entry* entry_for(const tz_zone& z, int64_t e) {
  if (z.first_dst < 0 || e < 0 || e >= kTzDstEntriesPerZone) return nullptr;
  const tz_dst_entry* p = &tz_dst_table[z.first_dst + e];
  return p->shift != 0 ? p : nullptr;
}

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Days from local 1993-01-01 to January 1 of year index `e`.
int64_t year_days(int64_t e) { return 365 * e + e / 4; }

// The base-grid year index of instant t, limited to the table (the first year before t0).
int64_t year_index(const tz_zone& z, int64_t t) {
  if (t < z.t0) return 0;
  const int64_t dn = (t - z.t0) / kDay;
  int64_t y = dn % 1461 / 365;
  if (y > 3) y = 3;  // the last day of a leap year
  const int64_t e = dn / 1461 * 4 + y;
  return e < kTzDstEntriesPerZone ? e : kTzDstEntriesPerZone - 1;
}

struct zone_offset {
  int64_t offset;  // seconds, bias convention: UTC = local + offset
  bool shifted;    // t lies in its year's shifted period
};

zone_offset offset_at(const tz_zone& z, int64_t t) {
  const tz_dst_entry* p = entry_for(z, year_index(z, t));
  if (p == nullptr) return {z.bias * 60, false};
  const bool in = p->from <= t && t < p->to;
  return {z.bias * 60 - (p->inverted ? 3600 : 0) + (in ? p->shift * 60 : 0), in};
}

// The local day number of t (0 = 1993-01-01).
int64_t local_day(const tz_zone& z, int64_t t) {
  return floor_div(t - offset_at(z, t).offset - kLocal1993, kDay);
}

bool day_start_of_number(const tz_calendar& cal, int64_t day_number, uint32_t& out) {
  if (day_number < 0 || day_number > kTzMaxDayNumber) return false;
  return tz_day_start(cal, out, static_cast<uint32_t>(zone_of(cal).t0 + day_number * kDay + 43200));
}

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int days_before_month(int month, bool leap) {
  int n = 0;
  for (int m = 0; m < month; ++m) n += kMonthDays[m];
  return n + (leap && month > 1 ? 1 : 0);
}

// The instant of local wall-clock time `seconds` on the day that starts at `day_start`. Adding
// plain seconds is an hour off on daylight-saving change days, so the result is moved to the
// instant that shows the wanted time when there is one (a time in a skipped hour stays later).
bool local_time_on_day(const tz_calendar& cal, uint32_t day_start, int64_t seconds, uint32_t& out) {
  if (!selected(cal)) return false;
  int64_t t = day_start + seconds;
  if (t < cal.range_start || t >= cal.range_end) return false;
  if (seconds >= 0 && seconds < kDay) {
    const int64_t day = (static_cast<int64_t>(day_start) + 43200 - zone_of(cal).t0) / kDay;
    auto wall = [&](int64_t x, int64_t& w) {
      tz_date r;
      if (x < cal.range_start || x >= cal.range_end ||
          !tz_break_down(cal, static_cast<uint32_t>(x), r))
        return false;
      w = (r.day_number - day) * kDay + r.seconds;
      return true;
    };
    int64_t w = 0, w2 = 0;
    if (!wall(t, w)) return false;
    if (w != seconds && wall(t - (w - seconds), w2) && w2 == seconds) t -= w - seconds;
  }
  out = static_cast<uint32_t>(t);
  return true;
}

}  // namespace

const char* const tz_weekday_names[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
const char* const tz_weekday_short_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const tz_month_names[12] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
const char* const tz_month_short_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int tz_zone_by_id(uint32_t id) {
  for (int i = 0; i < kTzZoneCount; ++i)
    if (tz_zone_table[i].id == id) return i;
  return -1;
}

bool tz_zone_id_parse(const char* text, uint32_t& id) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < -2147483648LL || v > 0xFFFFFFFFLL) return false;
  id = static_cast<uint32_t>(v);
  return true;
}

bool tz_select(tz_calendar& cal, int index) {
  cal = tz_calendar{};
  if (index < 0 || index >= kTzZoneCount) return false;
  cal.zone = index;
  cal.range_start = tz_zone_table[index].t0;
  cal.range_end = 0xFFFFFFFFu;  // lets the day start of the year after the calendar be found
  uint32_t end = 0;
  const int64_t days = static_cast<int64_t>(kTzYears) * 365 + kTzYears / 4;  // local 2100-01-01
  if (!tz_day_start(cal, end, static_cast<uint32_t>(tz_zone_table[index].t0 + days * kDay + 43200))) {
    cal = tz_calendar{};
    return false;
  }
  cal.range_end = end;
  return true;
}

bool tz_day_start(const tz_calendar& cal, uint32_t& out, uint32_t t) {
  if (!selected(cal)) return false;
  const tz_zone& z = zone_of(cal);
  if (t < z.t0) return false;
  const int64_t day = local_day(z, t);
  const int64_t midnight = kLocal1993 + day * kDay;
  // Where the day can begin: the instants at which the clock shows its midnight under each offset
  // of this year or the last, and the changes themselves (one may jump over the midnight, and the
  // year's first instant hands over from one entry to the next). The
  // day begins at the earliest of them, not after t, that shows the day while the second before
  // it does not (a change that turns the clock back over midnight shows the day a second time).
  int64_t at[12];
  int n = 0;
  const int64_t e = year_index(z, t);
  at[n++] = midnight + z.bias * 60;
  at[n++] = z.t0 + year_days(e) * kDay;
  for (int64_t k = e - 1; k <= e; ++k) {
    const tz_dst_entry* p = entry_for(z, k);
    if (p == nullptr) continue;
    const int64_t outside = z.bias * 60 - (p->inverted ? 3600 : 0);
    at[n++] = midnight + outside;
    at[n++] = midnight + outside + p->shift * 60;
    at[n++] = p->from;
    at[n++] = p->to;
  }
  int64_t best = -1;
  for (int i = 0; i < n; ++i) {
    const int64_t c = at[i];
    if (c > t || c < z.t0 || (best >= 0 && c >= best) || local_day(z, c) != day) continue;
    if (c > z.t0 && local_day(z, c - 1) == day) continue;
    best = c;
  }
  // Not reached with a consistent table; the clock's midnight under t's own offset then.
  if (best < 0) best = std::clamp<int64_t>(midnight + offset_at(z, t).offset, z.t0, t);
  out = static_cast<uint32_t>(best);
  return true;
}

int month_from_day_of_year(int n, bool leap, int& day_of_month) {
  if (n < 31) {
    day_of_month = n;
    return 0;
  }
  if (n < 59 || (leap && n == 59)) {
    day_of_month = n - 31;
    return 1;
  }
  if (leap) --n;
  n -= 59;
  for (int m = 2; m < 12; ++m) {
    if (n < kMonthDays[m] || m == 11) {
      day_of_month = n;
      return m;
    }
    n -= kMonthDays[m];
  }
  return 11;  // not reached
}

bool tz_break_down(const tz_calendar& cal, uint32_t t, tz_date& out, bool is_day_start) {
  if (!selected(cal)) return false;
  const tz_zone& z = zone_of(cal);
  uint32_t d = t;
  if (!is_day_start && !tz_day_start(cal, d, t)) return false;
  if (d < z.t0) return false;
  // Day starts lie up to an hour off the base grid; the nearest base noon names the day.
  const int64_t dn = (static_cast<int64_t>(d) + 43200 - z.t0) / kDay;
  if (dn > kTzMaxDayNumber) return false;
  const int64_t c = dn / 1461;
  int64_t y = (dn % 1461) / 365;
  if (y > 3) y = 3;  // the last day of a leap year
  const int doy = static_cast<int>(dn % 1461 - 365 * y);
  tz_date r;
  r.day_start = d;
  r.year = static_cast<int32_t>(kTzFirstYear + 4 * c + y);
  r.day_of_year = doy;
  r.leap = y == 3;
  r.month = month_from_day_of_year(doy, r.leap, r.day_of_month);
  r.weekday = static_cast<int32_t>((dn + 5) % 7);  // 1993-01-01 was a Friday
  r.day_number = static_cast<int32_t>(dn);
  r.week_of_month = r.day_of_month < r.weekday ? 0 : (r.day_of_month - r.weekday) / 7;

  const zone_offset zo = offset_at(z, t);
  const int64_t offset = zo.offset;
  r.shifted = zo.shifted;
  r.offset = static_cast<int32_t>(offset);
  // Wall-clock seconds since the local midnight of the day (a day that begins with a change at
  // midnight starts at 01:00).
  int64_t secs = static_cast<int64_t>(t) - offset - (kLocal1993 + dn * kDay);
  if (secs < 0) secs = 0;
  if (secs > 0x7FFFFFFF) secs = 0x7FFFFFFF;
  r.seconds = static_cast<int32_t>(secs);
  r.hour = r.seconds / 3600;
  r.minute = r.seconds % 3600 / 60;
  r.second = r.seconds % 60;
  out = r;
  return true;
}

bool tz_start_of_week(const tz_calendar& cal, uint32_t& out, uint32_t t) {
  tz_date r;
  if (!tz_break_down(cal, t, r)) return false;
  if (r.weekday == 0) {
    out = r.day_start;
    return true;
  }
  return day_start_of_number(cal, r.day_number - r.weekday, out);
}

bool tz_start_of_month(const tz_calendar& cal, uint32_t& out, uint32_t t) {
  tz_date r;
  if (!tz_break_down(cal, t, r)) return false;
  if (r.day_of_month == 0) {
    out = r.day_start;
    return true;
  }
  return day_start_of_number(cal, r.day_number - r.day_of_month, out);
}

bool tz_start_of_year(const tz_calendar& cal, uint32_t& out, uint32_t t) {
  tz_date r;
  if (!tz_break_down(cal, t, r)) return false;
  return day_start_of_number(cal, r.day_number - r.day_of_year, out);
}

bool tz_add_months(const tz_calendar& cal, const tz_date& r, int months, uint32_t& out) {
  if (!selected(cal) || r.year < kTzFirstYear) return false;
  const int64_t m = static_cast<int64_t>(months) + r.month + 12 * static_cast<int64_t>(r.year - kTzFirstYear);
  if (m < 0) return false;
  const int64_t years = m / 12;
  int month = static_cast<int>(m % 12);
  const bool leap = years % 4 == 3;
  int dom = r.day_of_month;
  if (dom < 0) return false;
  const bool lacks_day = dom >= kMonthDays[month] + (month == 1 && leap ? 1 : 0);
  if (lacks_day) {
    // A day the month lacks rolls over to the first of the next month (always within the year:
    // December has 31 days).
    ++month;
    dom = 0;
  }
  const int64_t dn = years / 4 + 365 * years + days_before_month(month, leap) + dom;
  uint32_t d = 0;
  if (!day_start_of_number(cal, dn, d)) return false;
  return local_time_on_day(cal, d, r.seconds, out);
}

bool tz_add_days(const tz_calendar& cal, const tz_date& r, int days, uint32_t& out) {
  if (!selected(cal) || r.year < kTzFirstYear) return false;
  uint32_t d = 0;
  if (!day_start_of_number(cal, static_cast<int64_t>(r.day_number) + days, d)) return false;
  return local_time_on_day(cal, d, r.seconds, out);
}

bool tz_make_time(const tz_calendar& cal, uint32_t& out, int year, int month, int day, int hour,
                  int minute, int second) {
  if (!selected(cal) || year < kTzFirstYear || year > kTzLastYear || month < 0 || day < 0)
    return false;
  tz_date first;
  first.year = year;
  uint32_t t = 0;
  if (!tz_add_months(cal, first, month, t)) return false;  // local midnight of the month's 1st
  tz_date r;
  if (!tz_break_down(cal, t, r, true)) return false;
  if (!day_start_of_number(cal, static_cast<int64_t>(r.day_number) + day, t)) return false;
  int64_t sum = t;
  if (hour >= 0 && hour < 24) {
    uint32_t at = 0;
    if (!local_time_on_day(cal, t, static_cast<int64_t>(hour) * 3600, at)) return false;
    sum = at;
  } else {
    sum += static_cast<int64_t>(hour) * 3600;
  }
  if (sum < cal.range_start || sum >= cal.range_end) return false;
  sum += static_cast<int64_t>(minute) * 60;
  if (sum < cal.range_start || sum >= cal.range_end) return false;
  sum += second;
  if (sum < cal.range_start || sum >= cal.range_end) return false;
  out = static_cast<uint32_t>(sum);
  return true;
}

bool tz_at_local_time(const tz_calendar& cal, uint32_t day_start, int64_t seconds, uint32_t& out) {
  if (!selected(cal) || seconds < 0) return false;
  if (seconds >= kDay) {
    const int64_t day = (static_cast<int64_t>(day_start) + 43200 - zone_of(cal).t0) / kDay;
    if (!day_start_of_number(cal, day + seconds / kDay, day_start)) return false;
    seconds %= kDay;
  }
  return local_time_on_day(cal, day_start, seconds, out);
}

bool tz_day_start_of_number(const tz_calendar& cal, int64_t day_number, uint32_t& out) {
  return selected(cal) && day_start_of_number(cal, day_number, out);
}
