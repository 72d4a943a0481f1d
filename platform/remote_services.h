// Another machine's service manager and its shutdown, through Samba's `net rpc` client
// (samba-common-bin), which speaks the service-control and shutdown RPCs over SMB.
//
// Every call runs `net` once, with its arguments as an argv vector (never a shell) and a clean
// environment (LC_ALL=C, so its answers can be read). The login reaches it through a pipe that net
// reads as its authentication file (--authentication-file=/dev/fd/N): the password is never on a
// command line or in a file. The SMB port and the client configuration are smb_share.h's
// (smb_set_port, smb_set_client_config). Each call ends after its time limit (the child is killed).
//
// net's answers become Windows errors: 1722 the RPC server is unavailable (no answer, connection
// refused, unknown host, net missing or too slow), 1326 logon failure (and 1327, 1330, 1331, 1907,
// 1909 for the account's state), 5 access denied, 1060 no such service, 1056 already running, the
// code of any other WERR_ or NT_STATUS_ name net prints, 1726 for an answer that names none. A host
// or service name that net would read as an option, or with control characters, is refused (1707,
// 123) before anything runs; so is a login with a line break (1326). Thread-safe; calls share nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/smb_share.h"

namespace platform {

// The service manager of `host` under `login` (an empty user: an anonymous session). Opening it
// lists the machine's services once (EnumServicesStatus), so a wrong login or an unreachable host
// fails here: null with `error` set. On the manager: query, start, control (stop, interrogate),
// query_config (display name, start type, account, program), enumerate (the list with each
// service's state) and key_name; create, remove, store_config and dependencies answer
// ERROR_NOT_SUPPORTED (the dependencies of another machine come from WMI, which has no client here).
// start and control(STOP) return once net has seen the service reach its final state or gave up
// waiting; the status then read is what `out` holds.
std::unique_ptr<service_manager> open_remote_service_manager(const std::string& host, const smb_login& login,
                                                             uint32_t& error);

// InitiateSystemShutdown on `host` (shutdown RPC): `message` shown (may be empty), after
// `timeout_s` seconds, applications forced closed when `force`, restarted when `reboot`. 0 when
// the machine accepted the request, else a Windows error as above.
uint32_t remote_shutdown(const std::string& host, const smb_login& login, const std::string& message,
                         uint32_t timeout_s, bool force, bool reboot);

// What net printed last for a failed call of this thread (its last non-empty line), "" when the
// last call succeeded: the detail behind the Windows error for logs.
std::string remote_services_last_detail();

// ---- the readers of net's answers (exposed for tests) ----

// The Windows error of a failed net run from its whole output (exit status not 0).
uint32_t remote_net_error(const std::string& output);
// The rows of `net rpc service list`: {name, display name} in net's order.
std::vector<service_entry> remote_parse_service_list(const std::string& output);
// The state of "<name> service is <state>." (0 when no such line).
uint32_t remote_parse_state(const std::string& output, const std::string& name);

}  // namespace platform
