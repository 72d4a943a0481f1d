#include "clients/http_auth.h"

#include <openssl/crypto.h>
#include <strings.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/digest.h"
#include "base/strutil.h"
#include "clients/ntlm.h"

namespace {

const char* auth_header(bool proxy) { return proxy ? "Proxy-Authorization" : "Authorization"; }
const char* challenge_header(bool proxy) { return proxy ? "proxy-authenticate" : "www-authenticate"; }
int32_t at(int32_t base, bool proxy) { return base + (proxy ? 1 : 0); }

uint32_t state_of(const http_connection* c, bool proxy) {
  return static_cast<uint32_t>(c->options.number(at(HTTP_OPT_AUTH_SERVER, proxy), 0));
}
void set_state(http_connection* c, bool proxy, uint32_t s) {
  typed_value v = tv_from_u32(s);
  c->options.set(at(HTTP_OPT_AUTH_SERVER, proxy), &v);
}
void set_text(http_connection* c, int32_t id, const std::string& text) {
  typed_value v = tv_from_text(text.c_str());
  c->options.set(id, &v);
}

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// Credentials from the client's callback for the server or the proxy, handed back (or wiped) when the
// holder goes out of scope.
class credentials {
 public:
  credentials(http_connection* c, bool proxy, int scheme) : c_(c) {
    http_client* client = c->client;
    if (!client) return;
    http_credentials_fn fn = proxy ? client->proxy_credentials : client->server_credentials;
    void* user = proxy ? client->proxy_credentials_user : client->server_credentials_user;
    if (!fn) return;
    std::string host;
    uint16_t port = 0;
    bool secure = false;
    if (proxy) {
      http_proxy px;
      if (http_proxy_for(client, c->secure, px)) host = px.host + ":" + std::to_string(px.port);
    } else {
      host = c->key;
      secure = c->secure;
    }
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
      port = static_cast<uint16_t>(std::strtoul(host.c_str() + colon + 1, nullptr, 10));
      host.resize(colon);
    }
    have_domain_ = scheme == HTTP_SCHEME_NTLM;
    given_ = fn(c, user, scheme, host.c_str(), port, secure, user_name, have_domain_ ? &domain : nullptr, password);
  }
  ~credentials() {
    http_client* client = c_->client;
    if (given_ && client && client->release_credentials) {
      client->release_credentials(c_, client->release_user, user_name, have_domain_ ? &domain : nullptr, password);
    }
    wipe(user_name);
    wipe(domain);
    wipe(password);
  }
  credentials(const credentials&) = delete;
  credentials& operator=(const credentials&) = delete;

  bool given() const { return given_; }
  bool complete() const { return !user_name.empty() && !password.empty(); }

  std::string user_name, domain, password;

 private:
  http_connection* c_;
  bool given_ = false;
  bool have_domain_ = false;
};

// The first challenge value of the response that begins with the scheme word (case ignored).
const char* find_challenge(const http_connection* c, bool proxy, const char* scheme) {
  if (!c->response) return nullptr;
  size_t n = std::strlen(scheme);
  for (unsigned i = 0;; ++i) {
    xml_obj* h = xml_find_child(c->response.get(), "header", i);
    if (!h) return nullptr;
    const char* name = xml_get_text(h, "name", nullptr);
    if (!name || strcasecmp(name, challenge_header(proxy)) != 0) continue;
    const char* v = xml_get_text(h, "value", "");
    if (strncasecmp(v, scheme, n) == 0) return v;
  }
}

std::string md5_hex(const std::string& s) {
  MD5 m;
  m.update(s.data(), s.size());
  m.finalize();
  return m.hex_digest();
}

bool is_close(const char* v) { return v && strcasecmp(v, "close") == 0; }

// Takes a header element out of the connection's tree altogether (an emptied one would suppress the
// caller's header of that name).
void drop_header(http_connection* c, const char* name) {
  if (!c->headers) return;
  for (unsigned i = 0;; ++i) {
    xml_obj* h = xml_find_child(c->headers.get(), "header", i);
    if (!h) return;
    const char* n = xml_get_text(h, "name", nullptr);
    if (n && strcasecmp(n, name) == 0) {
      xml_free(xml_remove_child(c->headers.get(), h));
      return;
    }
  }
}

}  // namespace

