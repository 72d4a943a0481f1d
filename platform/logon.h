// Local account logons: what stands in for LogonUser when a child runs as another account.
//
// Only local accounts exist here. A password is checked through PAM (service "kxservice"; without
// /etc/pam.d/kxservice PAM uses its "other" rules, on Debian the common-* stack); the account's uid,
// groups and home come from the user database. Failures answer ERROR_LOGON_FAILURE (1326) whatever
// the reason (unknown account, wrong password, locked or expired account), as Windows does, so a
// caller cannot probe which accounts exist. Thread-safe; PAM conversations are per call.
#pragma once

#include "platform/process.h"

#include <cstdint>
#include <string>

namespace platform {

// The account's identity for spawn_request::identity. 0, or 1326 for an unknown account.
uint32_t lookup_local_account(const std::string& name, account_identity& out);

// Authenticates `user` with `password` and checks the account may log on now (PAM auth and
// account management). 0 or 1326. PAM's failure delay is not slept: the callers cache failures.
uint32_t check_local_password(const std::string& user, const char* password);
// The failure delays PAM asked for and check_local_password did not sleep, since the process began
// (for tests).
uint64_t local_logon_delays_spared();

// The computer's name (the host name up to its first dot), at most 1023 characters.
std::string computer_name();

}  // namespace platform
