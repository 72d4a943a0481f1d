// The alerting part of the monitors' run state kept from one run of the service to the next, so a
// stop and start, or a crash and start, is not taken for a new failure: a monitor still failing goes
// on from the alert step it had reached (no second alert for the same step), and one that passes
// again after an alert step gets its recovery alert, also when it recovered while the service was
// not running.
//
// The file ".\state\alerting.txt" below the store root holds, for each failing monitor, one line
// "id failures critfailures alertssent alertlevel fail_utc" (decimal, CR LF). It is no record's
// state file (those are "<id>.state") and not part of a backup. The running service writes it when
// the counters changed, a few seconds apart (a whole-file replacement flushed to disk), and at the
// stop; so a crash loses at most the last few seconds' steps. The start takes it once; the file then
// stays until the next write replaces it, so a crash before that still finds it.
//
// Both run under the configuration read lock, which they take; saves are serialised among themselves.
// Restore after the store is loaded and before the scheduler starts, and only then the first save.
#pragma once

#include <cstddef>
#include <string>

// The designed path of the file.
std::string alerting_state_path();

enum class alerting_saved { written, unchanged, failed };
// Writes the counters of the failing monitors, and of those that took theirs back at this start and
// are not tested yet; removes the file when there are none. With `when_changed`, a save finding the
// counters this process last wrote leaves the file alone (unchanged). failed, with `why` (the path
// and the cause), when the file cannot be written: a save with `when_changed` then keeps the old
// file (an older step beats none after a crash), the final one removes it where possible, so the
// next start does not take counters older than the stop.
alerting_saved alerting_state_save(bool when_changed, std::string& why);
// Gives each listed monitor that is still in the store, enabled and not yet tested since the load
// (uninitialized) its counters back. The answer is how many monitors took them. A file that cannot
// be read, or is damaged or cut short anywhere, gives nobody anything: `why` then names it and the
// fault (else empty).
size_t alerting_state_restore(std::string& why);
