// Dates of the page templates: a time written through a format of fields in braces, in a zone of
// the built-in zone table (base/timezone.h), never through the C library's local time.
//
// Fields "{[0][width]name}": year (width 2: without century), month, week (of the month), mondesc,
// th, day, hour, min, sec, wday, wnday; any other name writes nothing. The text after each field
// is copied. The format's first character is taken as the first field's "{".
// Weeks start on Sunday and belong to the month of their Sunday.
//
// Pure functions of their arguments and the constant tables; any thread.
#pragma once

#include <cstdint>

class MemQ;

// The machine's zone (tz_detect_local), detected once.
int tpl_local_zone();

// Writes `time` through `format` in zone `zone`; nothing for time 0, a null format or a time the
// calendar cannot show.
void tpl_format_date_in(int zone, const char* format, MemQ& out, uint32_t time);
inline void tpl_format_date(const char* format, MemQ& out, uint32_t time) {
  tpl_format_date_in(tpl_local_zone(), format, out, time);
}
// Week of the month (1-6) of the local time; 0 when the calendar cannot show it.
int tpl_week_of_month_in(int zone, uint32_t time);
inline int tpl_week_of_month(uint32_t time) { return tpl_week_of_month_in(tpl_local_zone(), time); }
