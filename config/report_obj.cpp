/*
 * Turns a report's settings tree into a delivery plan and answers queries about it. Attaching a
 * tree checks its identity, picks the mode, fills in missing schedule values and then calls
 * load_schedule, which computes the next run and hands one task to the planner. Interval, last run
 * and next run are shared with the delivery tasks and are accessed under the report's own mutex,
 * while the mode is set on attach and read without it. Coverage questions are passed on to the
 * report's template.
 */
#include "config/report_obj.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "base/schedule.h"
#include "base/timezone.h"
#include "config/state_file.h"
#include "config/task_routines.h"
#include "config/type_ids.h"

namespace T = config_typeid;

namespace {

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

// A null first argument matches nothing, so a missing setting falls through to the last branch of
// a caller's chain.
bool same(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }

// The zone named by "tz", or -1.
int zone_of(const xml_obj* tree) {
  uint32_t id = 0;
  const char* tz = xml_value_text(tree, "tz");
  return tz && tz_zone_id_parse(tz, id) ? tz_zone_by_id(id) : -1;
}

int machine_zone() {
  int zone = -1;
  return tz_detect_local(zone) ? zone : -1;
}

// Saturates instead of wrapping: a huge interval lands at the largest time, not at a small one in
// the past.
uint32_t clamp_u32(uint64_t v) { return v > kU32Max ? kU32Max : static_cast<uint32_t>(v); }

uint32_t save_minutes(const xml_obj* tree) {
  // A missing value and an explicit 0 both become 15 minutes, so the repeat period is never zero.
  const uint32_t every = xml_get_uint(tree, "saveevery", 0, kU32Max, 0);
  return every ? every : 15;
}

// The calendar schedule of an e-mailed report.
schedule_record email_schedule(const xml_obj* tree, uint32_t last_run) {
  schedule_record s;
  s.zone = zone_of(tree);
  if (s.zone < 0) s.zone = machine_zone();
  // Without "activefrom" the calendar counts from the last run.
  uint32_t from = xml_get_uint(tree, "activefrom", 0, kU32Max, last_run);
  // Rounds up to a full minute: 61 becomes 61 + 60 - 1 = 120, while 120 stays. The sum is 64-bit
  // so that a value near the limit is clamped rather than wrapped.
  if (from % 60) from = clamp_u32(uint64_t(from) + 60 - from % 60);
  s.active_from = from;
  s.until = 0;
  s.duration = 1;
  const xml_obj* start = xml_find_child(tree, "start");
  // Seconds after midnight: 8 hours and 30 minutes give 28800 + 1800 = 30600. A missing "start"
  // element leaves both parts to their default of 0.
  s.start = 3600 * xml_get_uint(start, "hours", 0, 23, 0) + 60 * xml_get_uint(start, "minutes", 0, 59, 0);
  const char* scheduling = xml_value_text(tree, "scheduling");
  if (same(scheduling, "daily")) {
    s.flags = kScheduleDaily;
    s.recurrence = xml_get_uint(xml_find_child(tree, "daily"), "recurrence", 1, kU32Max, 1);
  } else if (same(scheduling, "monthly")) {
    const xml_obj* monthly = xml_find_child(tree, "monthly");
    s.flags = kScheduleMonthly;
    s.recurrence = xml_get_uint(monthly, "recurrence", 1, kU32Max, 1);
    const char* seltype = xml_value_text(monthly, "seltype");
    // A missing "seltype" counts as "wday"; any other value selects by day number.
    if (seltype && !same(seltype, "wday")) {
      s.flags |= kScheduleByDayNumber;
      s.day_of_month = static_cast<uint8_t>(xml_get_uint(monthly, "day", 1, 31, 1));
    } else {
      static constexpr struct {
        const char* name;
        uint8_t bit;
      } kNames[] = {{"sun", kScheduleSunday},    {"mon", kScheduleMonday},   {"tue", kScheduleTuesday},
                    {"wed", kScheduleWednesday}, {"thu", kScheduleThursday}, {"fri", kScheduleFriday},
                    {"sat", kScheduleSaturday}};
      const xml_obj* wday = xml_find_child(monthly, "wday");
      const char* name = xml_value_text(wday, "name");
      for (const auto& n : kNames)
        if (same(name, n.name)) s.days = n.bit;
      s.ordinal = static_cast<uint8_t>(xml_get_uint(wday, "pos", 0, 10, 0));
    }
  } else {
    const xml_obj* weekly = xml_find_child(tree, "weekly");
    s.flags = kScheduleWeekly;
    s.recurrence = xml_get_uint(weekly, "recurrence", 1, kU32Max, 1);
    static constexpr struct {
      const char* name;
      uint8_t bit;
    } kDays[] = {{"sunday", kScheduleSunday},     {"monday", kScheduleMonday},   {"tuesday", kScheduleTuesday},
                 {"wednesday", kScheduleWednesday}, {"thursday", kScheduleThursday}, {"friday", kScheduleFriday},
                 {"saturday", kScheduleSaturday}};
    // A day without a value counts as chosen; only an explicit other value leaves it out.
    for (const auto& d : kDays)
      if (xml_get_bool(weekly, d.name, true)) s.days |= d.bit;
  }
  return s;
}

}  // namespace

