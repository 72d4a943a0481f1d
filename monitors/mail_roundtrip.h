// The mail round-trip monitors: "imap4: user experience" (21), "pop3: user experience" (23) and
// "mapi: user experience" (211). Each run sends a uniquely tagged test message through the site's
// outgoing mail settings (alert_mail_configure), then looks for it in the watched mailbox every
// "nv/msgwait" seconds (at least 1, default 15) until it is found and deleted (pass: {0, 1.0},
// {2, ms from the send to the deletion}) or the next wait would reach the deadline (125).
//
// Types 21 and 23 log in to the mailbox as the monitoring credential permits: NTLM (0x10), then
// CRAM-MD5 (0x02), then clear text (0x40; not permitted: 159). A clear-text user or password holding
// CR, LF or NUL is never sent (106). Every mailbox pass has its own connection, closed before the
// wait. Type 211 hands the mailbox to the runner kxext_mapi; where MAPI does not exist it fails
// with 184 before sending, so no test mail is left behind that nothing picks up.
//
// Each type's test number (the subject's tag) is one process-wide atomic: low half the start time in
// seconds, high half counted up per test, so two tests in the same second differ. Everything else
// belongs to one call; runs sleep on their own probe thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/monitor_result.h"

// Result codes of these monitors (texts in config/result_text).
inline constexpr int32_t mail_rt_send_failed = 124;
inline constexpr int32_t mail_rt_not_arrived = 125;
inline constexpr int32_t mail_rt_cred_obsolete = 146;
inline constexpr int32_t mail_rt_no_ntlm_cred = 156;
inline constexpr int32_t mail_rt_cred_unusable = 159;
inline constexpr int32_t mail_rt_no_mapi = 184;

xml_ptr mon_imap4ux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_pop3ux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
xml_ptr mon_mapiux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The edit page's "verifying the email round trip" (monitor_page_test): "elapsed" ("%.2f" ms) on a
// pass, else "errorcode" and "errortext".
void mon_imap4ux_test_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);
void mon_pop3ux_test_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);
void mon_mapiux_test_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);

// ---- steps shared by the three types (exposed for tests)

enum class mail_rt_kind { imap4 = 0, pop3 = 1, mapi = 2 };

// The next subject of a type: "kx:imap4:guid:", "kx:pop3:guid:" or "kx:mapi:guid:" and the new test
// number in lower-case hexadecimal.
std::string mail_rt_next_subject(mail_rt_kind kind);

// The body of a type's test message (why a reader may find it in the mailbox).
std::string_view mail_rt_body(mail_rt_kind kind);

// Sends the test message from `from` to `to` through the outgoing mail settings (read under the
// configuration read lock), with maxtest as the session's time limits. False when no server took it.
bool mail_rt_send(mail_rt_kind kind, const char* to, const char* from, const std::string& subject,
                  int32_t maxtest);

// A text as an IMAP quoted string (RFC 3501): in double quotes, backslash and double quote escaped.
std::string mail_rt_imap_quoted(std::string_view text);

// Whether a text may go out inside one command line: no CR, LF or NUL.
bool mail_rt_line_safe(std::string_view text);

// Seconds between two looks into the mailbox: "nv/msgwait" as a decimal, 15 when absent, at least 1.
uint32_t mail_rt_wait_seconds(const xml_obj* settings);

// The POP3 examination limit: "monitoring.pop3qa.msgdownload.max" clamped to 10..4096, else 100.
uint32_t mail_rt_pop3_limit();
