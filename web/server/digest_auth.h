// HTTP Digest authentication of web requests (RFC 2617, qop "auth", MD5).
//
// digest_authenticate proves a request by its Authorization header against the HA1 stored in the
// user record (base/http_digest.h holds the realm and the HA1), the nonce table (digest_nonce.h)
// and the session's login method; digest_challenge_reply sends the 401 with a fresh nonce.
// Result codes: 0 authenticated; 1 unknown user; 2 nonce count not acceptable; 3 unknown nonce;
// 5 stale nonce; 6 no authorization; 7 malformed or foreign authorization; 8 nonce of another user;
// 9 wrong password. A nonce that is not live is answered (stale) before the password is checked;
// failures count in the shared sign-in throttle (signin_throttle.h) and a held-back caller gets
// code 9 unchecked. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/config_obj.h"
#include "web/server/digest_nonce.h"

class wsTcp;
struct xml_obj;

enum : int {
  digest_ok = 0,
  digest_unknown_user = 1,
  digest_count_refused = 2,
  digest_unknown_nonce = 3,
  digest_stale = 5,
  digest_no_authorization = 6,
  digest_malformed = 7,
  digest_other_user = 8,
  digest_wrong_password = 9,
};

// A parsed Authorization header; every text is a copy of the header's value.
struct digest_authorization {
  std::string username, realm, qop, uri, nonce, nc, cnonce, opaque, response;
};

// Null for another scheme, a malformed header, qop other than "auth", algorithm other than "MD5"
// or a missing username, realm, qop, uri, nonce, nc, cnonce or response.
std::unique_ptr<digest_authorization> digest_parse_authorization(const char* value);
// The RFC 2617 response for qop "auth" as 32 lower-case hex digits.
std::string http_digest_response(const digest_authorization& a, const char* verb, const char* ha1);
// Whether the header's uri names the request URI (path, path and a lone "?", or the whole URI).
bool digest_uri_fits(const char* header_uri, const char* request_uri);

// The user (referenced) or null; `result` gets the code, `stale` whether a new challenge with the
// same credentials will do. `uri` null: the request's "uri".
config_ref digest_authenticate(const xml_obj* request, const char* uri, int64_t session_id,
                               digest_nonce_entry* entry, int64_t* user_id, int& result, bool& stale);
// The Digest user name of the request's Authorization header, or "".
std::string digest_auth_username(const xml_obj* request);
// The challenge value for a nonce.
std::string digest_challenge_value(const std::string& nonce, bool stale = false);
// 401 "Access Denied" with a fresh unbound nonce when `nonce` is null.
bool digest_challenge_reply(wsTcp& c, bool keep_alive, const char* nonce);
