// The alerting part of the monitors' run state kept from one run of the service to the next, so a
// stop and start is not taken for a new failure: a monitor still failing goes on from the alert
// step it had reached (no second alert for the same step), and one that passes again after an
// alert step gets its recovery alert, also when it recovered while the service was stopped.
//
// The file ".\state\alerting.txt" below the store root holds, for each monitor failing at the stop,
// one line "id failures critfailures alertssent alertlevel fail_utc" (decimal, CR LF). It is no
// record's state file (those are "<id>.state") and not part of a backup: it is written at the stop
// and taken once at the next start, which deletes it, so a start after a crash (whose counters
// were never written) begins afresh rather than from an older stop's.
//
// Both run under the configuration read lock, which they take: save after the probes have ended,
// restore after the store is loaded and before the scheduler starts.
#pragma once

#include <cstddef>
#include <string>

// The designed path of the file.
std::string alerting_state_path();
// Writes the failing monitors' counters (removes the file when none fails). False, with `why` (the
// path and the cause), when it cannot be written; the old file is then removed where possible.
bool alerting_state_save(std::string& why);
// Gives each listed monitor that is still in the store and not yet tested since the load
// (uninitialized) its counters back, then deletes the file. The answer is how many monitors took
// them; `why` names a file that was there but could not be read or deleted (else empty).
size_t alerting_state_restore(std::string& why);