bool http_auth_offers(const http_connection* c, bool proxy, const char* scheme) {
  return c && find_challenge(c, proxy, scheme) != nullptr;
}

int http_auth_basic(http_connection* c, bool proxy) {
  if (!c) return HTTP_E_ARGS;
  if (state_of(c, proxy) == HTTP_AUTH_BASIC) return HTTP_E_AUTH_FAILED;
  credentials cred(c, proxy, HTTP_SCHEME_BASIC);
  if (!cred.given()) return HTTP_E_NO_SCHEME;
  if (!cred.complete()) return HTTP_E_NO_CREDENTIALS;
  std::string plain = cred.user_name + ":" + cred.password;
  sz_ptr encoded = base64_encode(plain.data(), static_cast<ptrdiff_t>(plain.size()));
  wipe(plain);
  std::string value = std::string("Basic ") + encoded.get();
  OPENSSL_cleanse(encoded.get(), std::strlen(encoded.get()));
  bool ok = http_client_set_header(c, auth_header(proxy), value.c_str());
  wipe(value);
  // A user name or password holding a line break cannot be sent.
  if (!ok) return HTTP_E_NO_CREDENTIALS;
  set_state(c, proxy, HTTP_AUTH_BASIC);
  return 0;
}

int http_auth_digest_challenge(http_connection* c, const char* challenge, bool proxy) {
  if (!c || !challenge) return HTTP_E_ARGS;
  xml_ptr params = http_parse_params(challenge, ',', false, true, true);
  const char* stale = params ? xml_get_text(params.get(), "stale", nullptr) : nullptr;
  const char* realm = params ? xml_get_text(params.get(), "realm", nullptr) : nullptr;
  const char* qop = params ? xml_get_text(params.get(), "qop", nullptr) : nullptr;
  const char* nonce = params ? xml_get_text(params.get(), "nonce", nullptr) : nullptr;
  const char* opaque = params ? xml_get_text(params.get(), "opaque", nullptr) : nullptr;
  if (state_of(c, proxy) == HTTP_AUTH_DIGEST && !(stale && strcasecmp(stale, "true") == 0))
    return HTTP_E_AUTH_FAILED;
  if (!realm || !qop || !nonce) return HTTP_E_AUTH_FAILED;
  credentials cred(c, proxy, HTTP_SCHEME_DIGEST);
  if (!cred.given()) return HTTP_E_NO_SCHEME;
  if (cred.complete()) {
    std::string a1 = cred.user_name + ":" + realm + ":" + cred.password;
    std::string ha1 = md5_hex(a1);
    wipe(a1);
    set_text(c, at(HTTP_OPT_DIGEST_HA1, proxy), ha1);
    wipe(ha1);
    set_text(c, at(HTTP_OPT_DIGEST_REALM, proxy), realm);
    set_text(c, at(HTTP_OPT_DIGEST_USER, proxy), cred.user_name);
    set_text(c, at(HTTP_OPT_DIGEST_NONCE, proxy), nonce);
    if (opaque) set_text(c, at(HTTP_OPT_DIGEST_OPAQUE, proxy), opaque);
    else c->options.remove(at(HTTP_OPT_DIGEST_OPAQUE, proxy));
    typed_value one = tv_from_u32(1);
    c->options.set(at(HTTP_OPT_DIGEST_NC, proxy), &one);
    set_state(c, proxy, HTTP_AUTH_DIGEST);
  }
  return 0;
}

