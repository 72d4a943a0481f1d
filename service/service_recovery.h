// Service recovery: stopping or restarting a list of services on a target machine in an order that
// respects their dependencies (`service_recovery_run`), through the layer's service manager.
//
// The list is an xml_obj whose value items each name one service (items named "@..." are not
// services). Core services ("rpcss", "lanmanworkstation", "lanmanserver", "winmgmt", "wmi", any case)
// make the whole list refused before anything is touched; names that begin with "-" or hold "/" or
// control characters fail with 1060 before the service manager is asked. Dependencies come from
// the installed dependency source (the service's start-up installs the service manager's own,
// service_recovery_manager_dependencies); without one the list order applies.
// Another machine's services are driven through its service manager (base/service_control.h
// scm_open_target) under the caller's impersonation; its dependencies are not known there (no WMI
// client), so its list order applies. Each service gets 30 s to leave its pending state.
// Everything runs on the calling thread; the hooks are process-wide settings for start-up and tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/service_control.h"
#include "base/xml.h"
#include "platform/services.h"

inline constexpr uint32_t SVC_RECOVERY_STOP = 0xC0000002;
inline constexpr uint32_t SVC_RECOVERY_RESTART = 0xC0000003;

inline constexpr uint32_t SVC_RESULT_PARTIAL = 0xC0000005;        // restart partly done
inline constexpr uint32_t SVC_RESULT_START_SOME = 0xC0000006;     // start pass: some failed
inline constexpr uint32_t SVC_RESULT_STOP_SOME = 0xC0000007;      // stop pass: some failed
inline constexpr uint32_t SVC_RESULT_NO_NAMES = 0xC00000A0;
inline constexpr uint32_t SVC_RESULT_MISSING_ARG = 0xC0000100;
inline constexpr uint32_t SVC_RESULT_NO_DEPENDENCIES = 0xC0000102;
inline constexpr uint32_t SVC_RESULT_UNKNOWN_ACTION = 0xC0001000;
inline constexpr uint32_t SVC_RESULT_RESTART_FAILED = 0xC0001009;
inline constexpr uint32_t SVC_RESULT_START_NONE = 0xC0001010;
inline constexpr uint32_t SVC_RESULT_STOP_NONE = 0xC0001011;
inline constexpr uint32_t SVC_RESULT_PENDING_TIMEOUT = 0xC0001012;
inline constexpr uint32_t SVC_RESULT_CORE_SERVICE = 0xC00010A0;

// The result of `action` on the listed services of `target` (empty or null: this machine).
// `dependencies_available`, when given, is set when the dependency source answered.
uint32_t service_recovery_run(const char* target, uint32_t action, const xml_obj* list,
                              bool* dependencies_available = nullptr);
// The two procedures; `target` is "\\name", or null for this machine.
uint32_t service_recovery_stop(const char* target, const xml_obj* list, bool* dependencies_available = nullptr);
uint32_t service_recovery_restart(const char* target, const xml_obj* list, bool* dependencies_available = nullptr);

// Restarts `machine` (true when the restart was initiated). A credential id text that is a non-zero
// decimal number (an optional minus sign and digits) is logged on and impersonated first; a failed
// logon answers false and restarts nothing. This machine restarts through the system's reboot
// command (platform::system_reboot), another one through its shutdown RPC (scm_reboot_remote).
// On false the thread's last error (platform::last_error) tells why.
bool server_reboot(const char* machine, const char* credential_id);

// The dependency source of this machine's service manager (the same one the services are driven
// through): any other namespace than this machine's answers "not available".
bool service_recovery_manager_dependencies(const std::string& ns,
                                           std::vector<std::pair<std::string, std::string>>& pairs);

// Answers the dependencies among all services of the target namespace as {dependent, antecedent}
// pairs: true when they could be had, false for "not available".
using svc_dependency_source =
    std::function<bool(const std::string& ns, std::vector<std::pair<std::string, std::string>>& pairs)>;
void service_recovery_set_dependency_source(svc_dependency_source source);
// The local service manager to open (null: platform::open_service_manager); scm_set_manager_factory
// of base/service_control.h.
void service_recovery_set_manager_factory(std::function<std::unique_ptr<platform::service_manager>()> factory);
// The clock and the sleep of the waits (null: the steady clock and a real sleep).
void service_recovery_set_clock(kx::TickSource ticks, std::function<void(uint32_t ms)> sleep);
