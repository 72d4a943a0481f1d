// HTTP Digest login of SOAP callers, the first step of every SOAP resource.
//
// The Authorization header must name the server's Digest realm exactly and, as its "uri", the
// service path or the request-uri (case ignored, optionally followed by "#..."); the first user
// record whose name equals the Digest user name (case ignored) must give the same response from
// its stored HA1; the nonce must be a live one of the SOAP nonce table, which it then leaves. A
// dead nonce is stale whatever the response (the password is not looked at): the challenge says
// so. Failures count in the shared sign-in throttle (web/server/signin_throttle.h); a held-back
// caller is answered like a wrong password. The configuration service
// also refuses guests, like a failed login. Thread-safe.
#pragma once

#include "config/config_obj.h"

class MemQ;
class wsTcp;
struct xml_obj;

enum class soap_stale_style { status, config };  // stale="TRUE", / stale=true,

struct soap_login {
  config_ref user;  // the caller (a counted reference), or null
  bool stale = false;
};

soap_login soap_authenticate(const xml_obj* request, const char* service_path, bool refuse_guests);
// The challenge value for a nonce.
std::string soap_challenge_value(const std::string& nonce, bool stale, soap_stale_style style);
// "401" "Access Denied" with a fresh nonce in the WWW-Authenticate field and a Fault envelope
// saying why, or with `page` (HTML, for a browser) instead of the Fault; "500" with a soap:Server
// fault when no nonce can be made.
bool soap_challenge(wsTcp& c, bool keep_alive, bool stale, soap_stale_style style, MemQ* page = nullptr);
