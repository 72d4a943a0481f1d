// Remember-me cookies of the login form: "KxUser" holds a protected 20-byte record {marker, user id,
// creation time, remember flag}; "KxToken" is an MD5 over the host, the installation's token secret,
// the user id, the User-Agent, the user's "digest2" (with "use_digest2") and the Digest realm.
//
// The token secret is 32 bytes of the machine key "kxremember" (64 getrandom bytes in the keys
// folder, mode 0600), so a token cannot be forged from public facts. The record is encrypted with
// the persisted cookie key (prefix FF FF FF FF) or, with "fast_scramble", scrambled. Making and
// reading are serialised by one lock.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

inline constexpr uint32_t remember_marker = 0x4B58524Du;

// The token for a user, or "" for user id 0, an unknown user or no token secret.
std::string remember_token(const xml_obj* request, int64_t user_id);
// A fields tree with the two "Set-Cookie" fields ("KxUser" first); user id 0 clears both.
// `now` 0: the clock.
xml_ptr remember_cookies_make(const xml_obj* request, bool remember, int64_t user_id, int64_t now = 0);
inline xml_ptr remember_cookies_clear(const xml_obj* request) { return remember_cookies_make(request, false, 0); }
// The remembered user id of the request's cookies, or 0.
int64_t remember_cookies_read(const xml_obj* request, bool* remember);
// The cookie date form "%s, %2d-%s-%4d %2d:%02d:%02d GMT" in UTC.
std::string remember_cookie_date(int64_t seconds);
