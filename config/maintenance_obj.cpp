#include "config/maintenance_obj.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/memq.h"
#include "base/timezone.h"
#include "config/group_obj.h"
#include "config/profile_obj.h"
#include "config/state_file.h"
#include "config/task_routines.h"
#include "config/type_ids.h"

namespace T = config_typeid;

namespace {

// A run count as stored: digits only, at least one.
bool read_count(const std::string& text, uint32_t& out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

bool same_schedule(const schedule_record& a, const schedule_record& b) {
  return a.flags == b.flags && a.ordinal == b.ordinal && a.days == b.days && a.day_of_month == b.day_of_month &&
         a.zone == b.zone && a.active_from == b.active_from && a.until == b.until && a.start == b.start &&
         a.duration == b.duration && a.recurrence == b.recurrence;
}

void append_id(MemQ& q, int64_t id) {
  uint8_t bytes[8];
  const uint64_t v = static_cast<uint64_t>(id);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  q.append(bytes, sizeof bytes);
}

void print_line(const char* format, int64_t id) {
  std::printf(format, static_cast<unsigned>(config_task_now()), static_cast<long long>(id));
  std::fflush(stdout);
}

// "ondays": the selected days of a weekly schedule, or the day of a monthly one.
void ondays_text(const schedule_record& s, std::string& out) {
  out.clear();
  const uint8_t kind = s.flags & kScheduleKindMask;
  if (kind == kScheduleWeekly) {
    static constexpr struct {
      uint8_t bit;
      const char* name;
    } kWeek[] = {{kScheduleSunday, "sun"},    {kScheduleMonday, "mon"}, {kScheduleTuesday, "tue"},
                 {kScheduleWednesday, "wed"}, {kScheduleThursday, "thu"}, {kScheduleFriday, "fri"},
                 {kScheduleSaturday, "sat"}};
    for (const auto& d : kWeek) {
      if (s.days & d.bit) out += d.name;
      out += ',';
    }
  } else if (kind == kScheduleMonthly) {
    if (s.flags & kScheduleByDayNumber) {
      out = std::to_string(s.day_of_month);
      return;
    }
    static constexpr const char* kOrdinals[] = {"First,", "Second,", "Third,", "Fourth,", "Last,"};
    if (s.ordinal >= 1 && s.ordinal <= 5) out += kOrdinals[s.ordinal - 1];
    static constexpr struct {
      uint8_t bit;
      const char* name;
    } kDays[] = {{kScheduleMonday, "Monday"}, {kScheduleTuesday, "Tuesday"},   {kScheduleWednesday, "Wednesday"},
                 {kScheduleThursday, "Thursday"}, {kScheduleFriday, "Friday"}, {kScheduleSaturday, "Saturday"},
                 {kScheduleSunday, "Sunday"}};
    for (const auto& d : kDays)
      if (s.days == d.bit) out += d.name;
  }
}

}  // namespace

kx6_maintenance_obj::kx6_maintenance_obj(int64_t id) : config_obj(id, T::maintenance) {}

kx6_maintenance_obj::~kx6_maintenance_obj() = default;

bool kx6_maintenance_obj::attach_tree(xml_obj* tree, bool adopt) {
  expired = false;
  if (!tree) return false;
  // Work on a tree of our own: the load adds "tz" and takes the run count out.
  xml_ptr own(adopt ? tree : xml_clone(tree));
  xml_obj* t = own.get();
  const xml_obj* nv = xml_find_child(t, "nv");
  const char* action = xml_value_text(nv, "actiontype");
  int64_t id = 0, type = 0;
  if (!action || !config_read_id_digits(xml_value_text(t, "id"), id) || !config_read_id_digits(xml_value_text(t, "typeid"), type) ||
      !xml_value_text(t, "type") || type != T::maintenance || id != id_)
    return false;
  int32_t new_mode = 0;
  if (strcasecmp(action, "doaction") == 0) new_mode = 1;
  else if (strcasecmp(action, "wait") != 0) return false;

  if (!xml_value_text(t, "tz")) {
    int zone = -1;
    if (!tz_detect_local(zone) || zone < 0 || zone >= kTzZoneCount) return false;
    xml_add_value(t, "tz", std::to_string(tz_zone_table[zone].id).c_str());
  }
  schedule_record s;
  if (!schedule_parse(s, t)) return false;
  if (new_mode == 1) s.duration = 0;

  uint32_t new_kind = until_never, new_remaining = 0, new_counted = 0;
  if (s.flags & kScheduleEndsAfterRuns) {
    new_kind = until_runs;
    if (s.until != 0) {
      // A count just configured: from now on it lives in the state file.
      if (!state_file_write(id_, std::to_string(s.until))) return false;
      new_remaining = s.until;
      if (xml_obj* loop = xml_find_child(xml_find_child(t, "until"), "loop")) xml_remove_values_at_path(loop, "count");
    } else {
      std::string text;
      if (!state_file_read_all(id_, text)) text.clear();
      const size_t end = text.find('\n');
      std::string line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!read_count(line, new_remaining)) new_remaining = 0;
      if (end != std::string::npos && !read_count(text.substr(end + 1), new_counted)) new_counted = 0;
    }
    // The count is the state file's business; the planned schedule does not depend on it.
    s.until = 0;
  } else if (s.until != 0) {
    new_kind = until_date;
    new_remaining = s.until;
  }

