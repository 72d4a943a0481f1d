// The mark of a setup under way: `kxConfig setup` writes .\setup.unfinished (whole, flushed) before
// its first write below .\config, naming every file that was there before it, and removes the mark
// only once its last step (config.xml with its answers) is saved. While the mark stands the folder
// counts as unprepared; the next setup first removes what the interrupted one wrote below .\config
// (its account, its defaults, its certificate), so it prepares the folder whole instead of beside
// half a set of defaults; so does the first run page by page (`kxConfig firstrun`), which removes
// the mark once its finish is done. The first run's finish writes the mark too (when no setup did),
// before its defaults, and leaves it when it fails or stops, so the next run starts over as well. Paths relative to the installation folder, the current folder.
#pragma once

#include <cstddef>
#include <string>

namespace kxconfig {

inline constexpr const char* kSetupUnfinished = "setup.unfinished";

// Whether an interrupted setup left its mark.
bool setup_unfinished();

inline constexpr const char* kSetupRunName = "kxConfig setup";
inline constexpr const char* kFirstRunName = "kxConfig firstrun";

// Writes the mark with the files below .\config as they are now, naming the run `by` (one of the
// two above); true when it stands already. False with the cause in `why` when it cannot be
// written whole (nothing else is written).
bool setup_mark_begin(std::string& why, const char* by = kSetupRunName);

// Whether the mark is a first run's page by page (it did not finish) rather than a setup's.
bool setup_mark_of_first_run();

// The words of a run that failed with its mark left: the folder is not prepared, and `again` (a
// run's name) starts over.
std::string setup_run_again_text(const char* again);

// After an interrupted setup: removes every file below .\config that its mark does not name and
// answers how many went. False with `why`, nothing removed, when the monitoring service has run on
// the folder since the mark (its log is newer); false also when the mark cannot be read or a file stays.
bool setup_mark_undo(size_t& removed, std::string& why);

// The setup is done: the mark goes (and its removal reaches the disk). False with `why` otherwise.
bool setup_mark_end(std::string& why);

// One preparation of a folder at a time (kxConfig setup, firstrun, upgrade), and none beside a
// kxrestore: takes the lock on the installation folder (the current folder) that kxrestore takes
// too, held until the process ends. True when another process holds it; false when this one holds
// it now, or it cannot be had at all.
bool preparation_runs_elsewhere();
inline constexpr const char* kPreparationRunsText =
    "another \"kxConfig setup\", first run or kxrestore is working on this folder now; nothing was changed. "
    "Run it again once that one has ended.";

}  // namespace kxconfig
