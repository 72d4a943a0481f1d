// Restore of a configuration backup archive (config/config_backup.h) into the installation that is
// the current folder: a check run that only collects warnings, and a restore run that writes each
// entry where the store keeps its kind (folders from the store's table, config/record_file.h).
//
// Findings go to `log` as lines "1:" error, "2:" warning, "3:" information, each ended by CR LF.
// Both runs first read and check the whole archive (restore/restore_archive.h): a damaged,
// truncated or foreign file is refused and nothing is written. The check run names what the restore
// would replace, remove and leave beside the backup's records (restore/restore_defaults.h), the
// accounts it will ask about, whether the password opens the credential database and, with
// -configxml, what the backup's config.xml holds. The restore
// run asks its questions first (an installation's user that a backup's user meets by name: Yes
// deletes it, No keeps it and leaves the backup's out), then makes every file in the staging folder
// (each with the entry's time, belonging to the service's account; user records 0600 in a 0700
// folder), writes the plan and only then puts the files in place and removes what makes way
// (config/restore_journal.h); a folder that takes neither a file nor a removal is refused before
// anything is staged, and the folders it makes (or gives to the service), recorded in the staging
// folder before the first of them, are taken back when it stops before the plan. An interruption
// before the plan (a kill too) changes nothing once the next start of kxrestore or the service
// has taken the preparation back; one after it is completed there. The credentials entry is opened with the
// backup password and saved under this machine's key; a wrong password leaves the existing
// database as it was. A restored config.xml keeps this installation's certificate choice when the
// backup's certificate is not here (restore/restore_config_xml.h).
//
// Window thread of the restore tool; `boxes` (may be null: No) answers the user-conflict questions.
#pragma once

#include "configtool/tui/box.h"
#include "restore/restore_archive.h"

#include <string>

namespace kxrestore {

struct restore_options {
  std::string archive;       // designed or native path of the .kxbackup file
  // The archive as read and checked already (the one the wizard's summary showed): both runs use
  // these bytes, whatever the file holds by now. Null: the file at `archive` is read.
  const backup_archive* checked = nullptr;
  std::string password;      // the backup credential's password ("" when none)
  bool restore = false;      // false: the check run
  bool config_xml = false;   // also write config.xml back (-configxml)
  std::string account;       // the service's account ("" or "LocalSystem": root)
  tui::box_answerer* boxes = nullptr;
  bool notice_shown_later = false;  // the caller removes the notice (restore_notice_remove)
};

// True when the archive was read and accepted. `complete` (may be null) tells, for the restore run,
// whether every entry to be written was written. The notice file (config/restore_journal.h) the
// restore run wrote or found says what was done until the run's result is told: the run removes it
// before it returns, or, with `notice_shown_later`, the caller once it has shown the result.
bool restore_backup(const restore_options& options, std::string& log, bool* complete = nullptr);

}  // namespace kxrestore
