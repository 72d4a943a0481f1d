// The service body: start-up, the listener loop and the shut-down, in their fixed order.
//
// service_startup runs once per process on the service thread (the main thread in a console run),
// after the single-instance check; it returns once the service has shut down. Only the steps whose
// subsystems exist are in the sequence; each later subsystem joins at its own place.
// The listener loop and the checks are separate so they can be driven on their own.
//
// The shut-down waits for every thread that uses what it tears down, each wait bounded so that the
// whole stop stays within the service manager's stop time-out (600 s, extended while the stop is
// reported pending): page jobs 30 s; the discovery task, the periodic tasks, the probe threads once
// the scheduler has ended (1 s when it gave up), the alerting threads, the task manager, the start
// notice and the discovery probes 10 s each; the scheduler and its probe runs 300 s. A wait that
// runs out logs what it gave up on; the process then ends without the static teardown
// (threads_left_at_stop).
#pragma once

#include "base/service_shell.h"
#include "base/xml.h"
#include "platform/event.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct service_startup_options {
  uint32_t exit_wait_ms = 1500;  // pause after "process exit" is logged, before the last steps
};
// Process-wide options, set before service_startup runs (KX_SERVICE_EXIT_WAIT_MS overrides the pause).
service_startup_options& startup_options();

void service_startup(int argc, char** argv, platform::event& shutdown_req);
// Set by a stop that gave up waiting for some thread (each such wait logs what it gave up on): the
// program must then end without the static teardown those threads may still be using.
std::atomic<bool>& threads_left_at_stop();

// One listener pass: serves until `policy` (may be null) or `shutdown` is set.
using listener_pass = std::function<void(platform::event* policy, platform::event& shutdown)>;
// The pass that stands for the web listener until it exists: it waits on both events.
void listener_pass_wait(platform::event* policy, platform::event& shutdown);
// The service's pass: a worker pool for the pass, then listener_pass_wait.
void service_listener_pass(platform::event* policy, platform::event& shutdown);
// Runs passes until the shutdown request is set (checked before the first pass and after each);
// the policy event is reset before every pass. Answers the number of passes run.
uint32_t run_listener_loop(platform::event& shutdown, platform::event* policy, const listener_pass& pass);

// True when the registry says this computer is a domain controller ("ProductType" "LanmanNT");
// then raises the process-wide flag and logs the warning.
bool domain_controller_check();
// Writes the event source's message file below the event log's "Application" key when that key exists.
void eventlog_register_source(const std::string& program_folder);

// The port of the report link to the reporting service (13789 unless config.xml says otherwise).
std::atomic<uint16_t>& report_link_port();
