// The mail alert actions ("email" 1000000, "custom email" 1000011, "autoreport" 1000012). Their
// sessions are set up from the outgoing mail settings by alert_mail_configure (config/mail_settings.h).
//
// Recipients are the values of the settings' "sendmail" element whose names do not begin with "@"
// and whose texts are not empty, in order. Each action follows the frame of alert_action_frame.h:
// 101 for missing settings before a session is used, "sent" when every recipient got the message,
// 302 when some did, 301 when none did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/xml.h"
#include "config/mail_settings.h"

// The recipients of the settings' "sendmail" element.
std::vector<std::string> alert_mail_recipients(const xml_obj* settings);

struct smtp_session;
// Why the session's last send failed, in words a person reads (the server's answer in brackets);
// "" when it did not fail.
std::string alert_mail_failure_text(const smtp_session& session, const std::string& from, const std::string& to);
// The action's result: "sent" when all `recipients` got the message, else 302 (some did) or 301
// (none did) with `why` (the first failure's alert_mail_failure_text) after the code's text.
void alert_mail_answer(xml_obj* result, size_t sent, size_t recipients, const std::string& why);

void alert_email(xml_obj* action, xml_obj* content, xml_obj* result);          // 1000000
void alert_custom_email(xml_obj* action, xml_obj* content, xml_obj* result);   // 1000011
void alert_email_report(xml_obj* action, xml_obj* content, xml_obj* result);   // 1000012

// The report pages' builders of a single-monitor availability report, filled in by the report
// subsystem (tests install fakes). Called under the configuration read lock; null: skipped.
struct alert_report_hooks {
  // Completes the layout tree of an availability report.
  void (*availability)(xml_obj* layout) = nullptr;
  // Writes the report template of the layout into the render request, whose "@utcref" (the
  // report's reference time) its time frames are read at.
  void (*layout)(const xml_obj* layout, xml_obj* request) = nullptr;
};
alert_report_hooks& alert_report_hooks_table();
// The report layout builders of a quick report from a selection, as the start-up installs them.
alert_report_hooks alert_report_layout_builders();

// The layout of the report an alert mails: the hour before `now` against the day before, written
// as local text in zone `zone` (the machine's; "tf" "hour", "vs" "day" when it cannot be selected).
xml_ptr alert_report_layout(int64_t monitor_id, uint32_t now, int zone);

// The substitute texts of a report that could not be had.
extern const char* const alert_report_failed_text;
extern const char* const alert_report_no_link_text;
