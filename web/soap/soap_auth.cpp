/*
 * Checks a SOAP caller's HTTP Digest answer and builds the 401 reply that asks for one. A login
 * runs through realm, uri, nonce, throttle and account in that order, and a check that fails
 * returns with a null user. The calling service tests login.user and, when it is null, passes
 * login.stale on to the challenge, which hands out a new nonce for the next try.
 */
#include "web/soap/soap_auth.h"

#include <strings.h>

#include <cstring>

#include "base/http_digest.h"
#include "base/memq.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/user_obj.h"
#include "web/server/digest_auth.h"
#include "web/server/digest_nonce.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/signin_report.h"
#include "web/server/signin_throttle.h"
#include "web/soap/soap_envelope.h"
#include "web/soap/soap_nonce.h"

namespace {

// `uri` equals `target` (case ignored), or continues after it with "#".
bool uri_names(const std::string& uri, const char* target) {
  const size_t n = std::strlen(target);
  if (uri.size() < n || ::strncasecmp(uri.c_str(), target, n) != 0) return false;
  // The size test comes first, so uri[n] is read only when a character follows the target. With a
  // target of "/abc", "/ABC" and "/abc#x" pass, while "/abcd" fails.
  return uri.size() == n || uri[n] == '#';
}

}  // namespace

soap_login soap_authenticate(const xml_obj* request, const char* service_path, bool refuse_guests) {
  soap_login login;
  const auto a = digest_parse_authorization(http_field(request, "authorization"));
  if (!a) return login;
  const char* verb = http_value(request, "verb");
  config_store_hold hold("soapauth", false);
  if (a->realm != http_digest_realm) return login;
  if (!uri_names(a->uri, service_path) && !uri_names(a->uri, http_value(request, "uri"))) return login;
  // The nonce is spent before the user name and the password are looked at, so a wrong password
  // costs the caller its nonce too. A request that fails on realm or uri returns earlier and
  // leaves the nonce alone.
  const bool nonce_ok = soap_nonce_use(a->nonce.c_str(), digest_nonce_now());
  if (a->username.empty()) return login;
  // A dead nonce is stale whatever the password: the answer tells nothing about it.
  if (!nonce_ok) {
    login.stale = true;
    return login;
  }
  const std::string ip = http_value(request, "ip");
  // A held-back address or account gets the answer of a wrong password, without a check.
  if (!signin_allowed(a->username, ip)) {
    signin_report_failure(a->username, ip);
    return login;
  }
  const config_obj_array users = cfg_users().get_all();
  bool passed = false;
  for (config_obj* r : users) {
    const auto* u = dynamic_cast<const kx6_user_obj*>(r);
    if (!u || !u->tree()) continue;
    const char* name = xml_get_text(u->tree(), "nv/ui/name", nullptr);
    if (!name || ::strcasecmp(name, a->username.c_str()) != 0) continue;
    const char* ha1 = u->digest();
    // Every path from here leaves the loop, so the first record with a matching name decides and a
    // later one of the same name is not tried. An account without a stored HA1 ends as a failed
    // login.
    if (!ha1 || !*ha1) break;
    const std::string expect = http_digest_response(*a, verb, ha1);
    if (::strcasecmp(expect.c_str(), a->response.c_str()) != 0) break;
    // Set before the guest test: a guest with the right password counts as a success for the
    // throttle, yet gets no user.
    passed = true;
    if (refuse_guests && u->is_guest()) break;
    login.user = config_ref_add(r);
    break;
  }
  if (passed)
    signin_succeeded(a->username, ip);
  else
    signin_failed(a->username, ip);
  return login;
}

std::string soap_challenge_value(const std::string& nonce, bool stale, soap_stale_style style) {
  // The mark brings its own comma, so the value stays well formed with or without it.
  const char* mark = !stale ? "" : style == soap_stale_style::status ? " stale=\"TRUE\"," : " stale=true,";
  return std::string("Digest realm=\"") + http_digest_realm + "\"," + mark + " nonce=\"" + nonce + "\", qop=\"auth\"";
}

bool soap_challenge(wsTcp& c, bool keep_alive, bool stale, soap_stale_style style, MemQ* page) {
  const std::string nonce = soap_nonce_new();
  if (nonce.empty())
    return soap_send_fault(c, false, {"", "no sign-in nonce could be made", "", soap_fault_form::not_saved});
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "WWW-Authenticate", soap_challenge_value(nonce, stale, style).c_str());
  if (page) {
    http_add_field(fields.get(), "Content-Type", "text/html; charset=utf-8");
    http_add_field(fields.get(), "Cache-Control", "no-cache");
    return http_send_memq(c, 401, "Access Denied", keep_alive, fields.get(), page, false);
  }
  // The status stays 401 with the challenge, which Digest clients answer; the body tells SOAP tool
  // kits why as a fault.
  const kx7Soap_Fault f{"",
                        stale ? "Access Denied: the sign-in nonce was used or has expired; sign in again with the new one"
                              : "Access Denied: sign in with the name and password of an account (HTTP Digest)",
                        "", soap_fault_form::refused};
  return soap_send_fault(c, keep_alive, f, 401, "Access Denied", fields.get());
}
