#include "web/server/tpl_date_format.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/memq.h"
#include "base/timezone.h"

int tpl_local_zone() {
  static const int zone = [] {
    int index = -1;
    return tz_detect_local(index) ? index : -1;
  }();
  return zone;
}

int tpl_week_of_month_in(int zone, uint32_t time) {
  tz_calendar cal;
  uint32_t sunday = 0;
  tz_date d;
  if (!tz_select(cal, zone) || !tz_start_of_week(cal, sunday, time) || !tz_break_down(cal, sunday, d, true))
    return 0;
  return d.day_of_month / 7 + 1;
}

namespace {

void write_number(MemQ& out, bool zero_pad, int width, unsigned value) {
  char b[64];
  std::snprintf(b, sizeof b, zero_pad ? "%0*u" : "%*u", width, value);
  out.append_str(b);
}

void write_name(MemQ& out, const char* name, int width) {
  const size_t n = std::strlen(name);
  out.append(name, width > 0 && static_cast<size_t>(width) < n ? static_cast<size_t>(width) : n);
}

const char* ordinal(int day) {
  switch (day) {
    case 1: case 21: case 31: return "st";
    case 2: case 22: return "nd";
    case 3: case 23: return "rd";
    default: return "th";
  }
}

}  // namespace

void tpl_format_date_in(int zone, const char* format, MemQ& out, uint32_t time) {
  if (time == 0 || !format || !*format) return;
  tz_calendar cal;
  tz_date d;
  if (!tz_select(cal, zone) || !tz_break_down(cal, time, d)) return;
  const char* p = format + 1;  // the first character stands for the first field's brace
  for (;;) {
    const char* close = std::strchr(p, '}');
    const size_t len = close ? static_cast<size_t>(close - p) : std::strlen(p);
    std::string spec(p, len < 510 ? len : 510);
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.pop_back();
    size_t i = 0;
    while (i < spec.size() && (spec[i] == ' ' || spec[i] == '\t')) ++i;
    const bool zero_pad = i < spec.size() && spec[i] == '0';
    int width = 0;
    while (i < spec.size() && std::isdigit(static_cast<unsigned char>(spec[i]))) {
      if (width < 100) width = width * 10 + (spec[i] - '0');
      ++i;
    }
    if (width > 16) width = 16;
    const char* name = spec.c_str() + i;
    const int day = d.day_of_month + 1;
    if (!strcasecmp(name, "year"))
      write_number(out, zero_pad, width, static_cast<unsigned>(width == 2 ? d.year % 100 : d.year));
    else if (!strcasecmp(name, "month")) write_number(out, zero_pad, width, static_cast<unsigned>(d.month + 1));
    else if (!strcasecmp(name, "week"))
      write_number(out, zero_pad, width, static_cast<unsigned>(tpl_week_of_month_in(zone, time)));
    else if (!strcasecmp(name, "mondesc")) write_name(out, tz_month_names[d.month], width);
    else if (!strcasecmp(name, "th")) out.append_str(ordinal(day));
    else if (!strcasecmp(name, "day")) write_number(out, zero_pad, width, static_cast<unsigned>(day));
    else if (!strcasecmp(name, "hour")) write_number(out, zero_pad, width, static_cast<unsigned>(d.hour));
    else if (!strcasecmp(name, "min")) write_number(out, zero_pad, width, static_cast<unsigned>(d.minute));
    else if (!strcasecmp(name, "sec")) write_number(out, zero_pad, width, static_cast<unsigned>(d.second));
    else if (!strcasecmp(name, "wday")) write_name(out, tz_weekday_names[d.weekday], width);
    else if (!strcasecmp(name, "wnday")) write_number(out, zero_pad, width, static_cast<unsigned>(d.weekday));
    if (!close) return;
    const char* open = std::strchr(close + 1, '{');
    out.append(close + 1, open ? static_cast<size_t>(open - close - 1) : std::strlen(close + 1));
    if (!open) return;
    p = open + 1;
  }
}
