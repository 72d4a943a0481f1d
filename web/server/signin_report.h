// Failed sign-ins in the log, every way in (the login form, HTTP Digest on the pages and in SOAP,
// NTLM and Kerberos), without a line per failure: a client guessing passwords in a loop must not
// flood the log, and must not go unseen either.
//
// While the log setting "webdenied" is on, the first failure of an address in a spell writes
// "access attempt failed" with "ip" and "account"; the failures after it are counted per address,
// and once per interval (60 s) each address that failed again writes "access attempts failed" with
// "ip", "count", "accounts" (the names tried, the first 8 of them) and "seconds". An interval
// without a failure from the address ends its spell. 4096 addresses are told apart; the failures of
// further ones are summed in one line with "addresses" instead of "ip". Times come from the login
// clock (digest_nonce_now). Thread-safe.
#pragma once

#include <cstdint>
#include <string>

// One failed (or held-back) sign-in of `account` (may be empty: not known) from `ip`.
void signin_report_failure(const std::string& account, const std::string& ip);
// Writes the summaries of intervals that have run out (the listener's tick calls it).
void signin_report_tick();
// The interval in seconds (60 unless set; for tests) and a clean slate.
void signin_report_set_interval(uint32_t seconds);
