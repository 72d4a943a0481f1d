// The background tasks that maintenance schedules and scheduled reports plan: the task bodies of
// the service core, and the task manager the records plan them with.
//
// The records only schedule and cancel these tasks; the bodies (putting monitors into maintenance,
// rendering and delivering a report) belong to the service, which fills the routine slots at
// start-up before the store is loaded. A record whose routine slot is empty plans nothing.
//
// The planner defaults to the process's task manager (base/taskman.h) and time(); tests install a
// recording planner and their own clock. Set both before any record is attached; afterwards they
// are only read (any thread).
//
// Task data: a maintenance task carries a `maintenance_task_data`, a report task an
// `rpt_task_context`, both made by the record and handed to the task manager as user data. The
// maintenance data is freed by the window-finish routine (the service's); the report context by
// `rpt_task_context_free`, the completion routine the report record passes.
#pragma once

#include <cstdint>
#include <memory>

#include "base/memq.h"
#include "base/taskman.h"

struct config_task_routines {
  // Maintenance windows: the body of "maintdowait", the body of "maintdoaction", and the finish
  // step of both (also run when the schedule cancels its task).
  dyntask_fn maintenance_window_begin = nullptr;
  dyntask_fn maintenance_window_actions = nullptr;
  dyntask_fn maintenance_window_finish = nullptr;
  // Scheduled reports: the bodies of "report-to-disk" and "report-via-email".
  dyntask_fn rpt_todisk_task = nullptr;
  dyntask_fn rpt_email_task = nullptr;
  // Maintenance windows: the targets of the schedule of that id changed, so a window of it that is
  // open holds what the schedule covers now. Takes the store's write lock (re-entrant); any thread.
  void (*maintenance_targets_changed)(int64_t schedule_id) = nullptr;
};
config_task_routines& config_task_routines_table();
// Calls the maintenance_targets_changed slot when it is filled.
void config_maintenance_targets_changed(int64_t schedule_id);

struct config_task_planner {
  bool (*schedule)(const char* name, dyntask_fn task, dyntask_fn completion, void* user, uint32_t due,
                   uint32_t interval, bool caller_flag, int64_t key) = dyntask_schedule;
  bool (*cancel)(int64_t key) = dyntask_cancel;
  void (*set_reschedule_allowed)(bool allowed) = dyntask_set_reschedule_allowed;
  // Seconds since 1970; null: time().
  uint32_t (*now)() = nullptr;
};
config_task_planner& config_task_planner_table();
// The planner's clock.
uint32_t config_task_now();

// The user data of a maintenance window task.
struct maintenance_task_data {
  int64_t schedule_id = 0;
  std::unique_ptr<MemQ> monitor_ids;  // the monitors put into maintenance (8 bytes each); none yet
};

// The user data of a scheduled report task: the report's id.
struct rpt_task_context {
  int64_t report_id = 0;
};
// Frees an `rpt_task_context` (null allowed).
void rpt_task_context_free(void* context);
