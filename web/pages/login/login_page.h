// "/login.htm": the entry page of Digest logins and single sign-on (Kerberos or NTLM).
//
// With "sso_enabled" an unauthenticated visit opens a single sign-on session (no user yet) and is
// sent to "/login.htm?sid=<id>&", which answers 401 "Negotiate" / "NTLM"; the browser's Negotiate
// or NTLM token runs the GSSAPI handshake (platform/gss_acceptor.h) held for that session, and a
// client whose user record is a system account ("nv/ui/no_password") logs in with method 2. A
// failed NTLM answer counts as a failed sign-in (login_failures.h), and a held-back address or
// account is refused without a check.
// Otherwise the Digest header is checked; failures go to the form or to a Digest challenge
// ("formauth_enabled" false). A Digest nonce opens one session. Any number of workers at once; the
// handshake of one session runs one step at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/xml.h"

class wsTcp;
class MemQ;

bool login_page_match(const xml_obj* request, void* context);
// login_page_handler under the crash guard "cgi".
bool login_page_resource(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);
bool login_page_handler(wsTcp& c, xml_obj* request, bool keep_alive);

// Opens a single sign-on session and redirects to it.
bool sso_session_start(wsTcp& c, bool keep_alive);
// One step of the handshake with a "Negotiate" or "NTLM" answer; true when it answered the request
// (a next challenge in the client's scheme, or the login).
bool sso_negotiate_step(wsTcp& c, bool keep_alive, xml_obj* request, const char* authorization, int64_t session_id);
// The "Authorization" value when it starts with "Negotiate" (case ignored), else null.
const char* authorization_negotiate(const xml_obj* request);
// An NTLM challenge message (type 2) loses its "local call" flag (0x4000); other tokens stay.
bool sso_ntlm_clear_local_call(std::vector<unsigned char>& token);
// Handshake states kept for single sign-on sessions (tests).
size_t sso_handshake_count();
