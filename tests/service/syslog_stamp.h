// The stamp an event log datagram carries for `t` in the zone of `cal`: "Mmm dd hh:mm:ss", the day
// padded with a blank (RFC 3164); "" when the calendar cannot show the time.
#pragma once

#include <cstdio>
#include <string>

#include "base/timezone.h"

namespace kxtest {

inline std::string syslog_stamp(const tz_calendar& cal, uint32_t t) {
  tz_date d;
  if (!tz_break_down(cal, t, d)) return {};
  char b[32];
  std::snprintf(b, sizeof b, "%s %2d %02d:%02d:%02d", tz_month_short_names[d.month], d.day_of_month + 1, d.hour,
                d.minute, d.second);
  return b;
}

}  // namespace kxtest
