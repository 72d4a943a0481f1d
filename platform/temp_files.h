// Temporary files of whole-file replacements, and the removal of those a crash left behind.
//
// A replacement writes the new bytes to "~<stem>-<pid>-<n>" beside the file it replaces (stem: the
// target's name up to its first '.', so no loader that looks for an extension takes a leftover;
// pid: the writer's process; n: a per-process counter), then renames or links it into place. A
// process killed in between leaves the temporary file; the next start removes it, and the pid in
// the name keeps a file whose writer still runs. Paths in the designed form. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Creates a new, empty temporary file for the file at `target` (refused with 80 when the name is
// taken, retried with the next counter value). Answers a write-only descriptor and sets `temp`,
// or -1 with last_error set.
int create_temp_file(std::string_view target, std::string& temp);

// Whether `name` (a file name, no folder) has the temporary form; its writer's pid when it has.
bool temp_file_writer(std::string_view name, pid_t& pid);

struct temp_sweep {
  size_t removed = 0;
  size_t failed = 0;  // leftovers that could not be removed (tried again at the next start)
};

// Removes from `folder`, and with `subfolders` from the folders directly in it, every regular file
// of the temporary form whose writer is not a running process. This process's own pid counts as
// an earlier run's (a pid is reused, in a container every start may get the same one): call it
// before this process replaces any file there. The key temporaries of earlier builds
// (".newkey.XXXXXX", no pid) go once they are ten minutes old: their writer held one for a moment.
// A folder that cannot be listed counts nothing.
temp_sweep remove_leftover_temp_files(std::string_view folder, bool subfolders);

}  // namespace platform
