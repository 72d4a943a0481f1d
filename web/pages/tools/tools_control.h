// The Server Control page (tools/control): an administrator restarts or stops services of a
// machine, or reboots it, and watches the job finish (page jobs, page_job.h).
//
// The page keeps its selection in the view state's "ui2" (posted: ui2/target, ui2/cred,
// ui2/services); the query's "event" ("reboot", "restart", "stop", "cancel"), "cancel" and
// "cmd=clear" act on it; every change answers 303 back to the page. A user needs the edit right on
// alerts or on maintenance windows; a credential must be one the user may use. Jobs run on the
// threads "rebootserver", "restartservice" and "stopservice" and store "errorcode"/"errortext"
// (and "wmiavail" for the service jobs) as the event's results.
//
// kx_web does not link the service core: the service fills the hooks at start-up; unset, a service
// action answers "dependency information is not available" and this machine's reboot fails with 5.
#pragma once

#include <cstdint>
#include <string>

#include "web/server/cgi_dispatch.h"

struct tools_control_hooks_table {
  // service_recovery_run: the result of `action` (0xC0000003 restart, 0xC0000002 stop) on the
  // services listed in `services` on `target`; `wmi` tells whether the dependencies came from WMI.
  uint32_t (*service_action)(const char* target, uint32_t action, const xml_obj* services, bool* wmi) = nullptr;
  // This machine's reboot: 0 when initiated, else a Windows error.
  uint32_t (*local_reboot)() = nullptr;
  // The message of a Windows error ("" when none).
  std::string (*error_text)(uint32_t win_error) = nullptr;
};
tools_control_hooks_table& tools_control_hooks();

bool cgi_tools_control(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);

// The "errortext" of a service action's non-zero result.
const char* tools_control_action_text(uint64_t result);
