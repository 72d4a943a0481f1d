#include "service/service_notices.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "base/logger.h"
#include "base/outcome_note.h"
#include "clients/mail_date.h"
#include "clients/smtp_session.h"
#include "config/config_lock.h"
#include "config/credentials_db.h"
#include "config/singletons.h"
#include "config/sitesettings_obj.h"
#include "platform/event_log.h"
#include "platform/logon.h"
#include "service/alert_actions/alert_mail.h"

namespace {

constexpr uint16_t kInformation = 4;
constexpr uint32_t kServiceStart = 0x40000006;  // MSG_PROCESS_SERVICESTART
constexpr uint32_t kServiceStop = 0x40000005;

std::atomic<uint32_t>& last_notice() {
  static std::atomic<uint32_t> t{0};
  return t;
}

// A copy of the server settings tree, or null without the record.
xml_ptr settings_copy() {
  config_lock_guard guard("notice");
  const bool locked = guard.lock_read();
  xml_ptr copy;
  if (config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID))
    copy.reset(site->tree() ? xml_clone(site->tree()) : xml_new());
  if (locked) guard.unlock();
  return copy;
}

bool has_recipient(const xml_obj* sendmail) {
  if (!sendmail) return false;
  for (const xml_item* it = sendmail->first; it; it = it->next)
    if (!it->is_element() && std::string_view(it->name) == "emailto") return true;
  return false;
}

bool is_true(const xml_obj* tree, const char* path) {
  const char* v = xml_get_text(tree, path, nullptr);
  return v && strcasecmp(v, "true") == 0;
}

// A notice that could not be mailed says to whom and why, once per change of condition (the
// still-active notice repeats while a relay stays down), and its first delivery after that.
void note_notice(const smtp_session& session, bool sent, const std::string& subject, const std::string& sender,
                 const std::string& to) {
  std::string why;
  if (!sent) {
    why = alert_mail_failure_text(session, sender, to);
    if (why.empty()) why = "the mail server did not take the message";
  }
  if (!outcome_changed("notice mail " + subject + " " + to, why)) return;
  if (sent) service_logger()->info("notice mail \"{}\" to {} is sent again", subject, to);
  else service_logger()->warn("notice mail \"{}\" to {} was not sent: {}", subject, to, why);
}

}  // namespace

std::string service_notice_text(const xml_obj* settings, const char* what) {
  const char* name = xml_get_text(settings, "nv/ui/name", nullptr);
  return std::string("The Kestrix instance (") + (name && *name ? name : "unspecified instance") + ") " + what;
}

std::string service_notice_sender(const xml_obj* settings) {
  const char* from = xml_get_text(settings, "emailfrom", nullptr);
  if (from && *from) return from;
  return "kxservice@" + platform::computer_name();
}

size_t service_notice_mail(const xml_obj* sendmail, const std::string& sender, const std::string& subject,
                           const std::string& text, uint32_t timeout, uint32_t deadline, uint32_t limit_seconds,
                           const char* fallback) {
  const uint32_t began = uint32_t(std::time(nullptr));
  alert_mail_credential holder;
  std::unique_ptr<smtp_session> session = smtp_session_new();
  {
    config_lock_guard guard("notice mail");
    const bool locked = guard.lock_read();
    alert_mail_configure(session.get(), holder, timeout, deadline);
    if (locked) guard.unlock();
  }
  smtp_session_set_header(session.get(), "To", "");
  smtp_session_set_header(session.get(), "From", sender.c_str());
  char date[mail_date_size];
  if (mail_format_date(date, began)) smtp_session_set_header(session.get(), "Date", date);
  smtp_session_set_header(session.get(), "Subject", subject.c_str());
  const mail_piece body{text.data(), uint32_t(text.size()), false};
  size_t sent = 0;
  for (const xml_item* it = sendmail ? sendmail->first : nullptr; it; it = it->next) {
    if (it->is_element() || std::string_view(it->name) != "emailto" || !it->text[0]) continue;
    if (limit_seconds && uint32_t(std::time(nullptr)) - began >= limit_seconds) {
      service_logger()->warn("notice mail: no time left for {}", it->text);
      break;
    }
    smtp_session_set_header(session.get(), "To", it->text);
    const bool ok = smtp_session_send(session.get(), it->text, sender.c_str(), &body, 1);
    note_notice(*session, ok, subject, sender, it->text);
    if (ok) ++sent;
  }
  if (sent == 0 && fallback && *fallback) {
    smtp_session_set_header(session.get(), "To", fallback);
    const bool ok = smtp_session_send(session.get(), fallback, sender.c_str(), &body, 1);
    note_notice(*session, ok, subject, sender, fallback);
    if (ok) ++sent;
  }
  smtp_session_free(std::move(session));
  return sent;
}

