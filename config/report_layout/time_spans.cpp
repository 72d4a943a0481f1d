#include "config/report_layout/time_spans.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "base/timezone.h"
#include "base/timezone_table.h"
#include "base/xml.h"
#include "config/report_timeframe.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"

namespace {

const char* const k_days[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

}  // namespace

void report_fill_business_hours(xml_obj* start, xml_obj* end, xml_obj* days) {
  config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID);
  auto value = [&](const std::string& path, const char* def) -> std::string {
    sz_ptr v;
    if (site && site->get_property(path.c_str(), v) && v) return v.get();
    return def;
  };
  const std::string base = "defaults/business_hours/";
  const char* const defaults[2][3] = {{"9", "0", "AM"}, {"6", "0", "PM"}};
  const char* const parts[3] = {"hour", "minute", "part"};
  xml_obj* const ends[2] = {start, end};
  for (int e = 0; e < 2; ++e)
    for (int p = 0; p < 3; ++p)
      xml_add_value(ends[e], parts[p], value(base + (e ? "end/" : "start/") + parts[p], defaults[e][p]).c_str());
  for (int d = 0; d < 7; ++d)  // the settings keep the days below "dyas"
    xml_add_value(days, k_days[d], value(base + "dyas/" + k_days[d], d == 0 || d == 6 ? "false" : "true").c_str());
}

namespace {

// The "ihours" filter of every span of this call.
xml_ptr business_hours_filter(xml_obj* selection) {
  xml_obj* ih = xml_find_child(selection, "ih");
  xml_ptr scratch(xml_new());  // new empty elements where the selection has none to use
  xml_obj* start = xml_find_child(ih, "start");
  xml_obj* end = xml_find_child(ih, "end");
  xml_obj* days = xml_find_child(ih, "days");
  if (!days) start = end = nullptr;
  if (!start) start = xml_add_new_child(scratch.get(), "start");
  if (!end) end = xml_add_new_child(scratch.get(), "end");
  if (!days) days = xml_add_new_child(scratch.get(), "days");
  xml_ptr ihours(xml_new());
  const char* preset = xml_get_text(ih, "preset", "all");
  xml_add_value(ihours.get(), "preset", preset);
  if (strcasecmp(preset, "business") == 0) {
    xml_clear(start);
    xml_clear(end);
    xml_clear(days);
    report_fill_business_hours(start, end, days);
  }
  xml_add_child(ihours.get(), "start", xml_clone(start));
  xml_add_child(ihours.get(), "end", xml_clone(end));
  xml_add_child(ihours.get(), "days", xml_clone(days));
  return ihours;
}

// The values every span starts with.
void new_span_head(xml_obj* ts, const char* subid, const char* zone, bool right, const xml_obj* ihours) {
  xml_add_value(ts, "subid", subid);
  xml_add_value(ts, "tz", zone);
  xml_add_value(ts, "forward", "false");
  xml_add_value(ts, "rangestart", right ? "1" : "0");
  xml_add_value(ts, "rangelength", "1");
  xml_add_child(ts, "ihours", xml_clone(ihours));
}

struct period_row {
  const char* word;      // "tf" / "vs" text
  const char* granularity;
  const char* right_name;
  const char* left_name;
  const char* label;
};

const period_row k_rows[] = {
    {"hour", "hour", "One Hour, From \"This\" Minute", "\"This\" Hour", "1 Hour"},
    {"week", "week", "One Week, From \"This\" Minute", "\"This\" Week", "1 Week"},
    {"month", "month", "One Month, From \"This\" Minute", "\"This\" Month", "1 Month"},
    {"day", "day", "One Day, From \"This\" Minute", "\"This\" Day", "1 Day"},
};

void put_row(xml_obj* ts, const period_row& row, bool right) {
  xml_add_value(ts, "granularity", row.granularity);
  xml_add_value(ts, "anchor", right ? "minute" : row.granularity);
  xml_add_value(ts, "name", right ? row.right_name : row.left_name);
}

// The three frame elements go when nothing filled them: a span that has them is read as a time
// frame, and empty ones would make it cover nothing.
void drop_empty_frame(xml_obj* ts) {
  xml_obj* e[3] = {xml_find_child(ts, "include"), xml_find_child(ts, "move"), xml_find_child(ts, "direction")};
  for (xml_obj* x : e)
    if (x && x->count != 0) return;
  for (xml_obj* x : e) xml_free(x);
}

std::string text_or(const xml_obj* ts, const char* name, const char* def) {
  const char* v = xml_get_text(ts, name, nullptr);
  return v ? v : def;
}

}  // namespace

