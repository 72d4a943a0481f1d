// The frame the IMAP4 and POP3 round-trip monitors share: settings and credential checks, the test
// message, the login order the credential permits, and the loop of mailbox passes up to the
// deadline. Internal to the mail_roundtrip files; one object per run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/qpc_stopwatch.h"
#include "base/secret.h"
#include "base/socket.h"
#include "config/credential_logon.h"
#include "monitors/mail_roundtrip.h"

struct mail_rt_mailbox {
  mail_rt_mailbox(monitor_result_buffer& r, mail_rt_kind k) : result(r), kind(k) {}

  monitor_result_buffer& result;
  mail_rt_kind kind;
  std::string host;
  uint16_t port = 0;
  std::string subject;
  credential_logon logon;  // reset (secrets wiped) when the run ends
  uint32_t deadline = 0;
  uint32_t wait = 15;
  qpc_stopwatch watch;
};

// Settings (101), the credential (its code, 159 when none is chosen, 148 or 149 for missing
// secrets), the subject and the deadline, then the test message (124). False with the failure written.
bool mail_rt_begin(xml_ptr& settings, int32_t maxtest, mail_rt_mailbox& box);

enum class mail_rt_pass { found, absent, failed };

// Runs passes on fresh connections until one finds the message (pass written), one fails (its code
// written) or the next wait would reach the deadline (125).
void mail_rt_run_passes(mail_rt_mailbox& box, const std::function<mail_rt_pass(wsTcp&)>& pass);

// One way of logging in: the socket layer's result (negative: the read failed) and ok.
using mail_rt_login_way = std::function<int(bool& ok, const secret_text& user, const secret_text& password,
                                            const secret_text& domain)>;

// Tries NTLM (0x10), CRAM-MD5 (0x02), then clear text (0x40) as the credential permits. True when
// logged in; otherwise the failure is written: 146 secrets not readable, 159 clear text not permitted,
// 106 clear text refused or not sendable, 104/105 a failed read.
bool mail_rt_login(mail_rt_mailbox& box, const mail_rt_login_way& ntlm, const mail_rt_login_way& cram,
                   const mail_rt_login_way& clear);

// Writes the failure of a read or send that answered rc (negative): 104 gave up, else 105; given
// the conversation's socket, 114 when -1 came while it is still open (a line or reply past the
// readers' limits, mon_result_fail_io).
void mail_rt_fail_io(mail_rt_mailbox& box, int rc);
void mail_rt_fail_io(mail_rt_mailbox& box, int rc, const wsObj& s);
