// The nightly internal maintenance, run by the scheduler after each local midnight: the log files
// are rolled to dated names (".\logs\kx.log" becomes kx_<yesterday>.log in the same folder), as
// ".\logs\snmptrap.log" and every path listed below "nv/tasks/rolllogs/logs" of the internal
// maintenance record are, when its roll switch is on (no record: on).
//
// A name that cannot be built, a missing file, a path already rolled in this run or an existing
// dated file leaves the file alone; a rename that fails (another part holds the file) is tried 9
// times with growing waits, then the file stays for the next night.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

// The designed path of a log path (bare names below ".\logs\"; '/' as '\', runs of '\' as one),
// its full native path and the dated native name of the day before `t` (local time), the date
// "_yyyymmdd" put before the first '.' of the file name (at its end without one). False when the
// path is refused or longer than the limits (323 characters in, 260 full).
bool log_dated_name(uint32_t t, const std::string& path, std::string& full, std::string& dated);

// Rolls one log file; true when it was renamed. `rolled` holds the full paths of this run.
bool log_roll_file(std::unordered_set<std::string>& rolled, const std::string& path, uint32_t t);

// The nightly run: the roll (every night), then on the record's weekdays the backup
// (service/config_backup_task.h) and the log archive (service/log_archive.h), each when its switch
// is on and its location is set. internal_maintenance_run_at is the same at a given time.
void internal_maintenance_run();
void internal_maintenance_run_at(uint32_t now);
// The scheduler's daily_maintenance hook: internal_maintenance_run under the crash guard "imaint".
void internal_maintenance_guarded();
