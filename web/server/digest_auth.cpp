#include "web/server/digest_auth.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <cctype>
#include <cstring>

#include "base/digest.h"
#include "base/http_digest.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/signin_report.h"
#include "web/server/signin_throttle.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string md5_hex(const std::string& text) {
  MD5 md5;
  md5.update(text.data(), text.size());
  md5.finalize();
  return md5.hex_digest();
}

// Wipes the HA1 copy however the caller leaves.
struct wiped_string {
  std::string text;
  ~wiped_string() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

}  // namespace

std::unique_ptr<digest_authorization> digest_parse_authorization(const char* value) {
  if (!value) return nullptr;
  const char* p = value;
  while (blank(*p)) ++p;
  const char* scheme = p;
  while (*p && *p != ' ' && *p != '=' && *p != '\r' && *p != '\n') ++p;
  if (size_t(p - scheme) != 6 || ::strncasecmp(scheme, "Digest", 6) != 0) return nullptr;
  auto a = std::make_unique<digest_authorization>();
  bool seen[10] = {};
  for (;;) {
    while (blank(*p) || *p == ',') ++p;
    if (!*p) break;
    const char* name = p;
    while (*p && *p != ' ' && *p != '=' && *p != ',' && *p != '\r' && *p != '\n') ++p;
    const std::string key(name, p);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '=') return nullptr;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    std::string val;
    if (*p == '"') {
      const char* start = ++p;
      while (*p && *p != '"' && *p != '\r' && *p != '\n') ++p;
      if (*p != '"') return nullptr;
      val.assign(start, p);
      ++p;
    } else {
      const char* start = p;
      while (std::isalnum(static_cast<unsigned char>(*p))) ++p;
      val.assign(start, p);
    }
    while (blank(*p)) ++p;
    if (*p && *p != ',') return nullptr;
    static const char* const names[] = {"username", "realm", "qop",    "algorithm", "uri",
                                        "nonce",    "nc",    "cnonce", "opaque",    "response"};
    std::string* slots[] = {&a->username, &a->realm, &a->qop,    nullptr,    &a->uri,
                            &a->nonce,    &a->nc,    &a->cnonce, &a->opaque, &a->response};
    for (int i = 0; i < 10; ++i) {
      if (::strcasecmp(key.c_str(), names[i]) != 0) continue;
      if (i == 2 && ::strcasecmp(val.c_str(), "auth") != 0) return nullptr;
      if (i == 3 && ::strcasecmp(val.c_str(), "MD5") != 0) return nullptr;
      if (!seen[i] && slots[i]) *slots[i] = val;
      seen[i] = true;
    }
  }
  for (int i : {0, 1, 2, 4, 5, 6, 7, 9})
    if (!seen[i]) return nullptr;
  return a;
}

std::string http_digest_response(const digest_authorization& a, const char* verb, const char* ha1) {
  const std::string ha2 = md5_hex(std::string(verb ? verb : "") + ":" + a.uri);
  wiped_string text{std::string(ha1 ? ha1 : "") + ":" + a.nonce + ":" + a.nc + ":" + a.cnonce + ":" + a.qop + ":" + ha2};
  return md5_hex(text.text);
}

bool digest_uri_fits(const char* header_uri, const char* request_uri) {
  if (!header_uri || !request_uri) return false;
  const size_t path_len = std::strcspn(request_uri, "?#");
  if (::strncasecmp(header_uri, request_uri, path_len) != 0) return false;
  const char* rest = header_uri + path_len;
  if (!*rest) return true;
  if (rest[0] == '?' && !rest[1] && request_uri[path_len] == '?') return true;
  const size_t whole = std::strlen(request_uri);
  const size_t hlen = std::strlen(header_uri);
  if (hlen < whole || ::strncasecmp(header_uri, request_uri, whole) != 0) return false;
  return header_uri[whole] == 0 || header_uri[whole] == '#';
}

