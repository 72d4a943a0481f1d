// Network message (1000001): there is no messenger service to send to here, so the message is
// refused as not supported (error 50) and reported as not delivered.
#include "config/credential_logon.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_local_actions.h"
#include "service/error_text.h"

void alert_net_send(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  if (!xml_get_text(settings, "target", nullptr) || !xml_get_text(content, "text", nullptr))
    return alert_result_error(result, 101);
  credential_logon logon;
  int32_t code = 0;
  uint32_t win_error = 0;
  if (!alert_action_logon(settings, content, logon, code, win_error)) {
    const std::string system = win_error ? win32_error_text(win_error) : std::string();
    return alert_result_error(result, code, system.empty() ? nullptr : system.c_str());
  }
  logon.reset();
  alert_result_error(result, 301, win32_error_text(50));  // ERROR_NOT_SUPPORTED
}
