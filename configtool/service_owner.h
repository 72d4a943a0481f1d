// What the tools create below the installation belongs to the account the monitoring service runs
// as, so the service can still read and rewrite it: root for "LocalSystem" (or no account), else
// the named local account (".\" prefix and a domain part removed). kxConfig and kxrestore use it.
//
// Only root can give a file away; for anyone else these calls do nothing and succeed.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {
class service_manager;
struct service_config;
}

namespace kxconfig {

// The folder of a registered service's program when it is not the current folder (the installation
// the tool works on): the service then belongs to another installation on this computer, and this
// one runs in a console. "" when the program lies here, or the settings name no program folder.
std::string other_installation_folder(const platform::service_config& cfg);

// The logon account of the monitoring service as the service manager holds it ("" when the manager
// or the service cannot be read, or the service belongs to another installation).
std::string monitoring_service_account(platform::service_manager* manager);

// The local account name of a service account: "root" for "LocalSystem" or none, else the name
// without a ".\" prefix, a domain part or an "@" suffix.
std::string service_account_local_name(const std::string& account);

// uid and gid of a service account; false when the account is unknown on this machine.
bool service_account_ids(const std::string& account, uid_t& uid, gid_t& gid);

// Gives a path (designed form) to the account. False when the account is unknown or chown fails.
bool give_to_service_account(const std::string& path, const std::string& account);

// The machine keys of the credential store and the cookie encryption ("kxcredentials",
// "kxcookies"): each is created when missing and then given to the account, key file 0600 in a
// 0700 keys folder. Existing keys are left as they are, so a service under another account keeps
// its keys. False when a key could not be made; `why` (may be null) then says which and why.
bool ensure_machine_keys(const std::string& account, std::string* why = nullptr);

}  // namespace kxconfig
