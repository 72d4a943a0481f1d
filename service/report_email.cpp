// The e-mailed report: one render for all recipients, a substitute text when none can be had, and
// with "receipt" the transaction log mailed back to the sender.
#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/memq.h"
#include "clients/mail_date.h"
#include "clients/smtp_session.h"
#include "config/config_lock.h"
#include "config/task_routines.h"
#include "service/alert_actions/alert_mail.h"
#include "service/report_delivery.h"
#include "config/report_link.h"
#include "service/report_link.h"

const char* const rpt_email_failed_text =
    "Your Report could not be generated within a reasonable time (15 minutes).\r\n"
    "This message was sent in its place, and the Report was canceled.\r\n";
const char* const rpt_email_no_link_text =
    "Your Report could not be generated because Kestrix cannot communicate\r\n"
    "with its Reporting Service. The Service may have been turned off, or an\r\n"
    "aggressive firewall is preventing communication.\r\n"
    "\r\n"
    "This message was sent in the place of your Report.\r\n";

namespace {

void set_number_option(smtp_session* session, int32_t id, uint32_t value) {
  typed_value v = tv_from_u32(value);
  http_client_set_option(session, id, &v);
}

bool send_queue(smtp_session* session, const std::string& to, const std::string& from, const MemQ& body) {
  if (session->unusable) return false;
  std::vector<mail_piece> pieces;
  for (const memq_piece& p : memq_block_list(&body)) pieces.push_back({p.data, p.len, false});
  return smtp_session_send(session, to.c_str(), from.c_str(), pieces.data(), pieces.size());
}

}  // namespace

void rpt_email_send(rpt_email_job& job) {
  job.some_sent = job.some_failed = job.substituted = false;
  job.failure.clear();
  job.render_failure.clear();
  const xml_obj* settings = job.settings.get();
  const std::vector<std::string> recipients = alert_mail_recipients(settings);
  const char* from_text = xml_get_text(settings, "emailfrom", nullptr);
  const std::string subject = xml_get_text(settings, "subject", "Kestrix Report");
  const char* imgtype = xml_get_text(settings, "imgtype", nullptr);
  const char* receipt_text = xml_get_text(settings, "receipt", "");
  const bool receipt = strcasecmp(receipt_text, "true") == 0;
  const uint32_t now = config_task_now();
  if (!job.report) return;
  xml_obj* report = job.report.get();

  if (imgtype) xml_set_value(report, "imgtype", imgtype);
  uint32_t anchor = now;
  if (const char* utc = xml_get_text(settings, "utc", nullptr)) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(utc, &end, 10);
    if (end != utc && *end == 0 && v <= 0xFFFFFFFFull) anchor = uint32_t(v);
  }
  xml_set_value(report, "@utcref", std::to_string(anchor).c_str());
  if (const char* ord = xml_get_text(settings, "ord", nullptr)) {
    xml_obj* spans = xml_find_child(report, "timespans");
    for (xml_item* it = spans ? spans->first : nullptr; it; it = it->next)
      if (it->is_element()) {
        xml_set_value(it->child, "ord", ord);
        break;
      }
  }
  if (xml_obj* nv = xml_find_child(report, "nv")) xml_free(nv);
  if (recipients.empty() || !from_text || !*from_text) {
    job.failure = recipients.empty() ? "no recipient (To) was given" : "no sender address (From) was given";
    return;
  }
  const std::string sender = from_text;

  alert_mail_credential holder;
  std::unique_ptr<smtp_session> session = smtp_session_new();
  {
    config_lock_guard guard("report mail");
    const bool locked = guard.lock_read();
    alert_mail_configure(session.get(), holder, 300, 600);
    rpt_add_unit_settings(report, true);
    if (locked) guard.unlock();
  }

  MemQ body(64 * 1024);
  bool failure = false;
  const char* reason = nullptr;
  const bool rendered = rpt_render_for_mail(report, job.reader, body, 900, failure, &reason);
  // The substitute mail does not say why: the log does, once per change of the report's condition.
  rpt_note_render_outcome("\"" + subject + "\" mailed to " + recipients.front(), rendered ? nullptr : reason);
  if (rendered) {
    set_number_option(session.get(), SMTP_OPT_NO_HEADER_END, 1);
  } else {
    body.discard(body.count());
    body.append_str(failure ? rpt_email_failed_text : rpt_email_no_link_text);
    job.substituted = true;
    job.render_failure = rpt_render_failure_text(reason);
  }

  char date[mail_date_size];
  const bool dated = mail_format_date(date, now);
  smtp_session_set_header(session.get(), "To", "");
  smtp_session_set_header(session.get(), "From", sender.c_str());
  if (dated) smtp_session_set_header(session.get(), "Date", date);
  smtp_session_set_header(session.get(), "Subject", subject.c_str());
  MemQ trace(16 * 1024);
  if (receipt) {
    typed_value t = tv_from_tagged(SMTP_OPT_TRACE, &trace);
    http_client_set_option(session.get(), SMTP_OPT_TRACE, &t);
  }

  for (const std::string& to : recipients) {
    smtp_session_set_header(session.get(), "To", to.c_str());
    const bool sent = send_queue(session.get(), to, sender, body);
    // The log says what became of every recipient: a delivery the relay took leaves no line of the
    // session's own, and a log of only those would be empty.
    if (receipt) trace.append(">> MAIL(" + to + ") = " + (sent ? "PASS" : "FAIL") + "\r\n");
    if (sent) {
      job.some_sent = true;
      if (job.recipients) xml_add_value(job.recipients.get(), "emailto", to.c_str());
    } else {
      job.some_failed = true;
      if (job.failure.empty()) job.failure = alert_mail_failure_text(*session, sender, to);
      if (job.failure.empty()) job.failure = "the mail could not be sent to " + to;
    }
  }

  if (receipt) {
    set_number_option(session.get(), SMTP_OPT_NO_HEADER_END, 0);
    if (dated) smtp_session_set_header(session.get(), "Date", date);
    smtp_session_set_header(session.get(), "Subject", "Report Email Transaction Log");
    smtp_session_set_header(session.get(), "To", sender.c_str());
    // What the trace holds now: the log mail's own lines come after this copy.
    MemQ log(16 * 1024);
    const std::string so_far = trace.to_string();
    log.append(so_far.data(), uint32_t(so_far.size()));
    send_queue(session.get(), sender, sender, log);
  }
  smtp_session_free(std::move(session));
}