std::string report_server_zone_text() {
  int index = -1;
  if (!tz_detect_local(index) || index < 0 || index >= kTzZoneCount) return "-1";
  return std::to_string(static_cast<int32_t>(tz_zone_table[index].id));
}

report_span_labels report_write_time_spans(xml_obj* selection, xml_obj* timespans, bool right, uint32_t now) {
  report_span_labels out;
  const xml_ptr ihours = business_hours_filter(selection);
  const std::string zone = report_server_zone_text();
  const char* tf = xml_get_text(selection, "tf", "day");
  const char* vs = xml_get_text(selection, "vs", "");

  // Span 1: the frame elements first, filled only by the hour row or an expression.
  xml_obj* ts1 = xml_add_new_child(timespans, "ts");
  xml_obj* include = xml_add_new_child(ts1, "include");
  xml_obj* move = xml_add_new_child(ts1, "move");
  xml_obj* direction = xml_add_new_child(ts1, "direction");
  new_span_head(ts1, "1", zone.c_str(), right, ihours.get());
  const period_row* row = &k_rows[3];
  for (const period_row& r : k_rows)
    if (strcasecmp(tf, r.word) == 0) row = &r;
  put_row(ts1, *row, right);
  out.period = row->label;
  out.granularity = tf;
  if (row == &k_rows[0]) {
    xml_add_value(include, "hours", "1");
    // Right-aligned: the hour before the current minute. A calendar hour is the current one, as its
    // name says, so it is not moved back.
    xml_add_value(move, "hours", right ? "1" : "0");
    xml_add_value(direction, "hours", "backward");
  }
  if (std::strchr(tf, ';')) {
    // From the start of today the parser replaces the row's anchor with the unit it places the frame
    // in; a text it cannot read leaves the row as it is.
    uint32_t anchor = 0;
    rpt_timeframe_set_from_text(ts1, tf, anchor, now);
    out.period = text_or(ts1, "desc", "Adhoc");
    out.granularity = text_or(ts1, "wiztimeframe", "Adhoc");
  }
  drop_empty_frame(ts1);

  // Span 2.
  if (!*vs) return out;
  xml_obj* ts2 = xml_add_new_child(timespans, "ts");
  new_span_head(ts2, "2", zone.c_str(), right, ihours.get());
  bool known = false;
  if (std::strchr(vs, ';')) {
    uint32_t anchor = 0;
    known = rpt_timeframe_set_from_text(ts2, vs, anchor, now);
    if (known) out.comparison_label = text_or(ts2, "desc", "Adhoc");
  } else if (strcasecmp(vs, "3month") == 0) {
    xml_add_value(ts2, "granularity", "month");
    xml_add_value(ts2, "anchor", right ? "minute" : "month");
    xml_add_value(ts2, "name", right ? "3 Months, From \"This\" Minute" : "\"This\" Month and the Previous two Months");
    xml_set_value(ts2, "rangestart", right ? "3" : "2");
    xml_set_value(ts2, "rangelength", "3");
    out.comparison_label = "3 Months";
    known = true;
  } else {
    for (const period_row& r : k_rows)
      if (r.word != k_rows[0].word && strcasecmp(vs, r.word) == 0) {
        put_row(ts2, r, right);
        out.comparison_label = r.label;
        known = true;
      }
  }
  if (!known) {
    xml_free(ts2);
    out.comparison_label.clear();
    return out;
  }
  out.comparison = true;
  return out;
}
