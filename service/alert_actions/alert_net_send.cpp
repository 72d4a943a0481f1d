// Network message (1000001): there is no messenger service to send to here, so the message is
// refused as not supported (error 50) and reported as not delivered.
#include <string>

#include "config/credential_logon.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_local_actions.h"
#include "base/error_text.h"

void alert_net_send(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  if (!xml_get_text(settings, "target", nullptr) || !xml_get_text(content, "text", nullptr))
    return alert_result_error(result, 101);
  credential_logon logon;
  if (!alert_action_logon(settings, content, logon, result)) return;
  logon.reset();
  // The system's words alone do not say what was not supported: the message and its target are named.
  alert_result_error(result, 301,
                     "The network message to \"" + std::string(xml_get_text(settings, "target", "")) +
                         "\" could not be sent, as this machine has no messenger service: " +
                         win32_error_text(50));  // ERROR_NOT_SUPPORTED
}
