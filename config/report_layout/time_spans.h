// The time spans of a quick report: span 1 (the report's period from the selection's "tf") and
// span 2 (the comparison period from "vs"), each "ts" entry with its own copy of the business-hours
// filter of the selection's "ih". base/report_range.h reads the entries back.
// Callers hold the configuration read lock (the site settings record gives the business hours).
#pragma once

#include <cstdint>
#include <string>

struct xml_obj;

struct report_span_labels {
  std::string period;       // "1 Hour", "1 Day" ... or an expression's "desc" ("Adhoc")
  std::string granularity;  // the selection's "tf", or an expression's "wiztimeframe" ("Adhoc")
  bool comparison = false;  // span 2 exists
  std::string comparison_label;  // "1 Day" ... "3 Months", an expression's "desc", "" without span 2
};

// Appends span 1 and, when "vs" is given and understood, span 2 to `timespans`. A "business" preset
// of "ih" rewrites the selection's "ih" "start", "end" and "days" from the site settings. An
// expression is placed against the day of `now`, the report's reference time (0: the clock).
report_span_labels report_write_time_spans(xml_obj* selection, xml_obj* timespans, bool right_aligned,
                                           uint32_t now = 0);

// Appends the site's business hours to the three elements: "hour", "minute", "part" of the start
// and the end, and the seven week days, each with its default where the site settings have none.
void report_fill_business_hours(xml_obj* start, xml_obj* end, xml_obj* days);

// The zone id of the machine's zone as spans keep it in "tz": signed decimal, "-1" when the zone
// table knows no zone that matches.
std::string report_server_zone_text();