int http_digest_authorize(http_connection* c, const char* escaped_path, bool proxy) {
  if (!c || !escaped_path) return HTTP_E_ARGS;
  if (state_of(c, proxy) != HTTP_AUTH_DIGEST) return 0;
  const char* nonce = c->options.text(at(HTTP_OPT_DIGEST_NONCE, proxy));
  const char* ha1 = c->options.text(at(HTTP_OPT_DIGEST_HA1, proxy));
  const char* realm = c->options.text(at(HTTP_OPT_DIGEST_REALM, proxy));
  const char* user = c->options.text(at(HTTP_OPT_DIGEST_USER, proxy));
  const char* opaque = c->options.text(at(HTTP_OPT_DIGEST_OPAQUE, proxy));
  int64_t nc = c->options.number(at(HTTP_OPT_DIGEST_NC, proxy), -1);
  if (!nonce || !ha1 || !realm || !user || nc < 0 || nc > 99999999) return HTTP_E_AUTH_FAILED;

  // The client nonce must be unpredictable; without randomness no answer is made.
  uint8_t rnd[16];
  if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) return HTTP_E_AUTH_FAILED;
  uint64_t lo = 0, hi = 0;
  for (int i = 7; i >= 0; --i) lo = lo << 8 | rnd[i];
  for (int i = 15; i >= 8; --i) hi = hi << 8 | rnd[i];
  char cnonce[33];
  std::snprintf(cnonce, sizeof cnonce, "%016llx%016llx", static_cast<unsigned long long>(lo),
                static_cast<unsigned long long>(hi));
  char nc_text[16];
  std::snprintf(nc_text, sizeof nc_text, "%08u", static_cast<unsigned>(nc));

  uint32_t verb = c->client ? static_cast<uint32_t>(c->client->options.number(HTTP_OPT_VERB, HTTP_VERB_GET))
                            : HTTP_VERB_GET;
  const char* method = http_verb_name(verb);
  std::string ha2 = md5_hex(std::string(method) + ":" + escaped_path);
  std::string response =
      md5_hex(std::string(ha1) + ":" + nonce + ":" + nc_text + ":" + cnonce + ":" + "auth" + ":" + ha2);

  std::string v = "Digest username=\"";
  v += user;
  v += "\", realm=\"";
  v += realm;
  v += "\", qop=\"auth\", algorithm=\"MD5\", uri=\"";
  v += escaped_path;
  v += "\", nonce=\"";
  v += nonce;
  v += "\", nc=";
  v += nc_text;
  v += ", cnonce=\"";
  v += cnonce;
  v += "\", response=\"";
  v += response;
  v += "\"";
  if (opaque) {
    v += ", opaque=\"";
    v += opaque;
    v += "\"";
  }
  // A value with a line break (from the server's challenge) is refused by the setter and never sent.
  if (!http_client_set_header(c, auth_header(proxy), v.c_str())) return HTTP_E_AUTH_FAILED;
  typed_value next = tv_from_u32(static_cast<uint32_t>(nc + 1));
  c->options.set(at(HTTP_OPT_DIGEST_NC, proxy), &next);
  return 0;
}

namespace {

// The challenge token of a "NTLM <base64>" header of the response, or empty.
std::string ntlm_challenge_of(const http_connection* c, bool proxy) {
  std::string challenge;
  for (unsigned i = 0; c->response; ++i) {
    xml_obj* h = xml_find_child(c->response.get(), "header", i);
    if (!h) break;
    const char* name = xml_get_text(h, "name", nullptr);
    if (!name || strcasecmp(name, challenge_header(proxy)) != 0) continue;
    const char* v = xml_get_text(h, "value", "");
    if (strncasecmp(v, "NTLM", 4) != 0 || (v[4] && v[4] != ' ' && v[4] != '\t')) continue;
    size_t cap = std::strlen(v + 4) + 1;
    challenge.assign(cap, '\0');
    challenge.resize(base64_decode(v + 4, challenge.data(), cap));
    break;
  }
  return challenge;
}

// Sends the negotiate message and reads the server's answer into the connection's response.
int ntlm_first_leg(http_connection* c, const char* host, uint16_t port, const char* path, const xml_obj* extra,
                   bool proxy) {
  std::string first = ntlm_negotiate();
  sz_ptr b64 = base64_encode(first.data(), static_cast<ptrdiff_t>(first.size()));
  http_client_set_header(c, auth_header(proxy), (std::string("NTLM ") + b64.get()).c_str());
  int rc = c->transport->send_request(c, host, port, path, extra, true);
  if (rc) return rc;
  rc = http_read_response(c, host, path);
  if (rc) return rc;
  rc = c->transport->read_body(c, nullptr);
  if (rc) return rc;
  http_trace_response(c->client ? http_trace_queue(c->client) : nullptr, c);
  if (is_close(http_response_header(c, proxy ? "proxy-connection" : "connection"))) return HTTP_E_NTLM_CLOSED;
  uint32_t status = static_cast<uint32_t>(c->options.number(HTTP_OPT_STATUS, 0));
  if (status != (proxy ? 407u : 401u)) return HTTP_E_AUTH_FAILED;
  return 0;
}

}  // namespace

