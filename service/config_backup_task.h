// The scheduled configuration backup: the archive of config/config_backup.h written to the file a
// template names, with the credentials database inside when a credential allowed to encrypt
// protects it. Failures and warnings are background task lines with action "backup".
#pragma once

#include <cstdint>
#include <string>

// The reason a backup credential does not protect the credentials database, or empty when `access`
// is open for the backup (then its read kind is the encryption permission). `credential_id` 0:
// "no credential specified".
class cred_access;
std::string backup_credential_reason(uint64_t credential_id, cred_access& access);

// Writes the backup named by expanding `location`; false when there is no location. The archive
// replaces the file whole, so a failed backup keeps the one written before.
bool backup_run(const char* location, uint64_t credential_id);
