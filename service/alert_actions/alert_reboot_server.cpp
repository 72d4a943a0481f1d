// Server reboot (1999999): restarts the machine the alerting monitor watches: this one through the
// system's reboot, another one through its shutdown RPC under the chosen credential.
#include <strings.h>

#include <atomic>
#include <string>

#include "config/credential_logon.h"
#include "platform/logon.h"
#include "platform/reboot.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_local_actions.h"
#include "service/alert_actions/alert_monitor_copy.h"
#include "base/error_text.h"
#include "base/service_control.h"

namespace {

// Atomic because it may be set on one thread while an alert runs on another. Null selects
// platform::system_reboot.
std::atomic<alert_local_reboot_fn> local_reboot{nullptr};

// Takes a copy so that a leading "\\" can be cut off. Case is ignored, so "\\LOCALHOST" matches
// "localhost". A name that matches neither the list nor the computer name takes the remote path.
bool is_this_machine(std::string server) {
  if (server.starts_with("\\\\")) server.erase(0, 2);
  for (const char* name : {".", "localhost", "127.0.0.1", "::1"})
    if (strcasecmp(server.c_str(), name) == 0) return true;
  return strcasecmp(server.c_str(), platform::computer_name().c_str()) == 0;
}

}  // namespace

void alert_set_local_reboot(alert_local_reboot_fn fn) { local_reboot.store(fn); }

void alert_reboot_server(xml_obj* /*action*/, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  alert_monitor_copy m = alert_monitor_copy_of(content, false);
  if (!m.found || m.server.empty()) return alert_result_error(result, 304);

  credential_logon logon;
  // The credential comes from the monitor's own "nv/cred", not from the action's settings, which
  // this routine does not use.
  logon.select(m.cred.get(), false);
  int32_t code = 0;
  uint32_t win_error = 0;
  bool is_win_error = false;
  if (!logon.impersonate(code, win_error, is_win_error)) {
    // A system text is added only when the failure is a Windows error; otherwise the code goes out
    // without one.
    const std::string system = is_win_error ? win32_error_text(win_error) : std::string();
    return alert_result_error(result, code, system.empty() ? nullptr : system.c_str());
  }
  uint32_t error = 0;
  if (is_this_machine(m.server)) {
    // Loaded once, so a change between the test and the call cannot turn it into null.
    alert_local_reboot_fn fn = local_reboot.load();
    error = fn ? fn() : platform::system_reboot();
  } else {
    error = scm_reboot_remote(m.server.c_str());
  }
  // The impersonation ends before the result is written, for success and failure alike.
  logon.reset();
  if (error == 0) return alert_result_sent(result);
  alert_result_error(result, 116, win32_error_text(error));
}
