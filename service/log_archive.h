// The log archive of the nightly maintenance: log files of ".\logs" last written before a cut-off
// move into a zip archive named by a template (one per month with the default), each file deleted
// once it is in. A file whose name the archive holds already stays; so do the files the services
// keep open (base/held_logs.h: log_file_held_by_services, and ".\logs\kx.log"), which Linux would
// let go from under their writers however long ago they last wrote, and an archive kept in
// ".\logs" itself, which would otherwise go into its copy and then be deleted.
// The archive is rebuilt in a copy beside it that replaces it once complete and on disk, and the
// logs it took are deleted only then: a run that is killed or fails leaves the archive as it was
// and every log in place. Failures are background task lines with action "archivelogs".
#pragma once

#include <cstdint>

// Archives into the file named by expanding `location` (nothing for null). `age_days` is capped at
// 200; the cut-off is local midnight of `now`'s day moved back by that many days, plus 300 s.
void archive_logs(const char* location, int64_t age_days, uint32_t now);

// The cut-off of archive_logs, in seconds since 1970.
uint32_t log_archive_cutoff(int64_t age_days, uint32_t now);