config_ref digest_authenticate(const xml_obj* request, const char* uri, int64_t session_id,
                               digest_nonce_entry* entry, int64_t* user_id, int& result, bool& stale) {
  stale = false;
  if (user_id) *user_id = 0;
  if (session_id != 0) {
    config_ref user;
    config_lock_wait_read();
    config_ref s = cfg_sessions().find(session_id);
    const auto* vs = dynamic_cast<const kx6_viewstate_obj*>(s.get());
    if (vs && (vs->auth_kind == 1 || vs->auth_kind == 2) && vs->user_id != 0) user = cfg_users().find(vs->user_id);
    config_lock_done_reading();
    if (user) {
      result = digest_ok;
      if (user_id) *user_id = user->id();
      return user;
    }
  }
  const char* header = http_field(request, "authorization");
  const char* verb = http_value(request, "verb");
  if (!uri) uri = http_value(request, "uri");
  if (!header || !*verb || !*uri) {
    result = digest_no_authorization;
    return nullptr;
  }
  const auto a = digest_parse_authorization(header);
  if (!a || a->realm != http_digest_realm || !digest_uri_fits(a->uri.c_str(), uri)) {
    result = digest_malformed;
    return nullptr;
  }
  config_ref user;
  wiped_string ha1;
  config_lock_wait_read();
  if (const int64_t id = config_find_id_by_name(&cfg_users(), a->username.c_str())) {
    user = cfg_users().find(id);
    if (const auto* u = dynamic_cast<const kx6_user_obj*>(user.get())) ha1.text = u->digest() ? u->digest() : "";
  }
  config_lock_done_reading();
  const std::string ip = http_value(request, "ip");
  if (!user || ha1.text.empty()) {
    signin_failed(a->username, ip);
    result = digest_unknown_user;
    return nullptr;
  }
  char* end = nullptr;
  const unsigned long long nc = std::strtoull(a->nc.c_str(), &end, 16);
  const bool nc_ok = !a->nc.empty() && end && !*end && a->nc.size() <= 8;
  digest_nonce_entry local;
  digest_nonce_entry& e = entry ? *entry : local;
  const int nonce_result = digest_nonce_check(a->nonce.c_str(), &e, session_id, nc_ok ? int64_t(nc) : int64_t(0xFFFFFFFFFFll));
  // A nonce that is not live is answered before the password is looked at, so the answer says
  // nothing about the password.
  if (nonce_result != nonce_ok) {
    stale = true;
    result = nonce_result == nonce_stale ? int(digest_stale) : nonce_result;
    return nullptr;
  }
  // A held-back address or account gets the answer of a wrong password, without a check.
  if (!signin_allowed(a->username, ip)) {
    signin_report_failure(a->username, ip);
    result = digest_wrong_password;
    return nullptr;
  }
  const std::string expect = http_digest_response(*a, verb, ha1.text.c_str());
  if (::strcasecmp(expect.c_str(), a->response.c_str()) != 0) {
    signin_failed(a->username, ip);
    result = digest_wrong_password;
    return nullptr;
  }
  signin_succeeded(a->username, ip);
  if (e.user_id != 0 && e.user_id != user->id()) {
    result = digest_other_user;
    return nullptr;
  }
  result = digest_ok;
  if (user_id) *user_id = user->id();
  return user;
}

std::string digest_auth_username(const xml_obj* request) {
  const auto a = digest_parse_authorization(http_field(request, "authorization"));
  return a ? a->username : std::string();
}

std::string digest_challenge_value(const std::string& nonce, bool stale) {
  return std::string("Digest realm=\"") + http_digest_realm + "\", nonce=\"" + nonce + "\", stale=\"" +
         (stale ? "TRUE" : "FALSE") + "\", qop=\"auth\"";
}

bool digest_challenge_reply(wsTcp& c, bool keep_alive, const char* nonce) {
  std::string text = nonce ? nonce : "";
  if (text.empty()) {
    digest_nonce_entry e;
    if (!digest_nonce_new(e, 0, 0)) return http_send_status_page(c, 500, "Err", false, nullptr, -1, false);
    text = e.nonce;
  }
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "WWW-Authenticate", digest_challenge_value(text).c_str());
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  http_add_field(fields.get(), "Proxy-Support", "Session-Based-Authentication");
  return http_send_status_page(c, 401, "Access Denied", keep_alive, fields.get(), -1, false);
}