void start_notice() {
  xml_ptr tree = settings_copy();
  if (!tree) {
    service_logger()->error("Unable to get config settings");
    return;
  }
  if (is_true(tree.get(), "load/eventlog")) {
    const uint32_t rc = platform::event_log_report(kInformation, kServiceStart, "");
    if (rc) service_logger()->warn("ReportEvent MSG_PROCESS_SERVICESTART failed.");
  }
  const xml_obj* sendmail = xml_find_path(tree.get(), "load/sendmail", nullptr, nullptr, false);
  if (!has_recipient(sendmail)) {
    // No recipient is how the first run leaves a start notice nobody asked for: the log only.
    service_logger()->info("Cannot find email address to send start message to.");
    return;
  }
  const std::string text = service_notice_text(tree.get(), "has just started.");
  service_notice_mail(sendmail, service_notice_sender(tree.get()), text, text, 300, 600);
}

void start_notice_thread() {
  try {
    start_notice();
  } catch (...) {
    service_logger()->warn("Exception in start notification thread");
    service_logger()->flush();
  }
}

void stop_notice() {
  xml_ptr tree = settings_copy();
  if (!tree) {
    service_logger()->warn("Unable to get config settings for stop service notifications.");
    return;
  }
  if (is_true(tree.get(), "unload/eventlog")) {
    const uint32_t rc = platform::event_log_report(kInformation, kServiceStop, "");
    // A missing log socket stands for a failed registration, which passes silently.
    if (rc && rc != 2) service_logger()->warn("Unable to report stop service event.");
  }
  const xml_obj* sendmail = xml_find_path(tree.get(), "unload/sendmail", nullptr, nullptr, false);
  if (!has_recipient(sendmail)) return;
  const char* relay = xml_get_text(tree.get(), "mail/smtp/addr", "");
  const char* cred = xml_get_text(tree.get(), "mail/smtp/credid", "");
  if (*relay && *cred) {
    config_lock_guard guard("stop notice");
    // The credential store is loaded only when none is (a failed load at start-up).
    if (guard.lock_write()) {
      credentials_db_load();
      guard.unlock();
    }
  }
  const std::string text = service_notice_text(tree.get(), "halted.");
  service_notice_mail(sendmail, service_notice_sender(tree.get()), text, text, 30, 60, 60);
}

bool still_active_interval(const xml_obj* settings, uint32_t& seconds) {
  seconds = 0;
  if (!is_true(settings, "load/sendmail/repeat")) return false;
  const char* delay = xml_get_text(settings, "load/sendmail/delay", nullptr);
  if (!delay || !*delay) return false;
  char* end = nullptr;
  double hours = std::strtod(delay, &end);
  if (end == delay || !std::isfinite(hours)) return false;
  if (hours < 0.25) hours = 0.25;
  const double s = hours * 3600.0;
  if (!(s < 4294967296.0)) return false;
  seconds = uint32_t(s) / 900 * 900;
  return true;
}

void still_active_notice(const xml_obj* settings) {
  const xml_obj* sendmail = xml_find_path(settings, "load/sendmail", nullptr, nullptr, false);
  const std::string text = service_notice_text(settings, "is still active.");
  service_notice_mail(sendmail, service_notice_sender(settings), text, text, 300, 600);
}

void emailkeepalive_run(uint32_t now) {
  if (last_notice().load() == 0) last_notice() = now;
  xml_ptr copy;
  {
    config_lock_guard guard("emailkeepalive");
    const bool locked = guard.lock_read();
    if (config_ref site = cfg_singleton_get(KX6_SITESETTINGS_TYPEID)) {
      uint32_t interval = 0;
      if (site->tree() && still_active_interval(site->tree(), interval) &&
          uint64_t(now) >= uint64_t(last_notice().load()) + interval)
        copy.reset(xml_clone(site->tree()));
    }
    if (locked) guard.unlock();
  }
  if (!copy) return;
  last_notice() = now;
  still_active_notice(copy.get());
}

void emailkeepalive_task(void*) { emailkeepalive_run(uint32_t(std::time(nullptr))); }

uint32_t emailkeepalive_last() { return last_notice().load(); }
void emailkeepalive_set_last(uint32_t t) { last_notice() = t; }
