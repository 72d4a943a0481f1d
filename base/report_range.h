// Report time ranges: "the previous seven days", "this month", "yesterday from 08:00 for ten
// hours", resolved against a given now in the local time of a zone.
//
// A report's time span is a settings tree in one of two forms: a range ("anchor", "granularity",
// "rangestart", "rangelength", "forward") or a time frame (elements "direction", "move" and
// "include" with months, days, hours, minutes and seconds). `report_range_parse` reads it and
// answers {start, end}, optionally shifted by whole periods (the report pages' previous and next
// buttons). The tree is read into `report_range_settings` first; the computation works on that.
// Pure functions of their arguments, the zone tables and (when the span names no zone) the
// machine's zone.
#pragma once

#include <cstdint>

struct tz_calendar;
struct xml_obj;

enum time_unit : int {
  time_unit_second = 0,
  time_unit_minute = 1,
  time_unit_hour = 2,
  time_unit_day = 3,
  time_unit_week = 4,
  time_unit_month = 5,
  time_unit_year = 6,  // accepted only where said
};

// The unit named by `text` (ASCII case ignored); false, and `out` day, for an unknown or missing
// name or for "year" when `allow_year` is false.
bool time_unit_parse(int& out, const char* text, bool allow_year);

// A span's settings, with the defaults and clamps of the tree form applied.
struct report_range_settings {
  int zone = -1;                    // zone index; -1: the machine's zone
  int anchor = time_unit_day;       // now is rounded down to this unit first
  bool time_frame = false;
  // Range form.
  int granularity = time_unit_day;  // year is not allowed (counts as day)
  int32_t range_start = 0;          // units before (or after) the anchor, 0 ... 2^31-1
  uint32_t range_length = 1;        // 1 ... 2^31-1 units
  bool forward = true;
  // Time frame form, by index: 0 months, 1 days, 2 hours, 3 minutes, 4 seconds.
  bool frame_forward[5] = {true, true, true, true, true};
  uint32_t move[5] = {};
  int32_t include[5] = {};
  int32_t uihint = -1;              // passed through for the page (0 ... 10, -1 none)
};

// Reads the settings of a span tree (null: an empty tree).
report_range_settings report_range_read(const xml_obj* tree);

// The range of the span at `now`, shifted by `period_shift` whole periods. A range form's start and
// end are both counted in units from the anchored time (a month that lacks the day ends on its
// last), so a range of the units before the anchor ends at it; a time frame's end is one period
// after its start (report_range_end_of). On failure zone -1, uihint -1, start and end 0.
bool report_range_compute(uint32_t now, const report_range_settings& s, int period_shift,
                          int& zone, uint32_t& start, uint32_t& end, int32_t& uihint);
bool report_range_parse(uint32_t now, const xml_obj* tree, int period_shift, int& zone,
                        uint32_t& start, uint32_t& end, int32_t& uihint);

// Shifts `start` by whole periods of the span and sets `end` one period after it; `time_frame`
// selects the period of the "include" amounts instead of "rangelength" units. `cal` has the
// span's zone selected. False when a step leaves the calendar.
bool report_range_end_of(const report_range_settings& s, int period_shift, bool time_frame,
                         const tz_calendar& cal, uint32_t& start, uint32_t& end);
bool report_range_end(const xml_obj* tree, int period_shift, bool time_frame,
                      const tz_calendar& cal, uint32_t& start, uint32_t& end);
