// What the monitoring service needs of the installation, as owners and modes of its account, and
// the marker in config.xml that remembers which account received them.
//
// - Installation folder: the account owns every folder and data file below it; programs (a file
//   with an execute bit, a shared object) stay root's and unwritable for it; the top folder stays
//   root's with the account's group and mode 1775. The account's named-object folder is made its own.
// - Machine keys: the key files 0600 in their 0700 folder, the account's.
// - Certificate store .\config\certs\ (with Root\ and keys\): the account's, keys\ 0700, keys 0600.
// Removal gives back to root only what the previous account owns. The marker is `act`/`remove`
// under the root: the MD5 of the account's uid in decimal (no `act` for root). Symbolic links are
// never followed. Paths are relative to the current folder; only root changes owners.
#pragma once

#include "platform/process.h"

#include <string>
#include <sys/types.h>

namespace kxconfig {

class config_app;

// Tests: true when the account already holds what the grant gives.
bool can_access_program_folder(const platform::account_identity& account);
bool can_access_machine_keys(const platform::account_identity& account);
bool can_access_certificate_store(const platform::account_identity& account);
// True when the certificate store folder exists (its tests and grants apply).
bool certificate_store_present();

// Grants: true when every change was made.
bool grant_program_folder_rights(const platform::account_identity& account);
bool grant_machine_key_rights(const platform::account_identity& account);
bool grant_certificate_store_rights(const platform::account_identity& account);

// Removals: every entry the uid owns is given to root (its group to root when it was the account's).
bool remove_program_folder_rights(uid_t uid, gid_t gid);
bool remove_machine_key_rights(uid_t uid, gid_t gid);
bool remove_certificate_store_rights(uid_t uid, gid_t gid);

// The marker text of a uid: 32 lower-case hex digits.
std::string account_rights_marker(uid_t uid);

// Replaces every `act` element by one for the account (none for root or no account). True.
bool record_rights_owner(config_app& app, const platform::account_identity* account);

// Takes back what an earlier change gave the previous account when config.xml's marker names it
// and the new account is another one; a box lists what could not be given back. Then records the
// new account. False (marker untouched) when the previous account is not known here.
bool remove_previous_account_rights(config_app& app, const std::string& previous,
                                    const platform::account_identity* account);

}  // namespace kxconfig
