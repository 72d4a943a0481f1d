// The periodic service tasks that the start-up queues with the task manager, the maintenance-window
// task bodies that maintenance schedules plan, and the count of windows holding each monitor.
//
//   "fileflush"    120 s  fileflush_task: runtime log, statistics flush (and roll at 32 MiB, and a
//                         new file when none is open), stale threshold state, web sessions, logon
//                         cache, WMI runner hosts
//   "statsflush"    10 s  statistics_flush_task: the statistics flush alone, first run 2 s after
//                         the start, so a killed service loses at most 10 s of records (tests
//                         may shorten the period with KX_STATS_FLUSH_SECONDS, 1 to 10)
//   "msghubflush"   60 s  msghub_flush_task: trims the global job queue (base/job_queue.h)
//   "updaterecs"    15 s  netscan_checkcount_update: network-scan check counts
//   "dbroll"      3600 s  statistics_roll_task: once a UTC day, roll the statistics file and ask the
//                         reporting service to take it ("db.roll.1"); while the day is not asked for
//                         (no report link yet) a one-shot "dbrollnext" tries again 30 s later, and
//                         once it is, "dbrollnext" runs just after the next UTC midnight
//   "maintdowait" / "maintdoaction": maintenance_window_begin / _actions, finish step _finish.
//
// A monitor is in maintenance while at least one window holds it (maintenance_monitor_enter/leave
// count per monitor under their own lock, released before the monitor's state changes); a disabled
// monitor stays disabled. Waits inside task bodies are on the shutdown event given to
// periodic_tasks_set_shutdown_event, so a stopping service ends them at once. Parts of other
// subsystems not here yet are reached through `periodic_task_hooks`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/event.h"

struct xml_obj;

struct periodic_task_hooks {
  // The number of monitors recommended for a network-scan entry, from its entry file id and the
  // entry; negative: unknown (the entry keeps its count).
  int (*monrec_recommend_for_address)(const char* id, xml_obj* entry) = nullptr;
  // Seconds since 1970; null: time().
  uint32_t (*now)() = nullptr;
};
periodic_task_hooks& periodic_task_hooks_table();

// The event that ends every wait of the task bodies (the service's shutdown request; not owned).
void periodic_tasks_set_shutdown_event(platform::event* shutdown);

// Step 22 of the start-up: "fileflush", "bridge", "dbroll", "msghubflush" and "updaterecs" with
// their first runs from `now` (0: at once) and periods; "bridge" gets the shutdown event as its data.
struct periodic_task_row {
  const char* name;
  void (*task)(void*);
  uint32_t first_run;
  uint32_t period;
};
std::vector<periodic_task_row> periodic_task_plan(uint32_t now);
// Queues the plan with the process's task manager (and from then on the roll's follow-up runs);
// false when one could not be queued. KX_TEST_CLOCK_OFFSET in the environment (signed seconds)
// moves the tasks' clock (the `now` hook) for tests of a day's change.
bool periodic_tasks_queue(uint32_t now, platform::event* shutdown);

void fileflush_task(void* user);
inline constexpr uint32_t statistics_flush_first_delay = 2, statistics_flush_period = 10;
void statistics_flush_task(void* user);
void msghub_flush_task(void* user);
void netscan_checkcount_update(void* user);
void statistics_roll_task(void* user);
// The roll's retry while it could not be asked for; KX_ROLL_RETRY_SECONDS (1 .. 30, for tests)
// shortens it, any other text leaves the default.
inline constexpr uint32_t roll_retry_default = 30;
// The runs of fileflush_task so far (first run 1).
uint32_t fileflush_run_count();
// The limits of the logon cache sweep from "monitoring.logins.keepalive" (900) and
// "monitoring.logins.maxlife" (14400), each clamped to 0 .. 86400.
void logon_cache_limits(uint32_t& idle, uint32_t& max_age);

// The day the reporting service has taken the statistics up to (`tlogcommit_day`), 0 until known.
uint32_t tlogcommit_day();
void set_tlogcommit_day(uint32_t day);

bool maintenance_monitor_enter(int64_t monitor_id);
void maintenance_monitor_leave(int64_t monitor_id);
// The number of windows holding the monitor (0 when none).
uint32_t maintenance_monitor_count(int64_t monitor_id);

void maintenance_window_begin(void* user);
void maintenance_window_actions(void* user);
void maintenance_window_finish(void* user);
// At the service's start, before the scheduler's first pass: holds the monitors of every window open
// at `now`, whose task the task manager begins only later, so none is tested (and alerts) in its
// window meanwhile. The window's task takes the hold over when it begins; its finish ends it.
void maintenance_hold_open_windows(uint32_t now);
// The targets of the schedule changed: its open window, if any, holds the monitors the schedule
// covers now and lets go of the others (the window's end lets go of the new set).
void maintenance_window_retarget(int64_t schedule_id);
// Fills the maintenance slots of config/task_routines.h.
void periodic_tasks_install_routines();

// The wait of a "pause" action item in milliseconds (minutes × 60000 + seconds × 1000, computed in
// 64 bits and clamped below INFINITE); false when either text is not digits only.
bool maintenance_pause_ms(const char* minutes, const char* seconds, uint32_t& ms);
// Whether an action's target names this computer (empty, ".", "localhost", this host's name or one
// of its addresses, with or without a leading "\\").
bool maintenance_target_is_local(const char* target);
