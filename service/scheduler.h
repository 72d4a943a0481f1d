// The scheduler: decides when each monitor is tested and starts one probe run per test, each on a
// thread of the probe pool (service/probe_pool.h).
//
// One scheduler thread runs from service start-up (`scheduler_restart`) until the stop
// (`scheduler_stop`): a start-up pass over all monitors, bounded by a concurrency limit that falls
// as the number of monitors grows, which first spreads the first runs of the never-tested monitors
// over their up interval (at least first_runs_per_second of them a second; the later runs keep the
// spread, each at its end plus its interval), then an endless steady loop that starts every due
// enabled monitor (bounded only above 5055 enabled monitors). The steady loop finds the due
// monitors through the due-time queue (service/due_queue.h) rather than a walk over all of them, and
// sleeps between passes until the queue's earliest time falls due (at most loop_wait_ms). While a
// steady pass lasts, a run that ends on a pool thread hands its place to the pass's next due
// monitor, so the bound is kept without the scheduler refilling each place. A background thread,
// started by the scheduler thread and ended by the same stop request, reloads the user accounts
// when the account manager asks and runs the daily maintenance after each local midnight.
//
// Threads and locks: the configuration read lock is held only while settings are read and while the
// lists are built; the walks work on records kept alive by the lists' references. The due-time
// queue's own lock is never held while the configuration lock is taken. The monitor's run
// fields are atomics (config/monitor_obj.h). `probes_running` counts running probe threads plus one
// for the background thread while it lives; the stop waits for it to reach 0 before it acknowledges.
// The stop request and acknowledgement are the named events "Global\kx7_scheduler_shutdown_req"
// and "Global\kx7_scheduler_shutdown_ack"; the scheduler thread holds its own handles on them, so
// a stop whose wait runs out forgets its handles without closing events the thread still uses.
//
// Times are seconds since 1970 from the monitors' clock (kx6_monitor_obj::now), compared unsigned.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Running probe runs (+1 for the background thread). Changed only by atomic increments.
std::atomic<int32_t>& probes_running();
// The last act of a probe run: on a pool thread during a steady pass, hands the run's place to the
// pass's next due monitor (started on the same thread once the run has returned); otherwise
// lowers probes_running and wakes a scheduler waiting for a place.
void probe_run_ended();

// The waits the scheduler thread has begun (at the concurrency limit, or between steady passes):
// a test that reads it twice knows the scheduler came to rest between, having decided what to start.
uint64_t scheduler_waits_begun();

// Waits (without limit) for a running scheduler's acknowledgement, resets the events and starts a
// new scheduler thread. True.
bool scheduler_restart();
// Asks the scheduler to end and waits up to `wait_ms` for its acknowledgement, then forgets the
// events. Returns at once when no scheduler was ever started. True.
bool scheduler_stop(uint32_t wait_ms);

// Thread bodies (under the crash guards "scheduler" and "background").
void scheduler_thread_guard();
void scheduler_main();
void scheduler_background_guard();
void scheduler_background_main();

// The concurrency limit of the start-up pass for `monitors` records and the setting `simultaneous`.
uint32_t scheduler_startup_limit(uint32_t monitors, uint32_t simultaneous);

// Timing and hooks of the scheduler, set before scheduler_restart (tests shorten the waits).
struct scheduler_options {
  uint32_t pass_wait_ms = 900;         // wait while the limit is reached, and between start-up walks
  uint32_t loop_wait_ms = 100;         // longest pause after each steady walk
  uint32_t background_wait_ms = 30000; // the background thread's cycle
  uint32_t drain_poll_ms = 1000;       // longest wait between looks at the running probes while
                                       // stopping (the last one to end wakes it)
  // Under a bound, the longest wait for runs to end before a start that reaches the limit (0: no
  // wait); see wait_for_place in scheduler.cpp.
  uint32_t place_wait_ms = 20;
  // The lowest rate (first runs a second) at which the start-up spreads the first runs of the
  // never-tested monitors over their up interval; fewer monitors than this all start at once.
  // 0: no spread.
  uint32_t first_runs_per_second = 200;
  // The daily maintenance after each local midnight and the one-time polling-delay notice
  // (started on a thread of its own); null: nothing.
  void (*daily_maintenance)() = nullptr;
  void (*polling_delay_notice)() = nullptr;
  // Reloads the user accounts into a report text when the account manager asks (under the
  // configuration write lock); null: the store's users reload.
  void (*reload_users)(std::string& report) = nullptr;
  // Starts a probe run; null: on a probe pool thread. Answers false (with errno set) when no
  // thread could be started: the caller then undoes the start (tests inject the failure).
  bool (*start_probe_thread)(void (*entry)(void*), void* arg) = nullptr;
};
scheduler_options& scheduler_settings();
