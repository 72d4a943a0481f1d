/*
 * Builds an alert mail whose body is a rendered report, or a substitute text when the rendering
 * does not succeed. Settings and message fields are read first; then one configuration read lock
 * covers the layout, the render request, the monitor lookup and the setup of the mail session.
 * Rendering and sending come after that block, so a slow report or mail server does not hold up
 * the configuration. One session and one body serve the recipients in turn, and the number of
 * accepted messages decides the result.
 */
#include <ctime>

#include "base/memq.h"
#include "base/timezone.h"
#include "clients/mail_date.h"
#include "clients/smtp_session.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/report_layout/layout_from_selection.h"
#include "config/report_layout/statistic_kinds.h"
#include "service/alert_actions/alert_action_frame.h"
#include "service/alert_actions/alert_mail.h"
#include "service/report_link.h"

// The five minutes named here match the 300 given to rpt_render_for_mail below; change both
// together.
const char* const alert_report_failed_text =
    "Your Automatic Report (Alert) could not be generated within a reasonable\r\n"
    "time (5 minutes). This message was text was sent in the place of your\r\n"
    "cancelled report.";
const char* const alert_report_no_link_text =
    "Your Automatic Report (Alert) could not be generated as Kestrix cannot\r\n"
    "currently communicate with its Reporting Service. The service may have\r\n"
    "been turned off, or an aggressive firewall is preventing Kestrix\r\n"
    "from communicating with it.\r\n"
    "This message was text was sent in the place of your report.";

// The table starts with null hooks at its first use. Callers get a reference, so an assignment
// through it changes the hooks for the whole process.
alert_report_hooks& alert_report_hooks_table() {
  static alert_report_hooks hooks;
  return hooks;
}

alert_report_hooks alert_report_layout_builders() {
  return {report_selection_statistic_kinds, [](const xml_obj* selection, xml_obj* request) {
            xml_ptr copy(xml_clone(selection));  // the builder may fill its business hours
            // The frames' "now" is the request's reference, not a later reading of the clock: one
            // past midnight would place the hour before now a day early.
            const int64_t reference = xml_get_int64_range(request, "@utcref", 1, 0xFFFFFFFF, 0);
            // The range read above ends at 0xFFFFFFFF, so the cast to 32 bits loses nothing.
            report_layout_from_selection(copy.get(), request, 0, uint32_t(reference));
          }};
}

// The keywords "hour" and "day" go in first as the fallback. Exact frames replace them only when
// both texts could be formatted, so a layout never mixes a keyword with an exact frame.
xml_ptr alert_report_layout(int64_t monitor_id, uint32_t now, int zone) {
  xml_ptr layout(xml_new());
  xml_set_value(xml_add_new_child(layout.get(), "monitors"), "item", std::to_string(monitor_id).c_str());
  xml_set_value(layout.get(), "sel", "single");
  xml_set_value(layout.get(), "tf", "hour");
  xml_set_value(layout.get(), "align", "right");
  xml_set_value(layout.get(), "vs", "day");
  xml_set_value(layout.get(), "linemode", "area");
  xml_set_value(layout.get(), "maxpertbl", "6");
  tz_calendar cal;
  if (tz_select(cal, zone)) {
    // The backslashes keep the letters of "uihint" literal, as some of them would otherwise be
    // read as time fields. The middle part is the span back from now as
    // days.hours:minutes:seconds: -0.01:00:00 is one hour, -1.00:00:00 in the next line one day.
    const std::string tf = tz_format_string(cal, now, "yyyy/MM/dd,HH:mm:ss;-0.01:00:00;\\u\\i\\h\\i\\n\\t:3");
    const std::string vs = tz_format_string(cal, now, "yyyy/MM/dd,HH:mm:ss;-1.00:00:00;\\u\\i\\h\\i\\n\\t:3");
    if (!tf.empty() && !vs.empty()) {
      xml_set_value(layout.get(), "tf", tf.c_str());
      xml_set_value(layout.get(), "vs", vs.c_str());
      // "align" belongs to the keyword frames only; the exact ones carry their own reference time.
      if (xml_value* align = xml_find_value(layout.get(), "align")) xml_remove_value(layout.get(), align);
    }
  }
  return layout;
}

