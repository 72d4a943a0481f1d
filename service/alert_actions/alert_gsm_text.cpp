// GSM short message (1000013) through a GSM phone or modem on a COM port.
#include <chrono>
#include <thread>

#include "clients/gsm_sms.h"
#include "config/quirks.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_phone_actions.h"
#include "service/alert_actions/comm_transcript_tree.h"

namespace {

// Only the low 24 bits choose the text; the bits above them are flags and are masked off.
const char* detect_failure_text(uint32_t code) {
  switch (code & 0xFFFFFF) {
    case 1: return "Unable to initialize modem";
    case 2: return "Modem doesn't report GSM capabilities";
    case 3: return "Modem doesn't have / receive the correct PIN";
    case 4: return "Modem isn't connected / can't connect to the mobile network";
    default: return "Unable to send message via GSM / SMS. Test the GSM Alert, and then view the log";
  }
}

// The two flags tested first decide the text whatever step number the low bits hold. For step 8 a
// further flag matters: 0x20000008 masks to 8 with 0x20000000 set and reads "Modem rejected the
// message send command", while a plain 8 reads as a modem that failed to respond.
const char* send_failure_text(uint32_t code) {
  if (code & 0x4000000) return "The recipient's phone number must be a numeric number between 10 and 15 digits in length";
  if (code & 0x8000000) return "The content of the message exceeds the maximum length supported by the SMS protocol";
  switch (code & 0xFFFFFF) {
    case 7: return "Pre-Msg transmission initialization failed";
    case 8:
      return code & 0x20000000 ? "Modem rejected the message send command"
                               : "Modem failed to respond after uploading message text";
    case 9: return "Modem did not awknowledge receipt of message text";
    default: return "Unanticipated error during message transmission";
  }
}

}  // namespace

void alert_gsm_text(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  const char* text = xml_get_text(content, "text", nullptr);
  const char* recipient = xml_get_text(settings, "pagerid", nullptr);
  const char* tries = xml_get_text(settings, "dialtries", nullptr);
  const char* delay = xml_get_text(settings, "dialdelay", nullptr);
  const char* baud = xml_get_text(settings, "baud", nullptr);
  const char* bits = xml_get_text(settings, "bits", nullptr);
  const char* parity = xml_get_text(settings, "parity", nullptr);
  const unsigned port = alert_phone_port(xml_get_text(settings, "comm/port", nullptr));
  if (!text || !recipient || !tries || !delay || !baud || !bits || !parity || port == 0)
    return alert_result_error(result, 101);
  const char* pin = xml_get_text(settings, "pagerpin", nullptr);
  const char* network = xml_get_text(settings, "pagernetwork", nullptr);
  const alert_phone_line line = alert_phone_line_of(baud, bits, parity);
  // The presence of "test" counts, as a value or as a child element; what it holds is not looked
  // at.
  const bool test = xml_find_value(content, "test") != nullptr || xml_find_child(content, "test") != nullptr;
  const unsigned attempts = test ? 1 : alert_phone_attempts(tries);
  const uint32_t delay_s = xml_get_uint(settings, "dialdelay", 0, 86400, 0);
  int64_t text_mode = 0;
  quirks_get("alerting.gsm.textmode.enable", text_mode);

  xml_ptr log(test ? xml_new() : nullptr);
  bool sent = false;
  const char* last_failure = nullptr;  // told with the result, as a refused UCP message is
  for (unsigned attempt = 0; attempt < attempts && !sent; ++attempt) {
    // The pause comes before the second and later attempts and outside the modem lock, so other
    // telephone alerts can use the equipment meanwhile. Three tries with a delay of 10 wait at
    // most 20 seconds in all.
    if (attempt > 0 && delay_s) std::this_thread::sleep_for(std::chrono::seconds(delay_s));
    // Declared outside the locked block because its transcript is still read after the port is
    // closed and the lock released.
    std::unique_ptr<sioAutoObj> phone;
    {
      std::lock_guard<std::mutex> hold(alert_modem_lock());
      // Each attempt opens the port anew, so nothing of a failed dialogue carries over in the
      // object.
      phone = std::make_unique<sioAutoObj>(port, line.baud, line.bits, line.parity);
      int speed = 0;
      const uint32_t check = gsm_modem_detect(*phone, speed, pin, network);
      const char* failure = nullptr;
      if (check != GSM_READY) {
        failure = detect_failure_text(check);
      } else {
        const uint32_t r = gsm_sms_prepare(*phone, recipient, text, text_mode != 0);
        if (r == GSM_SENT)
          sent = true;
        else
          failure = send_failure_text(r);
      }
      if (failure) {
        // The failure texts are string literals, so the pointer stays valid after the loop. A
        // later failure replaces an earlier one, and a success leaves it unused.
        last_failure = failure;
        alert_phone_say(std::string("sms error: ") + failure + "\n");
        // After a failed send, check still holds GSM_READY, so this branch closes the transcript
        // for send failures as well as for detection failures other than a missing modem.
        if ((check & 0xFFFFFF) != GSM_NO_MODEM) {
          phone->transcript().add(COMM_LOG_END, failure);
          // Recording stops here so that closing the port adds nothing after the end entry.
          phone->transcript().set_enabled(false);
        }
      }
      // Closed while the lock is still held: the next action to get the lock may open the same
      // port at once.
      phone->close_port();
    }
    if (test) comm_transcript_to_tree(&phone->transcript(), log.get());
  }
  if (sent)
    alert_result_sent(result);
  else
    alert_result_error(result, 301, last_failure);
  // The log is attached whether or not the message went out. release() hands the tree to the
  // result; without a result the log keeps it and frees it.
  if (log && result) xml_add_child(result, "log", log.release());
}