int http_auth_ntlm(http_connection* c, const char* host, uint16_t port, const char* path, const xml_obj* extra,
                   bool proxy) {
  if (!c || !c->transport) return HTTP_E_ARGS;
  if (state_of(c, proxy) == HTTP_AUTH_NTLM_DONE) return HTTP_E_AUTH_FAILED;
  credentials cred(c, proxy, HTTP_SCHEME_NTLM);
  if (!cred.given()) return HTTP_E_NO_SCHEME;
  if (!cred.complete()) return HTTP_E_NO_CREDENTIALS;

  int rc = ntlm_first_leg(c, host, port, path, extra, proxy);
  std::string answer;
  if (!rc) {
    std::string challenge = ntlm_challenge_of(c, proxy);
    if (challenge.empty() ||
        !ntlm_authenticate(challenge, cred.user_name, cred.domain, cred.password, answer))
      rc = HTTP_E_AUTH_FAILED;
  }
  if (rc) {
    // The negotiate message must not ride on later requests.
    drop_header(c, auth_header(proxy));
    return rc;
  }
  sz_ptr b64 = base64_encode(answer.data(), static_cast<ptrdiff_t>(answer.size()));
  wipe(answer);
  http_client_set_header(c, auth_header(proxy), (std::string("NTLM ") + b64.get()).c_str());
  set_state(c, proxy, HTTP_AUTH_NTLM_PENDING);
  return 0;
}

int http_auth_respond(http_connection* c, const char* host, uint16_t port, const char* path, const xml_obj* extra,
                      bool proxy) {
  if (!c) return HTTP_E_ARGS;
  // Copies: the NTLM handshake replaces the response the challenges are read from.
  const char* n = find_challenge(c, proxy, "NTLM");
  const char* d = find_challenge(c, proxy, "Digest");
  const char* b = find_challenge(c, proxy, "Basic");
  std::string digest = d ? d + 6 : "";
  bool ntlm = n != nullptr, have_digest = d != nullptr, basic = b != nullptr;
  int rc = HTTP_E_NO_SCHEME;
  if (ntlm) rc = http_auth_ntlm(c, host, port, path, extra, proxy);
  if (rc == HTTP_E_NO_SCHEME && have_digest) rc = http_auth_digest_challenge(c, digest.c_str(), proxy);
  if (rc == HTTP_E_NO_SCHEME && basic) rc = http_auth_basic(c, proxy);
  return rc;
}

void http_auth_after_request(http_connection* c) {
  if (!c) return;
  for (bool proxy : {false, true}) {
    if (state_of(c, proxy) != HTTP_AUTH_NTLM_PENDING) continue;
    http_client_set_header(c, auth_header(proxy), nullptr);
    set_state(c, proxy, HTTP_AUTH_NTLM_DONE);
  }
}

void http_auth_reset(http_connection* c) {
  if (!c) return;
  uint32_t s = state_of(c, false);
  // An answer made for the old connection means nothing on the new one.
  if (s == HTTP_AUTH_NTLM_PENDING) http_client_set_header(c, auth_header(false), nullptr);
  if (s == HTTP_AUTH_NTLM_DONE || s == HTTP_AUTH_NTLM_PENDING) set_state(c, false, HTTP_AUTH_NONE);
}
