// The daily promotion of the monitoring service's closed statistics files into the store.
//
// `tlog_commit` promotes every whole UTC day from `tlogcommit` (this installation's, kept per
// program folder: base/tlogcommit_value.h) up to today: the closed ".tlog"
// files of the monitoring service's folder are regrouped per monitor in the scratch file
// "virtual.temp", then each monitor's records are separated into one day file per day,
// ".\dbstore\roll_<id>_day_<day>.plog", indexed by a catalogue and carrying the failure periods.
// Samples of today go back to that folder as a new ".tlog" (the overflow file, its creation word
// the start of its earliest sample, so that it comes before the service's newer file); samples before the
// window or out of order go to an underflow file there. Only a run that succeeds in full deletes
// the promoted files and advances `tlogcommit`; any failure removes what the run wrote and keeps
// every ".tlog", so the next roll repeats the window. A damaged file gives every record the reader
// reads around its damage (the bytes lost named in both logs) and, once the run succeeds, is kept
// as "<name>.tlog.damaged" instead of deleted, so no run takes it again; one the reader cannot open
// at all is set aside so at once, so it cannot hold back the others. A file the monitoring service
// still writes (it holds the writer's lock) is left out. Messages go to standard output as "[<now>] ...".
// One run at a time, on the job thread.
//
// The end of a run survives a kill: once the day files carry their names (flushed to disk), a
// journal "tlogroll.journal" in the statistics folder names the overflow and its ".tlog" name, every
// promoted file to delete or set aside, and the day for `tlogcommit`; only then are they renamed,
// deleted and set, and the journal removed. A journal left behind is finished before the store is
// rolled or first listed for reports, so no sample is read or promoted twice.
// A run killed before its journal leaves its own files only: its day files (".tmp") and the
// overflow and underflow files, which the next run removes before it makes its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rptstore {

// The monitoring service's statistics folder (designed form, ending in a separator): the
// configured one, else "dbtmp" in the folder of the monitoring service this one serves
// (monitoring_service_folder), else ".\dbtmp\" of the program folder.
std::string tlog_folder();
// True when a promotion ran and succeeded.
bool tlog_commit();
// Finishes a roll that a kill interrupted, when its journal is in the statistics folder: the
// overflow renamed, the promoted files still there deleted (damaged ones set aside), `tlogcommit`
// raised, the journal removed, each step said once. A journal that cannot be read is set aside
// untouched ("<journal>.unreadable"). False when a journal is still there (a step failed).
bool finish_interrupted_roll();
// For tests: asked at each step of a run's end that decides what a kill leaves: "journal" (written),
// "overflow" (renamed), "delete" (after each promoted file deleted or set aside), "tlogcommit"
// (before it is set). Answering true stops the run there as a kill would; null removes it.
using roll_stop_fn = bool (*)(const char* step);
void tlog_commit_set_stop(roll_stop_fn fn);
// What a run killed before its end leaves in this service's own folder: the scratch file
// "virtual.temp" and this installation's day files still named ".tmp". Removed at the start (one
// instance per folder, so no run of another is under way); the next run would remove them too, but
// a roll may be a day away and the scratch file as large as the statistics it regrouped.
struct leftovers {
  size_t removed = 0;
  size_t failed = 0;
};
leftovers remove_run_leftovers(int64_t installation);
// The "db.roll.1" job: the promotion, then, when it succeeded, a rescan of every data source.
bool store_roll_job();

}  // namespace rptstore
