// Restore of a configuration backup archive (config/config_backup.h) into the installation that is
// the current folder: a check run that only collects warnings, and a restore run that writes each
// entry where the store keeps its kind (folders from the store's table, config/record_file.h).
//
// Findings go to `log` as lines "1:" error, "2:" warning, "3:" information, each ended by CR LF.
// Both runs first read and check the whole archive (restore/restore_archive.h): a damaged,
// truncated or foreign file is refused and nothing is written. The restore run then makes every
// file beside its place (a temporary file with the entry's time, belonging to the service's
// account; user records 0600 in a 0700 folder) before it renames any into place, so a file that
// cannot be made changes nothing; a rename that fails stops the run, and the log names the files
// restored and not. An installation holding only its untouched first-run defaults
// (restore/restore_defaults.h) has them removed once all the backup's records are in place, as
// are the service's own templates the backup's replace; the check run says so. The credentials entry is opened with the backup password and saved under this
// machine's key; a wrong password leaves the existing database as it was.
//
// Window thread of the restore tool; `boxes` (may be null: No) answers the user-conflict question.
#pragma once

#include "configtool/tui/box.h"

#include <string>

namespace kxrestore {

struct restore_options {
  std::string archive;       // designed or native path of the .kxbackup file
  std::string password;      // the backup credential's password ("" when none)
  bool restore = false;      // false: the check run
  bool config_xml = false;   // also write config.xml back (-configxml)
  std::string account;       // the service's account ("" or "LocalSystem": root)
  tui::box_answerer* boxes = nullptr;
};

// True when the archive was read and accepted. `complete` (may be null) tells, for the restore run,
// whether every entry to be written was written.
bool restore_backup(const restore_options& options, std::string& log, bool* complete = nullptr);

}  // namespace kxrestore
