// Service restart (1999998): restarts the services the alerting monitor watches, through the
// service recovery procedures.
#include <string>

#include "config/credential_logon.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_local_actions.h"
#include "service/alert_actions/alert_monitor_copy.h"
#include "service/com_security.h"
#include "base/error_text.h"
#include "service/service_recovery.h"

namespace {

// An entry is a value whose name does not begin with "@"; child elements do not count. A list
// holding only "@" attributes is therefore empty and leads to 303.
bool has_service_entries(const xml_obj* list) {
  xml_iter it{list};
  const char* name = nullptr;
  xml_obj* child = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &child, &value))
    if (value && !(name && name[0] == '@')) return true;
  return false;
}

}  // namespace

void alert_restart_service(xml_obj* /*action*/, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  alert_monitor_copy m = alert_monitor_copy_of(content, true);
  // Services are null for a monitor that was not found too, so an unknown monitor is answered with
  // 303 and not 304. Both checks come before COM or a logon is set up, so these returns have
  // nothing to undo.
  if (!m.services || !has_service_entries(m.services.get())) return alert_result_error(result, 303);
  if (!m.has_server) return alert_result_error(result, 304);
  bool com = false;
  // COM is set up before the logon and taken down after it. The flag is handed back to com_uninit
  // on the later paths.
  if (!com_init_secure(com)) return alert_result_error(result, 102);

  credential_logon logon;
  logon.select(m.cred.get(), false);
  int32_t code = 0;
  uint32_t win_error = 0;
  bool is_win_error = false;
  if (!logon.impersonate(code, win_error, is_win_error)) {
    // The flag is a plain bool with no destructor, so this early return has to undo COM itself.
    com_uninit(com);
    const std::string system = is_win_error ? win32_error_text(win_error) : std::string();
    return alert_result_error(result, code, system.empty() ? nullptr : system.c_str());
  }
  // Runs under the monitor's credential. The outcome is kept in rc so that the logon and COM are
  // both released before any of the returns below.
  const uint32_t rc = service_recovery_run(m.server.c_str(), SVC_RECOVERY_RESTART, m.services.get());
  logon.reset();
  com_uninit(com);
  switch (rc) {
    // Outcomes where only some services were handled share 308, apart from the 305 of a restart
    // that failed as a whole.
    case SVC_RESULT_PARTIAL:
    case SVC_RESULT_START_SOME:
    case SVC_RESULT_STOP_SOME: return alert_result_error(result, 308);
    // The code's text speaks of a service refusing to stop: where that is not what happened, what
    // did is said.
    case SVC_RESULT_CORE_SERVICE:
      return alert_result_error(result, 305,
                                "The Service restart did not occur: the service list names a service of the system "
                                "(rpcss, lanmanworkstation, lanmanserver, winmgmt or wmi) that is never restarted");
    case SVC_RESULT_RESTART_FAILED:
      return alert_result_error(result, 305,
                                "The Service restart failed: none of the services could be stopped, or none could "
                                "be started again");
    case SVC_RESULT_START_NONE:
      return alert_result_error(result, 305, "The Service restart failed: none of the services could be started");
    case SVC_RESULT_UNKNOWN_ACTION:
    case SVC_RESULT_STOP_NONE: return alert_result_error(result, 305);
    // Nothing was restarted: not "sent".
    case SVC_RESULT_NO_NAMES: return alert_result_error(result, 303);
    case SVC_RESULT_MISSING_ARG: return alert_result_error(result, 101);
    // Every code not named above counts as success, so a new failure code of service_recovery_run
    // needs its own case here or it is reported as sent.
    default: return alert_result_sent(result);
  }
}
