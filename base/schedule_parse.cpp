// Reading a schedule from its record's tree (see schedule.h).
#include <strings.h>

#include <algorithm>

#include "base/schedule.h"
#include "base/timezone.h"
#include "base/xml.h"

namespace {

constexpr uint32_t kMaxU32 = 0xFFFFFFFFu;

uint64_t number(const xml_obj* node, const char* name) {
  return xml_get_uint(node, name, 0, kMaxU32, 0);
}

// days, hours, minutes and seconds of an element as seconds; 0xFFFFFFFF means "not set" to the
// window search, so a larger sum stops just below it.
uint32_t seconds_of(const xml_obj* node) {
  const uint64_t s = number(node, "days") * 86400 + number(node, "hours") * 3600 +
                     number(node, "minutes") * 60 + number(node, "seconds");
  return static_cast<uint32_t>(std::min<uint64_t>(s, kMaxU32 - 1));
}

bool same(const char* a, const char* b) { return a != nullptr && strcasecmp(a, b) == 0; }

}  // namespace

bool schedule_parse(schedule_record& out, const xml_obj* tree) {
  out = schedule_record{};
  if (tree == nullptr) return false;
  const char* tz = xml_get_text(tree, "tz", nullptr);
  const char* type = xml_get_text(tree, "type", nullptr);
  const char* active = xml_get_text(tree, "activefrom", nullptr);
  const xml_obj* until = xml_find_child(tree, "until");
  const xml_obj* start = xml_find_child(tree, "start");
  const xml_obj* duration = xml_find_child(tree, "duration");
  if (tz == nullptr || active == nullptr || until == nullptr || type == nullptr) return false;

  schedule_record s;
  uint32_t id = 0;
  s.zone = tz_zone_id_parse(tz, id) ? tz_zone_by_id(id) : -1;
  tz_calendar cal;
  if (!tz_select(cal, s.zone)) return false;
  if (!tz_parse_date(cal, s.active_from, active)) return false;

  const char* until_type = xml_get_text(until, "type", nullptr);
  if (until_type == nullptr) return false;
  if (same(until_type, "date")) {
    // The end date is inclusive: the schedule ends at the same time on the following day.
    uint32_t t = 0;
    tz_date r;
    const char* date = xml_get_text(until, "date", nullptr);
    if (date == nullptr || !tz_parse_date(cal, t, date) || !tz_break_down(cal, t, r) ||
        !tz_add_days(cal, r, 1, s.until))
      return false;
  } else if (same(until_type, "loop")) {
    const xml_obj* loop = xml_find_child(until, "loop");
    if (loop == nullptr) return false;
    s.until = static_cast<uint32_t>(number(loop, "count"));
    s.flags |= kScheduleEndsAfterRuns;
  }

  // The start is a local time of day; each window is placed at that wall-clock time.
  if (start != nullptr) s.start = seconds_of(start);
  if (duration != nullptr) s.duration = seconds_of(duration);

  if (same(type, "daily")) {
    const xml_obj* daily = xml_find_child(tree, "daily");
    if (daily == nullptr || xml_get_text(daily, "recurrence", nullptr) == nullptr) return false;
    s.flags |= kScheduleDaily;
    s.recurrence = static_cast<uint32_t>(number(daily, "recurrence"));
  } else if (same(type, "weekly")) {
    static const struct {
      const char* name;
      uint8_t bit;
    } kDays[] = {{"sunday", kScheduleSunday},     {"monday", kScheduleMonday},
                 {"tuesday", kScheduleTuesday},   {"wednesday", kScheduleWednesday},
                 {"thursday", kScheduleThursday}, {"friday", kScheduleFriday},
                 {"saturday", kScheduleSaturday}};
    const xml_obj* weekly = xml_find_child(tree, "weekly");
    if (weekly == nullptr || xml_get_text(weekly, "recurrence", nullptr) == nullptr) return false;
    for (const auto& d : kDays) {
      const char* v = xml_get_text(weekly, d.name, nullptr);
      if (v == nullptr) return false;
      if (same(v, "true")) s.days |= d.bit;
    }
    s.flags |= kScheduleWeekly;
    s.recurrence = static_cast<uint32_t>(number(weekly, "recurrence"));
  } else if (same(type, "monthly")) {
    const xml_obj* monthly = xml_find_child(tree, "monthly");
    if (monthly == nullptr) return false;
    s.flags |= kScheduleMonthly;
    s.recurrence = xml_get_text(monthly, "recurrence", nullptr) == nullptr
                       ? 1
                       : static_cast<uint32_t>(number(monthly, "recurrence"));
    if (!same(xml_get_text(monthly, "seltype", nullptr), "wday")) {
      s.flags |= kScheduleByDayNumber;
      s.day_of_month = static_cast<uint8_t>(std::min<uint64_t>(number(monthly, "day"), 255));
    } else {
      static const struct {
        const char* name;
        uint8_t bit;
      } kNames[] = {{"sun", kScheduleSunday},   {"mon", kScheduleMonday}, {"tue", kScheduleTuesday},
                    {"wed", kScheduleWednesday}, {"thu", kScheduleThursday}, {"fri", kScheduleFriday},
                    {"sat", kScheduleSaturday}};
      if (const xml_obj* wday = xml_find_child(monthly, "wday")) {
        const char* name = xml_get_text(wday, "name", nullptr);
        for (const auto& n : kNames)
          if (same(name, n.name)) s.days = n.bit;
        s.ordinal = static_cast<uint8_t>(std::min<uint64_t>(number(wday, "pos"), 255));
      }
    }
  }
  // "once" and any other type: kind 0, a single window on active from's day.
  out = s;
  return true;
}
