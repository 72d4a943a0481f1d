// The mail alert actions ("email" 1000000, "custom email" 1000011, "autoreport" 1000012) and the
// mail settings every mail the service sends takes from the server settings record.
//
// Recipients are the values of the settings' "sendmail" element whose names do not begin with "@"
// and whose texts are not empty, in order. Each action follows the frame of alert_action_frame.h:
// 101 for missing settings before a session is used, "sent" when every recipient got the message,
// 302 when some did, 301 when none did.
//
// alert_mail_configure fills a new session from "mail/smtp/addr", "mail/smtp/port" (not 25),
// "mail/smtp/credid" (login through the holder's credential, usage 0x40), "mail/dns/addr" and
// "sitecom/fqdnhelo"; the caller holds the configuration read lock and keeps the holder alive until
// the session is freed. The holder's destructor wipes the secrets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/impersonation.h"
#include "base/xml.h"

struct smtp_session;

// The credential of a session's relay login and the kind last asked for (0: none).
struct alert_mail_credential {
  cred_access access;
  int kind = 0;
};

void alert_mail_configure(smtp_session* session, alert_mail_credential& holder, uint32_t timeout_seconds,
                          uint32_t deadline_offset_seconds);

// The provider and release installed on a session (smtp_credential_provider / _release). Kinds 1, 2
// and 3 need the credential's usage 0x10, 0x2 and 0x40; texts are handed out as user, domain,
// password (malloc'd); the release overwrites each with 0xFF and frees it.
bool alert_mail_credential_provide(void* reserved, void* holder, int kind, char** user, char** domain,
                                   char** password);
void alert_mail_credential_release(smtp_session* session, void* holder, char** user, char** domain, char** password);

// The recipients of the settings' "sendmail" element.
std::vector<std::string> alert_mail_recipients(const xml_obj* settings);

void alert_email(xml_obj* action, xml_obj* content, xml_obj* result);          // 1000000
void alert_custom_email(xml_obj* action, xml_obj* content, xml_obj* result);   // 1000011
void alert_email_report(xml_obj* action, xml_obj* content, xml_obj* result);   // 1000012

// The report pages' builders of a single-monitor availability report, filled in by the report
// subsystem (tests install fakes). Called under the configuration read lock; null: skipped.
struct alert_report_hooks {
  // Completes the layout tree of an availability report.
  void (*availability)(xml_obj* layout) = nullptr;
  // Writes the report template of the layout into the render request.
  void (*layout)(const xml_obj* layout, xml_obj* request) = nullptr;
};
alert_report_hooks& alert_report_hooks_table();

// The substitute texts of a report that could not be had.
extern const char* const alert_report_failed_text;
extern const char* const alert_report_no_link_text;