  if (!config_obj::attach_tree(own.release(), true)) return false;
  until_kind = new_kind;
  remaining = new_remaining;
  counted_start_ = new_counted;

  const uint32_t now = config_task_now();
  schedule_window w;
  uint32_t previous = 0;
  if (schedule_next(w, s, now, previous)) {
    window_start = w.start;
    window_end = w.end;
    // A window that began on an earlier day may still be running (a restart in its middle).
    const uint64_t previous_end = previous ? uint64_t(previous) + s.duration : 0;
    if (previous && previous_end > uint64_t(first_load_ ? now : now + 60)) {
      window_end = static_cast<uint32_t>(previous_end);
      window_start = first_load_ ? now - 1 : now + 60;
    }
    apply_end();
  } else {
    expired = true;
    window_start = 0;
  }
  const bool first = first_load_;
  first_load_ = false;

  if (!first && new_mode == mode && same_schedule(s, schedule_)) return true;
  mode = new_mode;
  schedule_ = s;

  config_task_planner& planner = config_task_planner_table();
  planner.set_reschedule_allowed(false);
  planner.cancel(id_);
  active = false;
  const config_task_routines& routines = config_task_routines_table();
  const dyntask_fn body = mode == 1 ? routines.maintenance_window_actions : routines.maintenance_window_begin;
  if (expired || !body) {
    planner.set_reschedule_allowed(true);
    return true;
  }
  auto data = std::make_unique<maintenance_task_data>();
  data->schedule_id = id_;
  const bool planned = planner.schedule(mode == 1 ? "maintdoaction" : "maintdowait", body,
                                        routines.maintenance_window_finish, data.get(), window_start, 0, false, id_);
  planner.set_reschedule_allowed(true);
  if (!planned) {
    print_line("[%u] failed to create maintenance task %lld\n", id_);
    return false;
  }
  data.release();  // the task's now; its finish routine frees it
  return true;
}

void kx6_maintenance_obj::apply_end() {
  expired = false;
  if ((until_kind == until_date && remaining < window_start) || (until_kind == until_runs && remaining == 0)) {
    expired = true;
    window_start = 0;
  }
}

void kx6_maintenance_obj::create_time_window(uint32_t t) {
  schedule_window w;
  uint32_t previous = 0;
  if (!schedule_next(w, schedule_, t, previous)) {
    // A one-time window that is over has ended as planned; any other schedule without a window failed.
    const bool once_over = (schedule_.flags & kScheduleKindMask) == kScheduleOnce;
    if (!once_over) print_line("[%u] failed to create time window for maintenance task %lld\n", id_);
    expired = true;
    window_start = 0;
    return;
  }
  window_start = w.start;
  window_end = w.end;
  apply_end();
}

uint32_t kx6_maintenance_obj::window_opened() const {
  if (window_end == 0) return 0;
  const uint32_t length = schedule_.duration == 0 || schedule_.duration == 0xFFFFFFFFu ? 1 : schedule_.duration;
  return window_end > length ? window_end - length : 0;
}

bool kx6_maintenance_obj::window_counted() const {
  return counted_start_ != 0 && counted_start_ == window_opened();
}

bool kx6_maintenance_obj::save_state() {
  const uint32_t lowered = remaining ? remaining - 1 : 0;
  const uint32_t opened = window_opened();
  if (!state_file_write(id_, std::to_string(lowered) + (opened ? "\n" + std::to_string(opened) : ""))) return false;
  remaining = lowered;
  counted_start_ = opened;
  return true;
}

xml_ptr kx6_maintenance_obj::copy_for_save() const {
  if (!tree()) return nullptr;
  xml_ptr copy(xml_clone(tree()));
  while (xml_obj* old = xml_find_child(copy.get(), "listing")) xml_free(old);
  xml_add_child(copy.get(), "listing", listing.to_xml_list().release());
  return copy;
}

