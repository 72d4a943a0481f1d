#include "clients/mail_date.h"

#include <cstdio>

#include "base/civil_date.h"
#include "base/timezone.h"

bool mail_format_date_in(char* buffer, uint32_t t, int zone) {
  if (!buffer) return false;
  buffer[0] = '\0';
  tz_calendar cal;
  if (!tz_select(cal, zone)) return false;
  uint32_t probe = t < cal.range_start ? cal.range_start : t >= cal.range_end ? cal.range_end - 1 : t;
  tz_date d;
  if (!tz_break_down(cal, probe, d)) return false;
  const int64_t offset = d.offset;  // UTC minus local time, positive west of Greenwich
  const int64_t local = int64_t(t) - offset;
  if (local <= 0) return false;
  // The wall clock of `local` read as UTC: civil date from the day count.
  int64_t days = local / 86400, secs = local % 86400;
  int weekday = int((days + 4) % 7);  // 1970-01-01 was a Thursday
  const civil_date date = civil_from_days(days);
  const int64_t day = date.day, month = date.month, year = date.year;
  const int64_t shown = offset > 0 ? offset : -offset;
  std::snprintf(buffer, mail_date_size, "%s, %02d %s %04lld %02d:%02d:%02d %c%02u%02u",
                tz_weekday_short_names[weekday], int(day), tz_month_short_names[month - 1],
                static_cast<long long>(year), int(secs / 3600), int(secs / 60 % 60), int(secs % 60),
                offset > 0 ? '-' : '+', unsigned(shown / 3600), unsigned(shown % 3600 / 60));
  return true;
}

bool mail_format_date(char* buffer, uint32_t t) {
  int zone = 0;
  tz_detect_local(zone);
  return mail_format_date_in(buffer, t, zone);
}
