// Title templates of report cells: literal text with %name% variables. Compiling registers the
// properties the variables need (and requests them for the cell's selection) and formats the time
// variables at once; rendering fills in one object's property values from the fetched answer.
// "%%" is one percent sign; an unknown variable, and everything after it, stays as written.
// One job thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How a report writes a point in time: one 24-hour clock in tables, titles and chart axes.
inline constexpr const char* report_time_pattern = "dddd, MMMM dd, yyyy HH:mm:ss";

struct report_data_context;
struct report_selection;
struct report_timespan;
struct tz_calendar;

struct title_segment {
  int32_t property = -1;  // -1: literal text
  uint32_t length = 0;    // literal segments: bytes of `literal`
  uint32_t format = 0;    // 0 text, 1 time, 2 duration
};

struct compiled_title {
  std::vector<title_segment> segments;
  std::string literal;  // the literal text of all literal segments, in order
};

compiled_title compile_title_template(report_data_context& ctx, const char* text, uint32_t now,
                                      const report_timespan* timespan, const report_selection* selection);
std::string render_title_template(const report_data_context& ctx, const compiled_title* title, uint32_t id_low,
                                  uint32_t id_high, const tz_calendar* calendar);
