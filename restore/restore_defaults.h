// What a restore does to the records the installation holds: the backup's records overwrite those
// of the same file name (replaced); the records kxConfig's first run wrote (their identities,
// config/first_run_records.h) make way for a backup of a whole configuration (one with a root group)
// and are removed; every other record stays beside the backup's: the ones the users made, and a
// default that is the parent (at any depth) of a record that stays, so no record loses its place.
// Accounts, the singleton files of .\config and the one-of-a-kind roots (root group, root report)
// are the restore's own business, as are the templates the service makes for itself (below).
#pragma once

#include "restore/restore_archive.h"

#include <string>
#include <vector>

namespace kxrestore {

struct record_set {
  std::vector<std::string> files;  // designed paths below the current folder
  std::string summary;             // by kind, number and name: "1 device (\"Kestrix Host\"), 4 monitors (...)"
  size_t count() const { return files.size(); }
};

struct installation_records {
  record_set replaced;  // overwritten by the backup's record of the same file name
  record_set removed;   // first-run defaults that make way
  record_set stays;     // stay beside the backup's records
};

// Sorts the installation's records in the current folder against `archive`; `whole` says the
// archive holds a whole configuration (its root group): only then do the defaults make way.
installation_records sort_installation_records(const backup_archive& archive, bool whole);

// The records the monitoring service makes for itself when they are missing, one of each identity:
// the system report templates (by systype and syshandle) and the default monitor templates (by
// monitor kind). Answers the installation's such records (designed paths) whose identity an entry
// of `archive` carries under another file name: the backup's record takes their place, as a second
// one of the same identity would stand beside it unused.
std::vector<std::string> find_replaced_system_records(const backup_archive& archive);

}  // namespace kxrestore
