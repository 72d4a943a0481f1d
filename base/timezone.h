// The zone calendar: local days, dates and date texts in one of the 77 built-in zones.
//
// The service works in UTC seconds (unsigned 32-bit since 1970) and shows and schedules in the
// local time of a zone chosen by its id. A `tz_calendar` is a plain value: make one on the stack,
// select a zone with `tz_select`, use it within the call. Every operation needs a selected zone
// and answers false when none is, when a time lies before the range start (local 1993-01-01),
// when a day number would pass kTzMaxDayNumber (local 2099-12-31), or when a built time leaves
// the range. All functions are pure functions of their arguments and the constant tables, so
// any thread may use its own calendar. The machine's zone is only read by `tz_detect_local`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/timezone_table.h"

class MemQ;

struct tz_calendar {
  uint32_t range_start = 0;  // local 1993-01-01 00:00 of the zone (its t0)
  uint32_t range_end = 0;    // local 2100-01-01 00:00: first instant after the calendar
  int32_t zone = -1;         // index into tz_zone_table, -1: none selected
};

// A broken-down time (`tz_break_down`). Months, days of month and days of year count from 0.
struct tz_date {
  uint32_t day_start = 0;    // UTC instant of the local midnight that begins the day
  int32_t year = 0;
  int32_t day_of_year = 0;
  int32_t month = 0;         // 0-11
  int32_t day_of_month = 0;  // 0-based
  int32_t week_of_month = 0;
  int32_t weekday = 0;       // 0 Sunday ... 6 Saturday
  int32_t seconds = 0;       // local wall-clock seconds since midnight
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t offset = 0;        // seconds, bias convention: UTC = local + offset
  int32_t day_number = 0;    // days since local 1993-01-01
  bool leap = false;
  bool shifted = false;      // the time lies in the entry's shifted period
};

extern const char* const tz_weekday_names[7];
extern const char* const tz_weekday_short_names[7];
extern const char* const tz_month_names[12];
extern const char* const tz_month_short_names[12];

// The row whose id equals `id`, or -1.
int tz_zone_by_id(uint32_t id);
// A zone id written in decimal: unsigned, or as a signed 32-bit number (ids of 2^31 and above then
// appear negative). False for anything else.
bool tz_zone_id_parse(const char* text, uint32_t& id);

// Selects zone `index` (0-76) and sets the range; false (and no zone) for any other index.
bool tz_select(tz_calendar& cal, int index);

// The UTC instant at which the local day containing `t` began.
bool tz_day_start(const tz_calendar& cal, uint32_t& out, uint32_t t);
// Names other parts of the system use for the same computation.
inline bool tz_local_day_start(const tz_calendar& cal, uint32_t& out, uint32_t t) {
  return tz_day_start(cal, out, t);
}
inline bool tz_utc_to_local(const tz_calendar& cal, uint32_t& out, uint32_t t) {
  return tz_day_start(cal, out, t);
}

// Fills `out` for `t`; with `is_day_start` the time is taken as a day start itself.
bool tz_break_down(const tz_calendar& cal, uint32_t t, tz_date& out, bool is_day_start = false);

// Start of the local week (Sunday), month or year (on the calendar's year grid) containing `t`.
bool tz_start_of_week(const tz_calendar& cal, uint32_t& out, uint32_t t);
bool tz_start_of_month(const tz_calendar& cal, uint32_t& out, uint32_t t);
bool tz_start_of_year(const tz_calendar& cal, uint32_t& out, uint32_t t);

// The record's local date moved by `months` at the record's local time of day. A day the target
// month lacks (the 29th to 31st) rolls over to the first of the following month (February 29 is
// kept in leap years): January 31 + 1 month is March 1.
bool tz_add_months(const tz_calendar& cal, const tz_date& r, int months, uint32_t& out);
// The local day `days` after the record's day, at the record's local time of day.
bool tz_add_days(const tz_calendar& cal, const tz_date& r, int days, uint32_t& out);

// The instant of local wall-clock time `seconds` after the midnight of the day that begins at
// `day_start` (whole days in `seconds` move by local days). On a daylight-saving change day this
// differs from plain addition; a time the change skips comes out an hour later.
bool tz_at_local_time(const tz_calendar& cal, uint32_t day_start, int64_t seconds, uint32_t& out);
// The start of local day number `day_number` (0 = 1993-01-01).
bool tz_day_start_of_number(const tz_calendar& cal, int64_t day_number, uint32_t& out);

// The UTC time of a local date and time: month 0-11, day 0-based (may run into later months),
// hour may be negative or above 23 (plain hours are then added to the day start).
bool tz_make_time(const tz_calendar& cal, uint32_t& out, int year, int month, int day, int hour,
                  int minute, int second);

// Parses "year/month/day[,hour[:minute[:second]]]" (local; months and days 1-based) or a text
// that is one number (a raw UTC time). Days past the month's end are limited to its last day.
bool tz_parse_date(const tz_calendar& cal, uint32_t& out, std::string_view text);

// Formats `t` with a Windows-style date pattern (a single letter is a standard format such as
// "d", "F" or "s"); appends to `q` / answers the text. On failure nothing is written / "".
bool tz_format(const tz_calendar& cal, uint32_t t, std::string_view pattern, MemQ& q);
bool tz_format_append(const tz_calendar& cal, uint32_t t, std::string_view pattern, std::string& out);
std::string tz_format_string(const tz_calendar& cal, uint32_t t, std::string_view pattern);

// Month 0-11 of a 0-based day of the year; `day_of_month` receives the 0-based day.
int month_from_day_of_year(int day_of_year, bool leap, int& day_of_month);

// The machine's zone: from TZ, else /etc/localtime, matched to the row with the same offsets all
// this year (the one with the zone's tz name when several have, else the one whose offsets since
// 1993 differ from the zone file's on the fewest days); falls back to the rows with the same
// offsets in January and July, then to those nearest in offset this year, again told apart by the
// past ("GMT Standard Time" for a rule that cannot be read). Always finds an index; answers true.
// Detected once per process.
bool tz_detect_local(int& index);

// The detection with its inputs given: `tz` is the value of TZ (null when unset), `localtime`
// the path of the machine's zone file, `zoneinfo` the zone database folder, `now` the current
// time (its year selects the rules compared).
int tz_detect_zone(const char* tz, const char* localtime, const char* zoneinfo, uint32_t now);
