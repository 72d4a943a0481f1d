// TAP paging (1000003 text, 1000002 numeric) and UCP messages (1000008 text, 1000009 numeric) to a
// paging service or message centre reached by dial-up, through an AT modem on a COM port or a
// TAPI line. Every attempt uses a new modem object under the modem lock.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "clients/at_modem.h"
#include "clients/tap_pager.h"
#include "clients/tapi_line.h"
#include "clients/ucp_message.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_phone_actions.h"
#include "service/alert_actions/comm_transcript_tree.h"

namespace {

struct dialup {
  bool tapi = false;
  std::string modem, carrier, init, dial_text;
  bool high_speed = true, keep_config = true;
  unsigned port = 0;
  alert_phone_line line;
  unsigned attempts = 1;
  uint32_t delay_s = 0;
  bool test = false;
};

// The settings every dial-up action needs; false when one is missing.
bool read_dialup(const xml_obj* settings, const xml_obj* content, dialup& d) {
  const char* carrier = xml_get_text(settings, "carriernum", nullptr);
  const char* tries = xml_get_text(settings, "dialtries", nullptr);
  const char* delay = xml_get_text(settings, "dialdelay", nullptr);
  const char* baud = xml_get_text(settings, "baud", nullptr);
  const char* bits = xml_get_text(settings, "bits", nullptr);
  const char* parity = xml_get_text(settings, "parity", nullptr);
  if (!carrier || !tries || !delay || !baud || !bits || !parity) return false;
  const char* use = xml_get_text(settings, "usetapi", "");
  d.tapi = *use ? xml_get_bool(settings, "usetapi", false) : xml_find_child(settings, "tapi") != nullptr;
  if (d.tapi) {
    const char* modem = xml_get_text(settings, "tapi/modem", nullptr);
    if (!modem) return false;
    d.modem = modem;
    d.keep_config = xml_get_bool(settings, "tapi/usepanel", true);
  } else {
    d.port = alert_phone_port(xml_get_text(settings, "comm/port", nullptr));
    const char* init = xml_get_text(settings, "comm/initstring", nullptr);
    const char* dial_text = xml_get_text(settings, "comm/dialstring", nullptr);
    if (d.port == 0 || !init || !dial_text) return false;
    d.init = init;
    d.dial_text = dial_text;
    d.high_speed = xml_get_bool(settings, "comm/highspeed", true);
  }
  d.carrier = carrier;
  d.line = alert_phone_line_of(baud, bits, parity);
  d.test = xml_find_value(content, "test") != nullptr || xml_find_child(content, "test") != nullptr;
  d.attempts = d.test ? 1 : alert_phone_attempts(tries);
  d.delay_s = xml_get_uint(settings, "dialdelay", 0, 86400, 0);
  return true;
}

// The protocol dialogue on a connected modem: true when the message was accepted.
using dialogue = std::function<bool(sioObj& modem)>;

// Runs the attempts; the last attempt's transcript goes to `log` when testing, and what ended its
// dialogue to `failure`.
bool run_attempts(const dialup& d, const dialogue& talk, xml_obj* log, std::string& failure) {
  for (unsigned attempt = 0; attempt < d.attempts; ++attempt) {
    if (attempt > 0 && d.delay_s) std::this_thread::sleep_for(std::chrono::seconds(d.delay_s));
    std::unique_ptr<sioObj> modem;
    bool accepted = false;
    {
      std::lock_guard<std::mutex> hold(alert_modem_lock());
      if (d.tapi)
        modem = std::make_unique<tapiObj>(d.modem, d.carrier, d.line.baud, d.line.bits, d.line.parity, d.keep_config);
      else
        modem = std::make_unique<hayesObj>(d.carrier, d.dial_text, d.init,
                                           d.high_speed ? std::nullopt : std::optional<std::string>(""), d.port,
                                           d.line.baud, d.line.bits, d.line.parity);
      if (modem->connect() < 0) {
        alert_phone_say("tapi connect failure\n");
      } else {
        alert_phone_say("pager conected\n");
        accepted = talk(*modem);
      }
      // Before the hang-up, whose dropped carrier is no reason of the failure.
      if (!accepted) failure = comm_transcript_failure(&modem->transcript());
      modem->hangup();
    }
    if (d.test) comm_transcript_to_tree(&modem->transcript(), log);
    if (accepted) return true;
  }
  return false;
}

// Answers the result, then hangs the test's "log" under it (the result is emptied first).
void finish(xml_obj* result, bool sent, const std::string& error_text, xml_ptr log) {
  if (sent)
    alert_result_sent(result);
  else
    alert_result_error(result, 301, error_text);
  if (log && result) xml_add_child(result, "log", log.release());
}

// What TAP and UCP both need: the pager id, the message (reduced for the numeric kinds) and the
// dial-up settings. False (with 101 answered) when one is missing.
bool read_paging(const xml_obj* settings, const xml_obj* content, bool numeric, xml_obj* result, std::string& pager,
                 std::string& message, dialup& d) {
  alert_result_begin(result);
  const char* text = xml_get_text(content, "text", nullptr);
  const char* id = xml_get_text(settings, "pagerid", nullptr);
  if (!text || !id || !read_dialup(settings, content, d)) {
    alert_result_error(result, 101);
    return false;
  }
  pager = id;
  message = numeric ? alert_pager_numeric_text(text) : std::string(text);
  return true;
}

void tap_page(xml_obj* action, xml_obj* content, xml_obj* result, bool numeric) {
  const xml_obj* settings = alert_settings(action);
  std::string pager, message;
  dialup d;
  if (!read_paging(settings, content, numeric, result, pager, message, d)) return;
  const char* pass = xml_get_text(settings, "pagerpass", nullptr);
  const std::string password = pass ? pass : "";
  xml_ptr log(d.test ? xml_new() : nullptr);
  std::string failure;
  const bool sent = run_attempts(
      d, [&](sioObj& modem) { return tap_page_send(modem, pager, message, pass ? password.c_str() : nullptr); },
      log.get(), failure);
  finish(result, sent, comm_not_delivered_text(failure), std::move(log));
}

void ucp_message(xml_obj* action, xml_obj* content, xml_obj* result, bool numeric) {
  const xml_obj* settings = alert_settings(action);
  std::string pager, message;
  dialup d;
  if (!read_paging(settings, content, numeric, result, pager, message, d)) return;
  const std::string op = xml_get_text(settings, "ucpop", "30");
  const std::string from = xml_get_text(settings, "pagerfrom", "");
  const std::string password = xml_get_text(settings, "pagerpass", "");
  std::string last_error, failure;
  xml_ptr log(d.test ? xml_new() : nullptr);
  const bool sent = run_attempts(
      d,
      [&](sioObj& modem) {
        bool accepted = false;
        const char* error = ucp_transaction(modem, op, numeric, pager, from, password, message, accepted);
        if (!error && accepted) return true;
        // An answer that is neither ACK nor NACK is a failure too.
        last_error = error ? error : "unexpected answer";
        alert_phone_say("ucp error: " + last_error + "\n");
        modem.transcript().add(COMM_LOG_END, last_error);
        modem.transcript().set_enabled(false);
        return false;
      },
      log.get(), failure);
  finish(result, sent, last_error.empty() ? comm_not_delivered_text(failure) : last_error, std::move(log));
}

}  // namespace

void alert_tap_text(xml_obj* action, xml_obj* content, xml_obj* result) { tap_page(action, content, result, false); }
void alert_tap_numeric(xml_obj* action, xml_obj* content, xml_obj* result) { tap_page(action, content, result, true); }
void alert_ucp_text(xml_obj* action, xml_obj* content, xml_obj* result) { ucp_message(action, content, result, false); }
void alert_ucp_numeric(xml_obj* action, xml_obj* content, xml_obj* result) {
  ucp_message(action, content, result, true);
}
