// Which alert actions run for a monitor: the profiles that apply to the monitor and its containers,
// and of their actions those whose switch, weekly availability and alert map fit the occasion now.
//
// Callers hold the configuration lock (read or write) around every call; the arrays hold their own
// references and may outlive it. Selection writes the runtime events "profile used" / "profile
// skipped" and "alert used" / "alert skipped" and never changes a record.
#pragma once

#include <cstdint>
#include <vector>

#include "config/collection.h"

class kx6_alert_obj;
class kx6_profile_obj;

enum class alert_occasion { bad, recovery, info };

// Local weekday (0 Sunday ... 6 Saturday) and quarter-hour slot of the day (0 ... 95).
struct alert_time_slot {
  uint32_t weekday = 0;
  uint32_t slot = 0;
};
// The slot of a local wall-clock time.
alert_time_slot alert_slot_of(uint32_t weekday, uint32_t hour, uint32_t minute);
// The slot of "now" in the machine's local time zone (UTC "now" from alert_clock_now).
alert_time_slot alert_slot_now();
// UTC seconds of "now"; tests may install a clock (null restores the system clock).
uint32_t alert_clock_now();
void alert_set_clock(uint32_t (*clock)());

// The monitor's id, then the ids of the non-null containers.
std::vector<int64_t> alert_id_list(int64_t monitor_id, const config_obj_array& containers);
// Whether the profile's "nv/ui/enabled" switches it on (absent, empty, "true" or "1...").
bool alert_profile_enabled(kx6_profile_obj& profile);
// cfg_profiles with the profiles that do not apply to any of the ids set to null.
config_obj_array alert_profiles_for(const std::vector<int64_t>& ids);
// The actions of the enabled applying profiles that fire for the occasion at `now`, each once, in
// profile and action order. `level` is the alert level (bad: the current failure number; recovery:
// the level reached before the state change; info: unused).
config_obj_array alert_choose_actions(const config_obj_array& profiles, alert_occasion occasion, uint32_t level,
                                      alert_time_slot now);

// One action that applies to a monitor, with the switches live alerting would read for it.
struct alert_list_entry {
  config_ref action;
  bool bad_enabled = false;
  bool good_enabled = false;
};
// The actions of every applying profile (each once). A profile with "nv/ui/enabled" answers its
// actions' bad and good switches as whether that value is exactly "true"; the records stay as
// they are.
std::vector<alert_list_entry> alert_list_for_monitor(int64_t monitor_id);