kx6_report_obj::kx6_report_obj(int64_t id, uint32_t type_id) : config_obj(id, type_id) {}

kx6_report_obj::~kx6_report_obj() = default;

bool kx6_report_obj::attach_tree(xml_obj* tree, bool adopt) {
  int64_t id = 0, type = 0;
  // Both ids must parse and match this record before anything is touched, so a refused tree leaves
  // the current tree and plan as they were.
  const bool ok = tree && config_read_id_digits(xml_value_text(tree, "id"), id) && config_read_id_digits(xml_value_text(tree, "typeid"), type) &&
                  (type == T::email_report || type == T::todisk_report) && uint32_t(type) == type_id_ && id == id_;
  if (!ok) {
    // With `adopt` the tree is freed even on refusal, so the caller must not use it after the
    // call.
    if (adopt && tree) xml_free(tree);
    return false;
  }
  if (!config_obj::attach_tree(tree, adopt)) return false;
  xml_obj* t = this->tree();
  const char* subtype = xml_value_text(t, "subtype");
  // The default is written into the tree as well, so later saves carry it; `subtype` then points
  // at the text held there.
  if (!subtype) subtype = xml_add_value(t, "subtype", "legacy")->text;
  if (same(subtype, "legacy")) {
    mode_ = type_id_ == T::todisk_report ? mode_legacy_root : mode_legacy;
  } else if (same(subtype, "disk")) {
    mode_ = mode_disk;
  } else {
    mode_ = mode_email;
    if (!xml_value_text(t, "scheduling")) xml_add_value(t, "scheduling", "weekly");
    int zone = -1;
    if (xml_value_text(t, "tz")) {
      zone = zone_of(t);
    } else if ((zone = machine_zone()) >= 0) {
      xml_add_value(t, "tz", std::to_string(tz_zone_table[zone].id).c_str());
    }
    if (!xml_value_text(t, "activefrom")) {
      // Still negative when "tz" is present but names no known zone; the machine's zone then only
      // serves to find the day. If no local time can be had, "activefrom" stays out and
      // email_schedule falls back to the last run.
      if (zone < 0) zone = machine_zone();
      // Today's local midnight in the report's zone: the calendar starts with the current day.
      tz_calendar cal;
      uint32_t today = 0;
      if (tz_select(cal, zone) && tz_utc_to_local(cal, today, config_task_now()))
        xml_add_value(t, "activefrom", std::to_string(today).c_str());
    }
  }
  // Planning comes last because it reads the mode and the values filled in above.
  load_schedule();
  return true;
}

bool kx6_report_obj::load_schedule() {
  // Held to the end, planner calls included. The mutex is not recursive, so calling last_run(),
  // next_run() or set_last_run() from in here would deadlock.
  std::lock_guard<std::mutex> hold(lock_);
  config_task_planner& planner = config_task_planner_table();
  const config_task_routines& routines = config_task_routines_table();
  if (mode_ != mode_email && mode_ != mode_disk) {
    // A report produced on request has no next run, and a task left from an earlier scheduled mode
    // is withdrawn.
    next_run_ = 0;
    planner.cancel(id_);
    return false;
  }
  // The state file is read only while no run is known in memory, so a time given to set_last_run
  // is not overwritten by an older line.
  if (last_run_ == 0) {
    std::string line;
    if (state_file_read_line(id_, line) && !line.empty())
      last_run_ = static_cast<uint32_t>(std::strtoll(line.c_str(), nullptr, 10));
  }
  const uint32_t now = config_task_now();
  auto context = std::make_unique<rpt_task_context>();
  context->report_id = id_;
  bool planned = false;
  if (mode_ == mode_disk) {
    save_interval_ = save_minutes(tree());
    // With a last run at 1000000 and 15 minutes, the next is 1000900. If that has passed, say now
    // is 1002000, the save is set two minutes ahead at 1002120. A report that never ran takes the
    // same path.
    const uint64_t next = uint64_t(last_run_) + 60ull * save_interval_;
    next_run_ = next < now ? now + 120 : clamp_u32(next);
    // Without an installed routine nothing is planned and control reaches the cancel below.
    if (routines.rpt_todisk_task)
      planned = planner.schedule("report-to-disk", routines.rpt_todisk_task, rpt_task_context_free, context.get(),
                                 next_run_, clamp_u32(60ull * save_interval_), true, id_);
  } else {
    const schedule_record s = email_schedule(tree(), last_run_);
    // Never twice in one minute: after a run in this minute, look from the next one.
    const uint32_t from = last_run_ / 60 == now / 60 ? now + 60 : now;
    schedule_window w;
    uint32_t previous = 0;
    // A calendar with no further occurrence gives 0, which also keeps the task from being planned.
    next_run_ = schedule_next(w, s, from, previous) ? w.start : 0;
    if (next_run_ && routines.rpt_email_task)
      planned = planner.schedule("report-via-email", routines.rpt_email_task, rpt_task_context_free, context.get(),
                                 next_run_, 0, false, id_);
  }
  if (planned) {
    context.release();  // the task's now; rpt_task_context_free frees it
    return true;
  }
  // Nothing planned: a task of an earlier plan must not deliver at its old time.
  planner.cancel(id_);
  return false;
}

