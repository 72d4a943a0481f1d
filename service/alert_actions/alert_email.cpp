#include <ctime>

#include "clients/mail_date.h"
#include "clients/smtp_session.h"
#include "config/config_lock.h"
#include "config/result_text.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_mail.h"

namespace {

// What a person reads of a failed send, by its kind (the server's own words follow in brackets).
struct failure_words {
  smtp_failure kind;
  const char* text;
};
constexpr failure_words failure_texts[] = {
    {smtp_failure::sender_refused, "the mail server refused the sender address %s"},
    {smtp_failure::recipient_refused, "the mail server refused the recipient %s"},
    {smtp_failure::login_refused, "the mail relay refused the sign-in of the relay credential"},
    {smtp_failure::no_connection, "no mail server could be reached; set the mail relay in the site settings"},
    {smtp_failure::no_answer, "no mail server answered in time; set the mail relay in the site settings"},
    {smtp_failure::other, "the mail server did not take the message"},
};

// Counts one send; the first failure's words are kept.
void count_send(const smtp_session& session, bool ok, const std::string& from, const std::string& to, size_t& sent,
                std::string& why) {
  if (ok) ++sent;
  else if (why.empty()) why = alert_mail_failure_text(session, from, to);
}

std::unique_ptr<smtp_session> configured_session(alert_mail_credential& holder) {
  std::unique_ptr<smtp_session> session = smtp_session_new();
  config_lock_guard guard("alert mail");
  const bool locked = guard.lock_read();
  alert_mail_configure(session.get(), holder, 300, 600);
  if (locked) guard.unlock();
  return session;
}

}  // namespace

void alert_mail_answer(xml_obj* result, size_t sent, size_t recipients, const std::string& why) {
  if (sent == recipients) return alert_result_sent(result);
  const int32_t code = sent > 0 ? 302 : 301;
  if (why.empty()) return alert_result_error(result, code);
  alert_result_error(result, code, std::string(monitor_result_text(code)) + ": " + why);
}

std::string alert_mail_failure_text(const smtp_session& session, const std::string& from, const std::string& to) {
  for (const failure_words& w : failure_texts) {
    if (w.kind != session.failure) continue;
    std::string text = w.text;
    // With a relay set, the relay is what failed: asking to set one would mislead.
    if (const char* relay = session.options.text(SMTP_OPT_RELAY);
        (w.kind == smtp_failure::no_connection || w.kind == smtp_failure::no_answer) && relay && *relay)
      text = "the mail relay " + std::string(relay) + ":" +
             std::to_string(session.options.number(SMTP_OPT_RELAY_PORT, 25)) +
             (w.kind == smtp_failure::no_answer ? " gave no answer in time" : " could not be reached");
    if (const size_t at = text.find("%s"); at != std::string::npos)
      text.replace(at, 2, w.kind == smtp_failure::sender_refused ? from : to);
    if (!session.failure_text.empty()) text += " (" + session.failure_text + ")";
    return text;
  }
  return std::string();
}

void alert_email(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  const std::vector<std::string> recipients = alert_mail_recipients(settings);
  const char* from = xml_get_text(settings, "emailfrom", nullptr);
  const char* cc = xml_get_text(settings, "ccemailto", nullptr);
  const std::string subject = xml_get_text(content, "subject", "Kestrix Alert");
  const std::string text = xml_get_text(content, "text", "");
  const bool send_to = xml_get_bool(settings, "sendto", true);
  const bool send_from = xml_get_bool(settings, "sendfrom", true);
  const bool send_date = xml_get_bool(settings, "senddate", true);
  const bool send_subject = xml_get_bool(settings, "sendsubject", true);
  const bool send_body = xml_get_bool(settings, "sendbody", true);
  if (recipients.empty() || !from || !*from)
    return alert_result_error(result, 101, std::string(monitor_result_text(101)) + ": " +
                                               (recipients.empty() ? "no recipient (To)" : "no sender address (From)"));
  const std::string sender = from;

  alert_mail_credential holder;
  std::unique_ptr<smtp_session> session = configured_session(holder);
  // Set in the order they go out; "To" keeps the first place for the recipient of each send.
  if (send_to) smtp_session_set_header(session.get(), "To", "");
  if (send_from) smtp_session_set_header(session.get(), "From", sender.c_str());
  if (cc) smtp_session_set_header(session.get(), "Cc", cc);
  if (send_date) {
    char date[mail_date_size];
    if (mail_format_date(date, uint32_t(std::time(nullptr)))) smtp_session_set_header(session.get(), "Date", date);
  } else {
    // Left out on purpose: a line without a value keeps the session from dating the message.
    smtp_session_set_header(session.get(), "Date", "");
  }
  if (send_subject) smtp_session_set_header(session.get(), "Subject", subject.c_str());
  const mail_piece body{send_body ? text.data() : "", send_body ? uint32_t(text.size()) : 0u, false};

  size_t sent = 0;
  std::string why;
  for (const std::string& to : recipients) {
    if (send_to) smtp_session_set_header(session.get(), "To", to.c_str());
    count_send(*session, smtp_session_send(session.get(), to.c_str(), sender.c_str(), &body, 1), sender, to, sent,
               why);
  }
  smtp_session_free(std::move(session));
  alert_mail_answer(result, sent, recipients.size(), why);
}

void alert_custom_email(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  const std::vector<std::string> recipients = alert_mail_recipients(settings);
  const char* from = xml_get_text(settings, "emailfrom", nullptr);
  const char* text = xml_get_text(content, "text", nullptr);
  if (recipients.empty() || !from || !text) return alert_result_error(result, 101);
  const std::string sender = from;
  const std::string message = text;

  alert_mail_credential holder;
  std::unique_ptr<smtp_session> session = configured_session(holder);
  // The text brings its own header lines: nothing is added before it.
  typed_value on = tv_from_u32(1);
  http_client_set_option(session.get(), SMTP_OPT_NO_HEADER_END, &on);
  const mail_piece body{message.data(), uint32_t(message.size()), false};
  size_t sent = 0;
  std::string why;
  for (const std::string& to : recipients)
    count_send(*session, smtp_session_send(session.get(), to.c_str(), sender.c_str(), &body, 1), sender, to, sent,
               why);
  smtp_session_free(std::move(session));
  alert_mail_answer(result, sent, recipients.size(), why);
}

std::vector<std::string> alert_mail_recipients(const xml_obj* settings) {
  std::vector<std::string> out;
  const xml_obj* list = settings ? xml_find_child(settings, "sendmail") : nullptr;
  if (!list) return out;
  for (const xml_item* it = list->first; it; it = it->next) {
    if (it->is_element() || it->name[0] == '@' || !it->text[0]) continue;
    out.emplace_back(it->text);
  }
  return out;
}
