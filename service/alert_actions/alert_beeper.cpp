// Numeric pager (1000004): dials the pager's number with the message digits behind it; one
// attempt, no transcript.
#include <memory>

#include "clients/at_modem.h"
#include "clients/tapi_line.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_phone_actions.h"
#include "service/alert_actions/comm_transcript_tree.h"

void alert_beeper(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  const char* text = xml_get_text(content, "text", nullptr);
  const char* carrier = xml_get_text(settings, "carriernum", nullptr);
  const char* delay = xml_get_text(settings, "inputdelay", nullptr);
  const bool tapi = xml_get_bool(settings, "usetapi", false);
  const char* modem = xml_get_text(settings, "tapi/modem", nullptr);
  const unsigned port = alert_phone_port(xml_get_text(settings, "comm/port", nullptr));
  if (!text || !carrier || !delay || (tapi ? !modem : port == 0)) return alert_result_error(result, 101);
  const uint32_t pauses = xml_get_uint(settings, "inputdelay", 0, 120, 0);
  const std::string dial = alert_beeper_dial_string(tapi, carrier, pauses, text);

  bool sent = false;
  std::string failure;
  {
    std::lock_guard<std::mutex> hold(alert_modem_lock());
    if (tapi) {
      tapiObj line(modem, dial, 2400, 8, 0, true);
      line.set_connect_timeout(pauses + 25);
      line.connect();
      // A numeric pager answers no carrier: every outcome of a placed call counts as sent. A line
      // that could not be had at all, including no telephony service, did not dial.
      const int r = line.call_result();
      sent = r != TAPI_DEVICE_NOT_FOUND && r != TAPI_LINE_IN_USE && r != TAPI_NOT_AVAILABLE;
      if (!sent) failure = comm_transcript_failure(&line.transcript());
      line.hangup();
    } else {
      hayesObj m(dial, std::string("X3"), std::string(), std::string(), port, 2400, 8, 0);
      m.set_connect_timeout(pauses + 25);
      sent = m.connect() >= 0;
      if (!sent) failure = comm_transcript_failure(&m.transcript());
      m.close_port();
    }
  }
  if (!sent) return alert_result_error(result, 301, comm_not_delivered_text(failure));
  alert_result_sent(result);
}