void alert_email_report(xml_obj* action, xml_obj* content, xml_obj* result) {
  alert_result_begin(result);
  const xml_obj* settings = alert_settings(action);
  const std::vector<std::string> recipients = alert_mail_recipients(settings);
  const char* from_text = xml_get_text(settings, "emailfrom", nullptr);
  const std::string width = xml_get_text(settings, "width", "700");
  const std::string ext = xml_get_text(settings, "ext", "png");
  const std::string subject = xml_get_text(content, "text", "Kestrix Alert");
  const bool want_debug = xml_get_bool(content, "wantdebug", false);
  const int64_t monitor_id = xml_get_int64(content, "monitorid", 0);
  // Read once: the layout's frames, "@utcref" and the Date header share this value, so they agree
  // even when the rendering takes minutes.
  const uint32_t now = uint32_t(std::time(nullptr));

  int zone = -1;
  tz_detect_local(zone);
  xml_ptr layout = alert_report_layout(monitor_id, now, zone);
  xml_ptr request(xml_new());
  // Must be set before the layout hook runs, as the builder reads its reference time from the
  // request.
  xml_set_value(request.get(), "@utcref", std::to_string(now).c_str());
  xml_set_value(request.get(), "width", width.c_str());
  xml_set_value(request.get(), "imgtype", ext.c_str());

  // Declared before the session, so it is destroyed after it on every return path.
  alert_mail_credential holder;
  std::unique_ptr<smtp_session> session;
  bool monitor_exists = false;
  {
    config_lock_guard guard("alert report");
    const bool locked = guard.lock_read();
    const alert_report_hooks& hooks = alert_report_hooks_table();
    // This hook completes the layout that the next one turns into the request, so the order
    // matters.
    if (hooks.availability) hooks.availability(layout.get());
    if (hooks.layout) hooks.layout(layout.get(), request.get());
    rpt_add_unit_settings(request.get(), true);
    // Only the yes or no is kept; no reference to the monitor leaves the locked block.
    monitor_exists = monitor_id != 0 && bool(cfg_monitors().find(monitor_id));
    session = smtp_session_new();
    alert_mail_configure(session.get(), holder, 300, 600);
    if (locked) guard.unlock();
  }
  if (recipients.empty() || !from_text || !monitor_exists) {
    // The session already exists when missing settings are answered, so it is freed here first.
    smtp_session_free(std::move(session));
    return alert_result_error(result, 101);
  }
  const std::string sender = from_text;

  MemQ body(64 * 1024);
  bool failure = false;
  if (rpt_render_for_mail(request.get(), 0, body, 300, failure)) {
    typed_value on = tv_from_u32(1);
    // Only a rendered body is sent with this option. The substitute texts hold no header lines, so
    // for them the end of the header is left to the session.
    http_client_set_option(session.get(), SMTP_OPT_NO_HEADER_END, &on);
  } else {
    // A render that stopped midway may have left bytes behind; they are dropped so that the
    // substitute text stands alone.
    body.discard(body.count());
    body.append_str(failure ? alert_report_failed_text : alert_report_no_link_text);
  }

  smtp_session_set_header(session.get(), "To", "");
  smtp_session_set_header(session.get(), "From", sender.c_str());
  char date[mail_date_size];
  if (mail_format_date(date, now)) smtp_session_set_header(session.get(), "Date", date);
  smtp_session_set_header(session.get(), "Subject", subject.c_str());

  std::unique_ptr<MemQ> trace;
  if (want_debug) {
    // The session gets a bare pointer to this buffer, so it must live until smtp_session_free; its
    // text is read only after that.
    trace = std::make_unique<MemQ>(16 * 1024);
    typed_value t = tv_from_tagged(SMTP_OPT_TRACE, trace.get());
    http_client_set_option(session.get(), SMTP_OPT_TRACE, &t);
  }

  size_t sent = 0;
  std::string why;  // the first failure's
  for (const std::string& to : recipients) {
    // A session that became unusable is not tried again, and the recipients left count as not
    // sent: lost after the first of three, it gives 1 of 3 and so code 302.
    if (session->unusable) continue;
    // Each recipient gets a separate message with only their own address in "To".
    smtp_session_set_header(session.get(), "To", to.c_str());
    std::vector<mail_piece> pieces;
    // The pieces point into the body's blocks, so the body must stay unchanged while it is being
    // sent.
    for (const memq_piece& p : memq_block_list(&body)) pieces.push_back({p.data, p.len, false});
    if (smtp_session_send(session.get(), to.c_str(), sender.c_str(), pieces.data(), pieces.size())) ++sent;
    else if (why.empty()) why = alert_mail_failure_text(*session, sender, to);
  }
  smtp_session_free(std::move(session));

  alert_mail_answer(result, sent, recipients.size(), why);
  if (trace) xml_set_value(result, "log", trace->to_string().c_str());
}
