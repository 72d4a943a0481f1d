#include "clients/mail_date.h"

#include <cstdio>

#include "base/civil_date.h"
#include "base/timezone.h"

bool mail_format_date_at(char* buffer, int64_t t, int64_t offset, bool zero_west) {
  if (!buffer) return false;
  buffer[0] = '\0';
  constexpr int64_t last = 253402300799;  // 9999-12-31 23:59:59: the form has four digits for the year
  if (t < -last || t > 2 * last || offset < -last || offset > last || t - offset < 1 || t - offset > last) return false;
  const int64_t local = t - offset;
  // The wall clock of `local` read as UTC: civil date from the day count.
  const int64_t days = local / 86400, secs = local % 86400;
  const int weekday = int((days + 4) % 7);  // 1970-01-01 was a Thursday
  const civil_date date = civil_from_days(days);
  const uint64_t shown = static_cast<uint64_t>(offset < 0 ? -offset : offset);
  const bool west = offset > 0 || (offset == 0 && zero_west);
  std::snprintf(buffer, mail_date_size, "%s, %02u %s %04lld %02d:%02d:%02d %c%02u%02u",
                tz_weekday_short_names[weekday], date.day, tz_month_short_names[date.month - 1],
                static_cast<long long>(date.year), int(secs / 3600), int(secs / 60 % 60), int(secs % 60),
                west ? '-' : '+', unsigned(shown / 3600 % 100), unsigned(shown % 3600 / 60));
  return true;
}

bool mail_format_date_in(char* buffer, uint32_t t, int zone) {
  if (!buffer) return false;
  buffer[0] = '\0';
  tz_calendar cal;
  if (!tz_select(cal, zone)) return false;
  uint32_t probe = t < cal.range_start ? cal.range_start : t >= cal.range_end ? cal.range_end - 1 : t;
  tz_date d;
  if (!tz_break_down(cal, probe, d)) return false;
  return mail_format_date_at(buffer, t, d.offset, false);
}

bool mail_format_date(char* buffer, uint32_t t) {
  int zone = 0;
  tz_detect_local(zone);
  return mail_format_date_in(buffer, t, zone);
}
