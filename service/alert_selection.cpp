/*
 * Narrows the configured profiles down to the alert actions due for one occasion. alert_id_list
 * gives the ids of the monitor and its containers, alert_profiles_for matches them against each
 * profile's listing, and alert_choose_actions tests the actions of the remaining enabled profiles
 * against switch, time slot and alert map. alert_list_for_monitor walks the same profiles for
 * display-like use, without a time or level test. The one state kept here is the replaceable
 * clock.
 */
#include "service/alert_selection.h"

#include "base/local_time.h"
#include "base/log_line.h"
#include "base/strutil.h"
#include "config/alert_obj.h"
#include "config/monitor_obj.h"
#include "config/profile_obj.h"
#include "config/runtime_event_switches.h"
#include "service/alert_containers.h"

#include <atomic>
#include <cctype>
#include <strings.h>
#include <ctime>
#include <string>
#include <unordered_set>

namespace {

std::atomic<uint32_t (*)()> test_clock{nullptr};

// Asks an event switch once per call: a switch found off stays off for the rest of it.
struct event_gate {
  size_t index;
  bool off = false;
  bool on() {
    if (off) return false;
    // Off is remembered but on is not: switching the event off takes effect in the middle of a
    // call, switching it on waits for the next call.
    off = !runtime_event_switch_on(index);
    return !off;
  }
};

std::string record_name(config_obj& r) {
  sz_ptr name;
  return r.base_get_property("nv/ui/name", name) && name ? std::string(name.get()) : std::string();
}

void log_named(const char* title, config_obj& r, bool with_type) {
  log_line line(title);
  line.add_field("name", record_name(r));
  if (with_type) line.add_field("type", std::to_string(r.type_id()));
}

// Missing or empty text counts as on, and so does "true" in any case or a text starting with 1,
// such as "10"; "yes" is off.
bool switch_text_on(const char* v) {
  if (!v || !*v) return true;
  return v[0] == '1' || strcasecmp(v, "true") == 0;
}

bool action_fires(const kx6_alert_obj& a, alert_occasion occasion, uint32_t level, alert_time_slot now) {
  switch (occasion) {
    case alert_occasion::bad:
      // A bad alert asks the map about the current level alone, as the pair (level, level).
      return a.bad_enabled && a.available_at(now.weekday, now.slot) && a.alertmap_matches(level, level);
    case alert_occasion::recovery:
      // A recovery passes the levels 1 up to the one reached: level 3 gives the pair (1, 3). Level
      // 0 means there is nothing to recover from and would turn the pair round.
      return a.good_enabled && a.available_at(now.weekday, now.slot) && level >= 1 &&
             a.alertmap_matches(1, level);
    case alert_occasion::info:
      return a.info_enabled && a.available_at(now.weekday, now.slot);
  }
  return false;
}

}  // namespace

alert_time_slot alert_slot_of(uint32_t weekday, uint32_t hour, uint32_t minute) {
  alert_time_slot s;
  s.weekday = weekday % 7;
  // 13:50 gives 50 / 15 = 3 plus 13 * 4 = 52, so slot 55. The cap below keeps an hour of 24 at
  // slot 95 instead of 96.
  const uint32_t slot = minute / 15 + hour * 4;
  s.slot = slot > 95 ? 95 : slot;
  return s;
}

uint32_t alert_clock_now() {
  if (uint32_t (*c)() = test_clock.load()) return c();
  return static_cast<uint32_t>(std::time(nullptr));
}

void alert_set_clock(uint32_t (*clock)()) { test_clock.store(clock); }

alert_time_slot alert_slot_now() {
  const std::tm tm = local_tm(alert_clock_now());
  return alert_slot_of(static_cast<uint32_t>(tm.tm_wday), static_cast<uint32_t>(tm.tm_hour),
                       static_cast<uint32_t>(tm.tm_min));
}

