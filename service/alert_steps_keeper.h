// The failing monitors' alert steps kept on disk while the service runs (config/alerting_state.h):
// the start takes the last run's back, the task "alertsteps" writes them when they changed, at most
// every alert_steps_keep_seconds, and the stop writes them a last time. So a killed service loses at
// most that period's steps, and a restart neither alerts a step again nor forgets a recovery.
#pragma once

#include <cstdint>

inline constexpr uint32_t alert_steps_keep_seconds = 5;

// Start-up, after the store's load and before the scheduler: gives the monitors their counters back
// (a file that could not be taken is said, and is replaced by the first write), then queues the task.
void alert_steps_resume(uint32_t now);
// The task's body. A write that fails is said once, and again when a write succeeds.
void alert_steps_keep_task(void*);
// The stop, once the probes have ended (the steps are final then).
void alert_steps_keep_final();
