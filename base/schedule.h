// Recurring schedules in the local time of a zone: once, daily, weekly or monthly windows.
//
// Maintenance windows and scheduled reports read a schedule from their record's tree
// (`schedule_parse`) into a compact `schedule_record`, then ask for the next or current window at
// a given moment (`schedule_next`, with the clock passed in). Windows are placed at the start
// offset's local wall-clock time on each day, through the built-in zone calendar. Both functions
// are pure functions of their arguments and the constant zone tables.
#pragma once

#include <cstdint>

struct xml_obj;

// flags: bits 0-1 the kind, bit 2 the end is a number of runs, bit 3 monthly by day number.
inline constexpr uint8_t kScheduleKindMask = 3;
inline constexpr uint8_t kScheduleOnce = 0;
inline constexpr uint8_t kScheduleDaily = 1;
inline constexpr uint8_t kScheduleWeekly = 2;
inline constexpr uint8_t kScheduleMonthly = 3;
inline constexpr uint8_t kScheduleEndsAfterRuns = 4;
inline constexpr uint8_t kScheduleByDayNumber = 8;

// Weekday bits of `days`.
inline constexpr uint8_t kScheduleMonday = 1, kScheduleTuesday = 2, kScheduleWednesday = 4,
                         kScheduleThursday = 8, kScheduleFriday = 16, kScheduleSaturday = 32,
                         kScheduleSunday = 64;

struct schedule_record {
  uint8_t flags = 0;
  uint8_t ordinal = 0;       // monthly by weekday: 1-4 the n-th, 5 the last
  uint8_t days = 0;          // weekday bits (weekly: the days; monthly by weekday: the day)
  uint8_t day_of_month = 0;  // monthly by day number: 1-31
  int32_t zone = -1;         // zone index, -1 unknown
  uint32_t active_from = 0;  // first moment of the schedule
  uint32_t until = 0;        // end time (ends at a date), run count (ends after runs), or 0
  uint32_t start = 0;        // window start: local time of day, in seconds (may hold whole days)
  uint32_t duration = 0;     // window length in seconds
  uint32_t recurrence = 0;   // every n days, weeks or months
};

struct schedule_window {
  uint32_t start = 0;
  uint32_t end = 0;
};

// Fills `out` from a record's tree ("tz", "type", "activefrom", "until", "start", "duration",
// "daily", "weekly", "monthly"); false when a required part is missing or does not parse.
bool schedule_parse(schedule_record& out, const xml_obj* tree);

// The next window, or the current one with its start raised to `now` (rounded down to the
// minute); false when the schedule gives none. A "once" schedule has one window: on active
// from's day at the start time (raised to active from), and none after it has ended. `previous_start` is set for daily schedules to the
// start of the last window that began on an earlier day (0 when there is none); 0 otherwise.
bool schedule_next(schedule_window& out, const schedule_record& s, uint32_t now,
                   uint32_t& previous_start);