uint32_t kx6_report_obj::save_interval() const {
  std::lock_guard<std::mutex> hold(lock_);
  return save_interval_;
}

uint32_t kx6_report_obj::last_run() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_run_;
}

uint32_t kx6_report_obj::next_run() const {
  std::lock_guard<std::mutex> hold(lock_);
  return next_run_;
}

// Only records the time; the next run stays as it was until load_schedule is called.
void kx6_report_obj::set_last_run(uint32_t t) {
  std::lock_guard<std::mutex> hold(lock_);
  last_run_ = t;
}

xml_ptr kx6_report_obj::copy_for_save() const {
  if (!tree()) return nullptr;
  // The listings are written into a clone, so saving leaves the live tree unchanged and can run
  // from a const method.
  xml_ptr copy(xml_clone(tree()));
  for (const char* name : {"listing_m", "listing_g"})
    while (xml_obj* old = xml_find_child(copy.get(), name)) xml_free(old);
  xml_add_child(copy.get(), "listing_m", monitor_listing.to_xml_list().release());
  xml_add_child(copy.get(), "listing_g", group_listing.to_xml_list().release());
  return copy;
}

bool kx6_report_obj::covers(config_obj* record, int, bool) { return covers_record(record); }

bool kx6_report_obj::covers_record(const config_obj* record) const {
  int64_t template_id = 0;
  // A missing or malformed template id covers nothing, as does a null record, which the "within"
  // keys pass for an unknown id.
  if (!record || !config_read_decimal_id(xml_value_text(tree(), "rtemplate"), template_id)) return false;
  config_ref rtemplate = cfg_rtemplates().find(template_id);
  // A template's covers only reads its tree and the registries.
  return rtemplate && rtemplate->covers(const_cast<config_obj*>(record), 0, false);
}

// The returned text may lie in `scratch`, in `key` itself or in static storage, so the caller must
// keep both arguments alive while using it.
const char* kx6_report_obj::class_property(const char* key, bool, std::string& scratch, bool& handled) const {
  handled = true;
  const char* rest = key ? strip_prefix(key, ".rpt.") : nullptr;
  if (!rest) return nullptr;
  if (strcasecmp(rest, "type") == 0) return config_type_name(type_id_);
  if (strcasecmp(rest, "nextrun") == 0) {
    uint32_t next = 0;
    if (mode_ == mode_email || mode_ == mode_disk) {
      std::lock_guard<std::mutex> hold(lock_);
      next = next_run_;
      // A save that is due (or overdue) shows when it is meant to come, not the stale plan.
      if (mode_ == mode_disk && config_task_now() >= next)
        next = clamp_u32(uint64_t(last_run_) + 60ull * save_minutes(tree()));
    }
    scratch = std::to_string(static_cast<int64_t>(next));
    return scratch.c_str();
  }
  // Both prefixes are 11 characters long, so in "within.mon.12" the id starts at rest + 11.
  const bool mon = strncasecmp(rest, "within.mon.", 11) == 0;
  if (mon || strncasecmp(rest, "within.grp.", 11) == 0) {
    int64_t id = 0;
    if (!config_read_decimal_id(rest + 11, id)) return "false";
    config_ref found = mon ? cfg_monitors().find(id) : cfg_containers().find(id);
    return covers_record(found.get()) ? "true" : "false";
  }
  // Not a key of this class: the part after ".rpt." goes back to the caller with `handled`
  // cleared.
  handled = false;
  return rest;
}

int64_t report_author(const config_obj* report) {
  int64_t id = 0;
  // No report, no tree, no "author" and text that is not a decimal id all end as 0.
  const char* text = report && report->tree() ? xml_get_text(report->tree(), "author", "") : "";
  return config_read_decimal_id(text, id) ? id : 0;
}

void report_set_author(xml_obj* tree, int64_t author) {
  if (!tree) return;
  // Old values go first, so an author of 0 leaves none behind and report_author then reads 0.
  xml_remove_values_at_path(tree, "author");
  if (author) xml_set_value(tree, "author", std::to_string(author).c_str());
}