bool kx6_maintenance_obj::collect_monitor_ids(MemQ* queue) const {
  if (!queue) return false;
  config_obj_array targets = listing.get_all();
  for (config_obj* target : targets) {
    if (!target || target->id() == 0) continue;
    const int64_t id = target->id();
    if (cfg_monitors().contains(id)) {
      append_id(*queue, id);
      continue;
    }
    config_ref container = cfg_containers().find(id);
    if (!container) continue;
    const uint32_t type = container->type_id();
    if (type == T::root_group || type == T::managed_devices) {
      for (const auto& e : cfg_monitors().entries()) append_id(*queue, e.id);
    } else if (auto* group = dynamic_cast<kx6_group_obj*>(container.get())) {
      config_obj_array monitors = group->list_child_monitors(true);
      for (config_obj* m : monitors)
        if (m) append_id(*queue, m->id());
    }
  }
  return true;
}

bool kx6_maintenance_obj::covers(config_obj* record, int, bool flag) { return covers_record(record, flag); }

bool kx6_maintenance_obj::covers_record(const config_obj* record, bool flag) const {
  if (!record) return false;
  const bool monitor = config_is_monitor_type(record->type_id());
  config_obj_array targets = listing.get_all();
  for (config_obj* target : targets) {
    if (!target) continue;
    config_ref found = monitor ? cfg_monitors().find(target->id()) : cfg_containers().find(target->id());
    if (!found) continue;
    if (found->id() == record->id()) return true;
    // covers of a container only reads its links.
    if (config_is_container_type(found->type_id()) && found->covers(const_cast<config_obj*>(record), 0, flag)) return true;
  }
  return false;
}

bool kx6_maintenance_obj::uses_credential(int64_t credential_id) const {
  const xml_obj* nv = tree() ? xml_find_child(tree(), "nv") : nullptr;
  const xml_obj* list = nv ? xml_find_child(nv, "actions") : nullptr;
  if (!list) return false;
  for (uint32_t n = 0; n < list->count; ++n) {
    const xml_obj* item = xml_find_child(list, ("i" + std::to_string(n)).c_str());
    int64_t creds = 0;
    if (item && config_read_id_digits(xml_value_text(item, "creds"), creds) && creds == credential_id) return true;
  }
  return false;
}

const char* kx6_maintenance_obj::class_property(const char* key, bool, std::string& scratch, bool& handled) const {
  handled = true;
  const char* rest = key ? strip_prefix(key, ".maint.") : nullptr;
  if (!rest) return nullptr;
  auto number = [&](uint32_t v) {
    scratch = std::to_string(v);
    return scratch.c_str();
  };
  const uint8_t kind = schedule_.flags & kScheduleKindMask;
  if (strcasecmp(rest, "type") == 0) {
    static constexpr const char* kKinds[] = {"", "daily", "weekly", "monthly"};
    return kKinds[kind];
  }
  if (strcasecmp(rest, "starttime") == 0) return number(schedule_.start);
  if (strcasecmp(rest, "duration") == 0) return number(schedule_.duration);
  if (strcasecmp(rest, "interval") == 0) return number(schedule_.recurrence);
  if (strcasecmp(rest, "startday") == 0) return number(schedule_.active_from);
  if (strcasecmp(rest, "timesremaining") == 0) return number(remaining);
  if (strcasecmp(rest, "lastrun") == 0) return number(lastrun);
  if (strcasecmp(rest, "nextrun") == 0) return number(window_start);
  if (strcasecmp(rest, "ondays") == 0) {
    ondays_text(schedule_, scratch);
    return scratch.c_str();
  }
  if (strcasecmp(rest, "until") == 0)
    return until_kind == until_date ? "date" : until_kind == until_runs ? "runs" : "indefinite";
  if (strcasecmp(rest, "status") == 0) return expired ? "expired" : active ? "active" : "none";
  const char* within = strip_prefix(rest, "within.");
  if (within) {
    const char* mon = strip_prefix(within, "mon.");
    const char* grp = strip_prefix(within, "grp.");
    const char* cred = strip_prefix(within, "cred.");
    if (mon || grp || cred) {
      int64_t id = 0;
      if (!config_read_decimal_id(mon ? mon : grp ? grp : cred, id)) return "false";
      if (cred) return uses_credential(id) ? "true" : "false";
      config_ref found = mon ? cfg_monitors().find(id) : cfg_containers().find(id);
      return covers_record(found.get(), false) ? "true" : "false";
    }
  }
  handled = false;
  return rest;
}

config_obj_collection* config_listing_of(config_obj* record) {
  if (auto* m = dynamic_cast<kx6_maintenance_obj*>(record)) return &m->listing;
  if (auto* p = dynamic_cast<kx6_profile_obj*>(record)) return &p->listing;
  return nullptr;
}
