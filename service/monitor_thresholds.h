// Threshold evaluation after a probe: memory, cpu and bandwidth monitors (types 35, 36, 37) fail
// when both their last measured value and its time-weighted average over a configured span breach
// their limits ("nv/thold"). Every check records the run's sample in the monitor's threshold
// history (config/threshold_history.h).
//
// Called by the probe run under the configuration lock; the threshold lock is taken inside, after
// it, never the other way round. Thread-safe: probe threads of different monitors check at once.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "config/monitor_result.h"

// Runs threshold_check with selector 0, and for type 37 also with 83 and 84.
void monitor_thresholds_apply(uint32_t type_id, const xml_obj* settings, bool& pass, monitor_run_record& run);

// One threshold set. Incomplete or out-of-range settings fail the test with 101; a breach sets
// metric 0 to 0.0, metric 1 to the set's code (218, 331, 332) and `pass` to false. Nothing for
// other types, a missing tree, or a bandwidth set whose switch is off.
void threshold_check(uint32_t type_id, const xml_obj* settings, bool& pass, monitor_run_record* run,
                     uint32_t selector);

// Removes the histories of monitors no longer in the store (the periodic file flush, every 120 s).
// Takes the configuration read lock, then, after releasing it, the threshold lock.
void threshold_histories_prune();
