// kxsupport's run: one question on the console, then the support file kxSupport.txt built in memory
// section by section (environment, binaries, critical logs, config, states, templates, database
// files) and written whole into the program folder (temporary file, rename; the temporary file of
// an earlier run that was killed before its rename is removed first). Record files and
// config.xml go in as their text without secrets (support/support_secrets.h).
//
// Paths are relative to the current folder, which the program makes its own folder first.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

class MemQ;

namespace platform {
class service_manager;
}

namespace support {

// Asks the question on `out` until `in` gives Y, y, N or n: true for Y; nullopt when the input
// ends (or fails) first.
std::optional<bool> ask_include_contents(std::FILE* in, std::FILE* out);

// The sections; `contents` adds the content blocks of config.xml and of object and state files.
void collect_environment(MemQ& q, platform::service_manager* manager);
void collect_binaries(MemQ& q);
void collect_critical_logs(MemQ& q);
void collect_config_file(MemQ& q, bool contents);
void collect_config_folders(MemQ& q, bool contents);
void collect_states(MemQ& q, bool contents);
void collect_templates(MemQ& q);
void collect_db_files(MemQ& q);

// "// Time[...]" for the time `now` in the zone the pages show (local_time.h); "" when it cannot be had.
std::string time_line(time_t now);

// Notes Ctrl-C, TERM and hang-up for support_run instead of ending the program, whose temporary
// file would stay behind until the next run.
void catch_support_stops();

// The whole run after the program folder became the current folder. 0 when the file was saved; 1,
// with the reason on `out` and in the log, when it was not, also when the input ended before the
// question had its answer (nothing is gathered then). A stop noted (catch_support_stops)
// before the save ends the run there: it says on `out` and in the log that nothing was written and
// answers 128 + the signal; once the save has begun it is finished and the run ends as if none came.
// When `out` did not take the screen's texts, standard error and the log say so with how the run
// ended, and a saved file ends with kUsageUnwrittenExit (74) instead of 0.
int support_run(std::FILE* in, std::FILE* out);

}  // namespace support
