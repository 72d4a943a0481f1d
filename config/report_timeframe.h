// Report time frames: an expression such as "2026/03/08,14:00:00;-0.01:00:00;uihint:3" turned into
// the time-frame tree of a report template (its zone, anchor unit, move, length and names).
//
// Expression parts are separated by ";": "tz:<zone id>", "yyyy/mm/dd[,hh:mm:ss]" (slash or
// backslash), "+d.hh:mm:ss" / "-d.hh:mm:ss" (relative to the first date), "uihint:<n>"; parts that
// match none are ignored. Dates are local in the given zone, else the machine's (tz_detect_local).
// The tree written is the one base/report_range.h reads back, so the frame resolves at the anchor
// to the two times of the expression.
//
// Arithmetic is 64-bit and done in the zone's wall-clock time; any date outside the calendar gives
// false and never a wrapped time. Pure functions of their arguments (and, for an anchor of 0, the
// clock and the machine's zone); any thread.
#pragma once

#include <cstdint>
#include <string>

struct tz_calendar;
struct xml_obj;

struct timeframe_spec {
  int zone = -1;              // index into the zone table
  int64_t zone_number = 0;    // as written in the expression
  uint32_t first = 0;         // UTC seconds since 1970
  uint32_t second = 0;
  int count = 0;              // absolute times read (a relative offset makes it 2)
  int hint = -1;
  bool backward = false;      // relative offset: sign "-"
  uint64_t days = 0, hours = 0, minutes = 0, seconds = 0;
  bool zone_given = false;
  bool relative = false;
};

// A calendar difference; all parts carry the same sign.
struct timeframe_span {
  int64_t months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};

// True when at least one absolute time was read. A local time the change to standard time repeats
// is its first pass, or its second when `clock` (the writer's, 0 none) lies in that second pass at
// or after it, so a writer's own "now" written as local text names that instant.
bool timeframe_parse(const char* text, timeframe_spec& out, uint32_t clock = 0);
// a - b in local calendar units of the selected zone; false outside the calendar.
bool timeframe_duration(const tz_calendar& cal, uint32_t a, uint32_t b, timeframe_span& out);
// The anchor unit (chosen when `unit` is empty) and the frame start's move from the anchor rounded
// down to it, such that base/report_range.h reads the start back exactly. An anchor of 0 becomes
// the start of the current local day (kept unrounded in `anchor`), and the unit chosen is then a
// day or coarser, so the frame reads the same at any time of that day; the day is that of `now`
// (0: rpt_timeframe_now()). False with fewer than two times or outside the calendar.
bool timeframe_anchor_unit(const timeframe_spec& spec, timeframe_span& move, std::string& unit, uint32_t& anchor,
                           uint32_t now = 0);
// The clock that an anchor of 0 reads, seconds since 1970; `clock` null gives back the system's.
// Tests set their own.
void rpt_timeframe_set_clock(uint32_t (*clock)());
uint32_t rpt_timeframe_now();
// Writes the frame of `text` into `tree`; false (tree unchanged) for a null tree, fewer than two
// times or a date outside the calendar. A non-zero `anchor` uses the tree's own "anchor" unit; with
// 0 the unit chosen replaces it and the day is that of `now`, the writer's clock (0: the clock; a
// writer that sends its moment as the request's reference passes the same). The writer's clock
// (`anchor` when not 0) says which pass of a repeated local time the text names (timeframe_parse).
bool rpt_timeframe_set_from_text(xml_obj* tree, const char* text, uint32_t& anchor, uint32_t now = 0);
