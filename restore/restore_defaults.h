// The untouched first-run defaults of a fresh installation: the records that kxConfig's first run
// writes (configtool/default_config.h) and nothing else below .\config: the "Default SmartGroups"
// group and its filters, the device "Kestrix Host" and its monitors, the two report templates, and
// the administrator alert, its profile and the daily e-mail report when an address was given. They
// count as untouched when all were written within one first run (their write times lie within
// minutes of each other). Accounts, the singleton files of .\config, the one-of-a-kind roots (root
// group, root report) and the templates the service makes at its first start are not part of the
// set: the restore handles those by their own rules (below for the templates).
//
// A restore into such an installation replaces these records by the backup's instead of adding
// the backup's beside them (their file names differ, so nothing would overwrite them).
#pragma once

#include "restore/restore_archive.h"

#include <string>
#include <vector>

namespace kxrestore {

struct first_run_defaults {
  std::vector<std::string> files;  // designed paths below the current folder
  std::string summary;             // e.g. "the device \"Kestrix Host\" with 3 monitors, ..."
};

// True, with the records in `out`, when the installation in the current folder holds only its
// untouched first-run defaults besides records that `archive` holds under the same file name (a
// restore of it that stopped halfway put those there, and the restore overwrites them anyway);
// false when it holds anything else or nothing.
bool find_first_run_defaults(const backup_archive& archive, first_run_defaults& out);

// The records the monitoring service makes for itself when they are missing, one of each identity:
// the system report templates (by systype and syshandle) and the default monitor templates (by
// monitor kind). Answers the installation's such records (designed paths) whose identity an entry
// of `archive` carries under another file name: the backup's record takes their place, as a second
// one of the same identity would stand beside it unused.
std::vector<std::string> find_replaced_system_records(const backup_archive& archive);

}  // namespace kxrestore
