// One alert action run: the action's settings and the prepared content, handed to the action's
// routine on an alerting thread of its own.
//
// The job owns its trees; the thread runs without any lock on those copies. A crash in the
// routine writes the fatal-log record "alerting" and is not caught.
//
// The service log says when an action stops being sent (with the monitor and why) and when it is
// sent again: once per change of the action's condition, not at every alert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/xml.h"
#include "config/alert_obj.h"
#include "config/monitor_journal.h"

struct alert_job {
  xml_ptr settings;  // a copy of the action's "nv"
  xml_ptr content;   // the prepared copy of the occasion's content
  alert_action_routine executor = nullptr;
  std::string name;  // the action's name, for error lines
  int64_t action_id = 0;  // whose condition the service log follows (0: not followed)
  std::string monitor;    // the alerting monitor's name, for the log
  // Where the outcome of a bad or recovery alert is told (null for info alerts and trap jobs).
  std::shared_ptr<monitor_journal> journal;
  uint32_t queued = 0;    // when the alert was handed over
  std::string recipient;  // a mail action's addresses, for the journal
  bool recovery = false;
};

// Runs the routine with a root holding the settings as "nv", the content and a result tree; the
// result ("msg" "sent", or "errorcode" and "errortext") goes to the job's journal and, on a change
// of the action's condition, to the service log; frees everything.
void alert_job_run(std::unique_ptr<alert_job> job);
// The thread entry: alert_job_run under the "alerting" crash guard.
void alert_thread_main(std::unique_ptr<alert_job> job);

// Starts a detached thread for the job. When it cannot start, the job is freed, an error line
// names the action, the journal says the alert was not sent and the answer is false.
bool alert_job_start(std::unique_ptr<alert_job> job);
// Says in the service log every alert still on its alerting thread (a mail to a relay that does
// not answer may take minutes): the stop waits for them only briefly (service/worker_threads.h).
// The answer is how many there are.
size_t alert_log_unfinished();
// For tests: jobs go to `runner` instead of a thread (null restores the threads).
using alert_job_runner = void (*)(std::unique_ptr<alert_job> job);
void alert_set_job_runner(alert_job_runner runner);
