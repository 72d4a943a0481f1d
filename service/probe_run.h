// One probe run: one test of one monitor on a probe pool thread, started by the scheduler.
//
// The run copies the monitor's settings once under the configuration read lock (the probe's own
// copy, which it may change or free), calls the probe of the monitor's type without any lock,
// then, under the lock again, applies the thresholds from the record's own tree, finds the
// containers and failed dependencies, moves the monitor through its states, chooses its alerts and
// writes the runtime events; after releasing the lock it appends the run to the statistics log
// (the statistics lock is never taken under the configuration lock).
//
// Ownership: the holder owns one reference to the monitor, handed over by the scheduler; the run
// owns its run record, the probe's settings copy and the probe's info document. A monitor removed from
// the store (or replaced by another record) while its probe ran changes nothing: no state, alert or
// statistics. Every run ends by clearing `inprogress` and telling the due-time queue (when the
// monitor is still in the store) and lowering `probes_running` (probe_run_ended), so the scheduler
// can start the monitor again.
//
// The probe itself is the one the record factory installed in the monitor (monitors/probe_table.h).
#pragma once

#include <cstdint>
#include <memory>

#include "config/config_obj.h"
#include "config/monitor_result.h"

struct probe_holder {
  config_ref monitor;  // a kx6_monitor_obj
};

// Thread entry: reads id and type, then runs monitor_probe_run under the crash guard "probe"
// (fields "id", "type", "ExCode").
void probe_thread_main(std::unique_ptr<probe_holder> holder);
void monitor_probe_run(std::unique_ptr<probe_holder> holder);
