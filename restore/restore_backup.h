// Restore of a configuration backup archive (config/config_backup.h) into the installation that is
// the current folder: a check run that only collects warnings, and a restore run that writes each
// entry where the store keeps its kind (folders from the store's table, config/record_file.h).
//
// Findings go to `log` as lines "1:" error, "2:" warning, "3:" information, each ended by CR LF.
// Entry names must be plain file names: a crafted archive cannot write outside its folders. Files
// are written whole (temporary file, rename), get the entry's time as access and modification
// time and belong to the service's account; user records are 0600 in a 0700 folder. The
// credentials entry is opened with the backup password and saved under this machine's key; a wrong
// password leaves the existing database as it was.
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

// True when the archive was opened and its format version accepted.
bool restore_backup(const restore_options& options, std::string& log);

}  // namespace kxrestore
