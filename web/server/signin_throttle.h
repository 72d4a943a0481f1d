// One count of failed sign-ins for every way in (the login form, HTTP Digest on the pages, SOAP),
// kept per client address and per account, each with a delay that grows with its failures.
//
// An address is held back from its 3rd failure on: 10 s, then twice as long after every further
// failure, at most 15 min. An account is held back the same way from its 5th failure on (from
// whatever addresses), but only for addresses it has not signed in from successfully: an attacked
// account stays open to its owner's known addresses, and a locked address locks nobody else. A
// success clears its address's count and that address's failures in the account's count, never the
// failures of other addresses; a count an hour past its last failure starts again, and entries
// untouched for an hour are forgotten. The addresses an account signed in from (its last 16) are
// kept apart from the counts, forgotten neither with time nor when failures fill the tables.
// Account names are compared without letter case. Times come from the web server's login clock
// (digest_nonce_now, settable in tests). Thread-safe; both tables are bounded. The service keeps the
// known addresses in a file (signin_throttle_keep_in), so a restart does not hand an attacked
// account's owner the attacker's wait.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint32_t signin_address_limit = 3;
inline constexpr uint32_t signin_account_limit = 5;
inline constexpr int64_t signin_first_delay_s = 10;
inline constexpr int64_t signin_longest_delay_s = 900;
inline constexpr int64_t signin_forget_after_s = 3600;

// Seconds until `ip` may try `account` again (0: now). An empty account checks the address alone.
int64_t signin_wait(const std::string& account, const std::string& ip);
inline bool signin_allowed(const std::string& account, const std::string& ip) { return signin_wait(account, ip) == 0; }
// One failed try of `account` (may be empty or unknown) from `ip`, also reported to the log
// (signin_report.h). A try refused while held back is reported by its caller, uncounted.
void signin_failed(const std::string& account, const std::string& ip);
void signin_succeeded(const std::string& account, const std::string& ip);
// Failures counted for an address, for an account.
uint32_t signin_address_failures(const std::string& ip);
uint32_t signin_account_failures(const std::string& account);
// Reads the known addresses from the file at `path` (designed form; one "account<TAB>address" line
// each, an absent file holding none) and from now on writes it anew, whole, whenever a success adds
// an address; a write that fails is said in the log once, and again when the file is written.
void signin_throttle_keep_in(const std::string& path);
// Empties every table and stops keeping the file (tests).
void signin_throttle_clear();
