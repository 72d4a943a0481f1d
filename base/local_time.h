// The local time a person reads: the machine's zone (tz_detect_local) through the zone table, the
// zone every page, mail, report and log line writes its times in. File names, trace lines and
// archive entries use this too, never the C library's local time: its rules differ for a zone the
// table has no row for (the pages then show the nearest row's), so the two would name one moment
// by two times of day. Any thread; no state but the zone detected once per process.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct tz_calendar;

// `cal` with the machine's zone selected; false only when the zone cannot be selected.
bool local_calendar(tz_calendar& cal);

// The calendar fields of `t` in that zone: tm_wday, tm_yday and tm_gmtoff (seconds east of UTC)
// filled, tm_isdst 0, no zone name. Outside the calendar's years (before 1993) the fields of UTC,
// which still name the instant; `in_zone` tells which.
std::tm local_tm(int64_t t, bool* in_zone = nullptr);

// `t` through a strftime format, fields as local_tm gives them (%Z and %z are not to be used).
std::string local_time_text(int64_t t, const char* format);

// Has the platform's event log stamp its datagrams in this local time; a program's start-up calls
// it before its first report.
void event_log_stamps_in_local_time();
