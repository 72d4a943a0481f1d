/*
 * Connects the saved alert steps to the service's life: restore and queue the task at the start,
 * save periodically, save once more at the stop. A failed restore or save is logged and the
 * service goes on. The periodic task shares one flag between its runs, so that a lasting write
 * failure gives one error line.
 */
#include "service/alert_steps_keeper.h"

#include <atomic>
#include <string>

#include "base/logger.h"
#include "base/taskman.h"
#include "config/alerting_state.h"

namespace {

std::atomic<bool>& write_failing() {
  static std::atomic<bool> failing{false};
  return failing;
}

}  // namespace

void alert_steps_resume(uint32_t now) {
  std::string why;
  const size_t kept = alerting_state_restore(why);
  if (!why.empty())
    service_logger()->error("the alert steps kept by the last run were not taken, failing monitors alert afresh: {}",
                            why);
  if (kept) service_logger()->info("monitors failing at the last run that go on from their alert steps: {}", kept);
  // The task lock is held around the queueing; the first run comes one full period after `now`.
  dyntask_lock();
  if (!dyntask_schedule("alertsteps", alert_steps_keep_task, nullptr, nullptr, now + alert_steps_keep_seconds,
                        alert_steps_keep_seconds, false, 0))
    service_logger()->error("periodic task alertsteps could not be queued: alert steps are kept at the stop only");
  dyntask_unlock();
}

void alert_steps_keep_task(void*) {
  std::string why;
  const alerting_saved saved = alerting_state_save(true, why);
  if (saved == alerting_saved::failed) {
    // exchange answers the previous value, so just the first failure in a row is logged. A save
    // that answers neither failed nor written leaves the flag as it is, and the all-clear waits
    // for a real write.
    if (!write_failing().exchange(true))
      service_logger()->error("the alert steps of the failing monitors could not be written, a restart after a crash "
                              "would alert them afresh: {}",
                              why);
  } else if (saved == alerting_saved::written && write_failing().exchange(false)) {
    service_logger()->info("the alert steps of the failing monitors are written again: {}", alerting_state_path());
  }
}

void alert_steps_keep_final() {
  std::string why;
  if (alerting_state_save(false, why) == alerting_saved::failed)
    service_logger()->error("the alert steps of the failing monitors could not be kept for the next start: {}", why);
}