std::vector<int64_t> alert_id_list(int64_t monitor_id, const config_obj_array& containers) {
  std::vector<int64_t> ids{monitor_id};
  for (config_obj* c : containers)
    if (c) ids.push_back(c->id());
  return ids;
}

bool alert_profile_enabled(kx6_profile_obj& profile) {
  sz_ptr v;
  if (!profile.base_get_property("nv/ui/enabled", v)) return true;
  return switch_text_on(v.get());
}

config_obj_array alert_profiles_for(const std::vector<int64_t>& ids) {
  config_obj_array out;
  event_gate skip{runtime_event_profskip}, use{runtime_event_profuse};
  for (const auto& e : cfg_profiles().entries()) {
    auto* p = dynamic_cast<kx6_profile_obj*>(e.record);
    bool listed = false;
    if (p)
      for (int64_t id : ids)
        if (p->listing.contains(id)) {
          listed = true;
          break;
        }
    // ignore_mode turns the listing into a list of exceptions: a listed id then rules the profile
    // out, and a profile that lists none of the ids applies.
    const bool applies = p && listed != p->ignore_mode;
    if (!applies) {
      if (p && skip.on()) log_named("profile skipped", *p, false);
      // The null keeps the place, so positions in the result match those in cfg_profiles; callers
      // must skip nulls.
      out.adopt(nullptr);
      continue;
    }
    if (use.on()) log_named("profile used", *p, false);
    // adopt takes over a reference, so one is added first; without it the array would give up the
    // collection's own.
    p->add_ref();
    out.adopt(p);
  }
  return out;
}

config_obj_array alert_choose_actions(const config_obj_array& profiles, alert_occasion occasion, uint32_t level,
                                      alert_time_slot now) {
  // A collection instead of an array, so that an action reached through two profiles is chosen
  // once, though "alert used" is logged each time.
  config_obj_collection chosen;
  event_gate skip{runtime_event_alertskip}, use{runtime_event_alertuse};
  for (config_obj* r : profiles) {
    auto* p = dynamic_cast<kx6_profile_obj*>(r);
    // The actions of a disabled profile are passed over before the event switches are asked, so
    // they are logged neither as used nor as skipped.
    if (!p || !alert_profile_enabled(*p)) continue;
    for (const auto& e : p->alerts.entries()) {
      auto* a = dynamic_cast<kx6_alert_obj*>(e.record);
      if (!a) continue;
      if (a->action && action_fires(*a, occasion, level, now)) {
        chosen.insert(a);
        if (use.on()) log_named("alert used", *a, true);
      } else if (skip.on()) {
        log_named("alert skipped", *a, true);
      }
    }
  }
  return chosen.get_all();
}

std::vector<alert_list_entry> alert_list_for_monitor(int64_t monitor_id) {
  std::vector<alert_list_entry> out;
  const config_obj_array containers = config_containers_holding(monitor_id);
  const config_obj_array profiles = alert_profiles_for(alert_id_list(monitor_id, containers));
  std::unordered_set<int64_t> seen;
  for (config_obj* r : profiles) {
    auto* p = dynamic_cast<kx6_profile_obj*>(r);
    if (!p) continue;
    sz_ptr v;
    const bool has_switch = p->base_get_property("nv/ui/enabled", v);
    const bool exact_true = has_switch && v && std::string(v.get()) == "true";
    for (const auto& e : p->alerts.entries()) {
      auto* a = dynamic_cast<kx6_alert_obj*>(e.record);
      // The first profile that holds an action decides its entry; later profiles with the same
      // action are ignored, even if their switch differs.
      if (!a || !seen.insert(a->id()).second) continue;
      alert_list_entry entry;
      entry.action = config_ref_add(a);
      // A profile switch replaces the action's own two switches in the entry; without one, the
      // action's values are shown.
      entry.bad_enabled = has_switch ? exact_true : a->bad_enabled;
      entry.good_enabled = has_switch ? exact_true : a->good_enabled;
      out.push_back(std::move(entry));
    }
  }
  return out;
}
