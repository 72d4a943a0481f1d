/*
 * Holds the routine and planner tables as function-local statics, built on first use and shared by
 * the whole process.
 */
#include "config/task_routines.h"

#include <ctime>

config_task_routines& config_task_routines_table() {
  static config_task_routines table;
  return table;
}

void config_maintenance_targets_changed(int64_t schedule_id) {
  if (auto* changed = config_task_routines_table().maintenance_targets_changed) changed(schedule_id);
}

config_task_planner& config_task_planner_table() {
  static config_task_planner table;
  return table;
}

uint32_t config_task_now() {
  if (uint32_t (*now)() = config_task_planner_table().now) return now();
  return static_cast<uint32_t>(std::time(nullptr));
}

// The temporary unique_ptr deletes the context at the end of the statement.
void rpt_task_context_free(void* context) { std::unique_ptr<rpt_task_context>(static_cast<rpt_task_context*>(context)); }
