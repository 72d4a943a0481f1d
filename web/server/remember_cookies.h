// Remember-me cookies of the login form: "KxUser" holds a protected 20-byte record {marker, user id,
// creation time, remember flag}; "KxToken" is a random token made for each login (32 hex digits).
// The server keeps every live login by the SHA-256 of its token, with its user, its expiry and the
// browser binding `remember_token` gave at sign-in (an MD5 over the host, the installation's token
// secret, the user id, the User-Agent, the user's "digest2" with "use_digest2" and the Digest
// realm): a pair is accepted only while its login lives and the binding still matches, so a new
// password, another browser, a sign-out or the expiry ends it. "Remember me" logins live 30 days
// and are kept in "<keys folder>\remembered" (hashes only, mode 0600, replaced whole); the others
// live in memory while used, ending a day after their last use.
//
// The token secret is 32 bytes of the machine key "kxremember" (64 getrandom bytes in the keys
// folder, mode 0600), so a token cannot be forged from public facts. The record is encrypted with
// the persisted cookie key (prefix FF FF FF FF) or, with "fast_scramble", scrambled. Making and
// reading are serialised by one lock. A record that does not read is logged once per client address
// while it repeats (base/client_log.h). A record read once is kept by its text (at most 4096) while
// the cookie key's file stays the same, unwritten file; the token is checked at every read.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

inline constexpr uint32_t remember_marker = 0x4B58524Du;
inline constexpr int64_t remember_login_lifetime_s = 2592000;
inline constexpr int64_t remember_session_idle_s = 86400;

// The browser binding for a user, or "" for user id 0, an unknown user or no token secret.
std::string remember_token(const xml_obj* request, int64_t user_id);
// A fields tree with the two "Set-Cookie" fields ("KxUser" first), the login recorded on the
// server; the login the request's cookies carried ends on the server (a new login turns the
// token over); user id 0 clears both cookies.
// `now` 0: the clock.
xml_ptr remember_cookies_make(const xml_obj* request, bool remember, int64_t user_id, int64_t now = 0);
inline xml_ptr remember_cookies_clear(const xml_obj* request) { return remember_cookies_make(request, false, 0); }
// The remembered user id of the request's cookies, or 0.
int64_t remember_cookies_read(const xml_obj* request, bool* remember);
// Whether the request carries a remembered login ("KxUser") at all, readable or not.
bool remember_cookies_present(const xml_obj* request);
// The value of cookie `name` (given with its "=", case ignored) in a Cookie field, up to ";"; ""
// when absent.
std::string remember_cookie_value(const char* cookie, const char* name);
// Forgets the table in memory (tests; the file stays and is read again at the next use).
void remember_logins_clear();
// The cookie date form "%s, %2d-%s-%4d %2d:%02d:%02d GMT" in UTC.
std::string remember_cookie_date(int64_t seconds);
