// The outgoing mail settings every mail the system sends takes from the server settings record:
// alert actions, service notices and the mail round-trip monitors.
//
// mail_settings: alert_mail_configure fills a new session from "mail/smtp/addr", "mail/smtp/port"
// (not 25), "mail/smtp/credid" (login through the holder's credential, usage 0x40), "mail/dns/addr"
// and "sitecom/fqdnhelo"; the caller holds the configuration read lock and keeps the holder alive
// until the session is freed. The holder's destructor wipes the secrets.
#pragma once

#include <cstdint>

#include "base/impersonation.h"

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
