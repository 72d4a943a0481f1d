/*
 * Turns a Unix time into calendar fields through the zone table, with UTC as the fallback, and
 * formats those fields as text.
 */
#include "base/local_time.h"

#include "base/timezone.h"
#include "platform/event_log.h"

bool local_calendar(tz_calendar& cal) {
  int zone = -1;
  return tz_detect_local(zone) && tz_select(cal, zone);
}

std::tm local_tm(int64_t t, bool* in_zone) {
  std::tm out{};
  tz_calendar cal;
  tz_date d;
  // The range test comes first because the time is cast to 32 unsigned bits: -1 would become
  // 4294967295.
  const bool zoned = t >= 0 && t <= int64_t(UINT32_MAX) && local_calendar(cal) && tz_break_down(cal, uint32_t(t), d);
  if (in_zone) *in_zone = zoned;
  if (!zoned) {
    const time_t tt = time_t(t);
    ::gmtime_r(&tt, &out);
    out.tm_zone = nullptr;
    return out;
  }
  out.tm_year = d.year - 1900;
  out.tm_mon = d.month;
  // The table counts days from 0 but tm_mday counts from 1; months count from 0 in both.
  out.tm_mday = d.day_of_month + 1;
  out.tm_hour = d.hour;
  out.tm_min = d.minute;
  out.tm_sec = d.second;
  out.tm_wday = d.weekday;
  out.tm_yday = d.day_of_year;
  out.tm_isdst = 0;
  out.tm_gmtoff = -d.offset;  // the table's offset is UTC minus local
  out.tm_zone = nullptr;
  return out;
}

std::string local_time_text(int64_t t, const char* format) {
  const std::tm parts = local_tm(t);
  char text[256];
  const size_t n = std::strftime(text, sizeof text, format, &parts);
  // strftime answers 0 when the text does not fit in the 256 bytes, and the result is then empty.
  return std::string(text, n);
}

void event_log_stamps_in_local_time() {
  // RFC 3164 carries no zone: the receiver reads the stamp as the sender's wall clock.
  platform::event_log_set_stamp([](uint32_t now) { return local_time_text(now, "%b %e %H:%M:%S"); });
}
