// Event log (1000005): one report with the alert text under the source "KestrixSrv".
#include "config/credential_logon.h"
#include "platform/event_log.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_local_actions.h"
#include "base/error_text.h"

void alert_event_log(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  const char* text = xml_get_text(content, "text", "");
  if (!*text) return alert_result_error(result, 101);
  uint32_t event_id = 0xC0000001;
  if (xml_get_bool(content, "recover", false)) event_id = 0xC0000002;
  else if (xml_get_bool(content, "info", false)) event_id = 0xC000000A;
  const uint16_t type = static_cast<uint16_t>(xml_get_uint(content, "eventtype", 0, 65535, 1));

  credential_logon logon;
  if (!alert_action_logon(settings, content, logon, result)) return;
  const uint32_t rc = platform::event_log_report(type, event_id, text);
  logon.reset();
  if (rc == 0) return alert_result_sent(result);
  if (rc == 5) return alert_result_error(result, 107);
  // The system's text alone ("cannot find the file") does not say which log did not take it.
  alert_result_error(result, 301,
                     "The system log " + platform::event_log_socket_path() + " did not take the alert: " +
                         win32_error_text(rc));
}
