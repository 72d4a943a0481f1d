/*
 * Serves /login.htm by trying single sign-on through GSSAPI, then Digest. When neither names a
 * user, login_page_handler opens a single sign-on session without a user and redirects the browser
 * to its id or, with single sign-on off or just failed, turns to the form page or a Digest
 * challenge. Back with the id, a bare request gets a 401, and the tokens that follow go through
 * sso_negotiate_step until the acceptor names a client. Handshake states sit in one table by
 * session id, under a lock separate from the configuration lock that covers the sessions.
 */
#include "web/pages/login/login_page.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/crash_record.h"
#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/quirks.h"
#include "config/store_lookup.h"
#include "config/viewstate_obj.h"
#include "platform/gss_acceptor.h"
#include "web/pages/login/login_failures.h"
#include "web/pages/login/login_session.h"
#include "web/pages/login/ntlm_message.h"
#include "web/server/digest_auth.h"
#include "web/server/digest_nonce.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/signin_report.h"
#include "web/server/web_session.h"

namespace {

enum : int { challenge_new = 0, challenge_sent = 1, challenge_done = 100 };

// The handshake of one single sign-on session. The session record has no room for a GSSAPI
// context, so the states live here by session id, until the login ends or the session goes.
struct sso_state {
  std::mutex lock;  // the steps of one session run one after another
  // Moves from new to sent at the first visit to the session, so the bare challenge goes out at
  // most once per state.
  int challenge = challenge_new;
  platform::gss_acceptor acceptor;
};

// This lock covers the map alone. Each state has its own, so a slow GSSAPI step of one session
// does not hold up the others.
struct sso_table {
  std::mutex lock;
  std::map<int64_t, std::shared_ptr<sso_state>> states;  // guarded by lock
};

sso_table& table() {
  static sso_table t;
  return t;
}

// Creates the state on first request. The shared pointer keeps it alive for a step still using it
// after state_drop has taken it out of the map.
std::shared_ptr<sso_state> state_of(int64_t session_id) {
  sso_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  std::shared_ptr<sso_state>& s = t.states[session_id];
  if (!s) s = std::make_shared<sso_state>();
  return s;
}

void state_drop(int64_t session_id) {
  sso_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.states.erase(session_id);
}

// Drops the states of sessions that are gone (timed out before their handshake ended).
void states_sweep() {
  // The ids are copied out first so that the table lock and the configuration lock are never held
  // together here.
  std::vector<int64_t> ids;
  {
    sso_table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    for (const auto& [id, s] : t.states) ids.push_back(id);
  }
  std::vector<int64_t> gone;
  config_lock_wait_read();
  for (int64_t id : ids)
    if (!cfg_sessions().find(id)) gone.push_back(id);
  config_lock_done_reading();
  for (int64_t id : gone) state_drop(id);
}

// The single sign-on session of that id (login method 2), or null.
config_ref sso_session(int64_t session_id) {
  config_lock_wait_read();
  config_ref s = cfg_sessions().find(session_id);
  const auto* vs = dynamic_cast<const kx6_viewstate_obj*>(s.get());
  const bool ok = vs && vs->auth_kind == web_login_sso;
  config_lock_done_reading();
  if (!ok) s.reset();
  return s;
}

// A single sign-on session whose login has not ended yet.
bool sso_session_pending(int64_t session_id) {
  config_ref s = sso_session(session_id);
  if (!s) return false;
  config_lock_wait_read();
  // sso_session_start creates the session with no user, so a user_id of 0 means that nobody has
  // been logged in to it yet.
  const bool pending = static_cast<const kx6_viewstate_obj*>(s.get())->user_id == 0;
  config_lock_done_reading();
  return pending;
}

std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

bool send_401(wsTcp& c, bool keep_alive, const std::vector<std::string>& authenticate) {
  xml_ptr fields(xml_new());
  // One header field per scheme, so a client can pick from several offers.
  for (const std::string& a : authenticate) http_add_field(fields.get(), "WWW-Authenticate", a.c_str());
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  // NTLM and Negotiate sign-ins can belong to a connection rather than a request; this tells a
  // proxy to keep a client's connection to itself.
  http_add_field(fields.get(), "Proxy-Support", "Session-Based-Authentication");
  return http_send_status_page(c, 401, "Access Denied", keep_alive, fields.get(), -1, false);
}

// The scheme of a single sign-on answer: "Negotiate" (SPNEGO), or "NTLM" for a bare NTLMSSP message
// (the answer to the "NTLM" challenge); null for anything else.
const char* sso_scheme(const char* authorization) {
  if (!authorization) return nullptr;
  for (const char* scheme : {"Negotiate", "NTLM"}) {
    const size_t n = std::strlen(scheme);
    // The scheme must be a whole word: "NTLM abc" and a bare "NTLM" match, "NTLMx" does not. The
    // literal is returned, not the client's text, so replies carry the standard spelling whatever
    // case came in.
    if (::strncasecmp(authorization, scheme, n) == 0 && (authorization[n] == 0 || authorization[n] == ' ')) return scheme;
  }
  return nullptr;
}

bool no_password(const config_obj* u) {
  config_lock_wait_read();
  const char* v = u->tree() ? xml_get_text(u->tree(), "nv/ui/no_password", nullptr) : nullptr;
  // Compared before the read lock is let go, because the text comes from the shared record. A
  // missing tree or entry counts as no.
  const bool yes = v && ::strcasecmp(v, "true") == 0;
  config_lock_done_reading();
  return yes;
}

}  // namespace

bool login_page_match(const xml_obj* request, void*) {
  const char* verb = http_value(request, "verb");
  if (std::strcmp(verb, "GET") != 0 && std::strcmp(verb, "POST") != 0) return false;
  const char* uri = http_value(request, "uri");
  const size_t n = std::strlen("/login.htm");
  // The path has 10 characters, so uri[10] must be the end or "?": "/LOGIN.HTM?sid=5" matches,
  // "/login.html" does not.
  return ::strncasecmp(uri, "/login.htm", n) == 0 && (uri[n] == 0 || uri[n] == '?');
}

bool login_page_resource(wsTcp& c, xml_obj* request, bool keep_alive, MemQ&, void*) {
  fatal_guard guard("cgi");
  guard.set_field("login", http_value(request, "uri"));
  return login_page_handler(c, request, keep_alive);
}

// Returns the whole header value, scheme included, or null. An "NTLM" header gives null here,
// unlike in sso_scheme.
const char* authorization_negotiate(const xml_obj* request) {
  const char* a = http_field(request, "authorization");
  return a && ::strncasecmp(a, "Negotiate", 9) == 0 ? a : nullptr;
}

bool sso_ntlm_clear_local_call(std::vector<unsigned char>& token) {
  static const unsigned char signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
  // 24 bytes reach just past the flags at 20 to 23. A token wrapped in SPNEGO does not start with
  // the signature and is left as it is.
  if (token.size() < 24 || std::memcmp(token.data(), signature, 8) != 0) return false;
  const uint32_t type = uint32_t(token[8]) | uint32_t(token[9]) << 8 | uint32_t(token[10]) << 16 | uint32_t(token[11]) << 24;
  if (type != 2) return false;
  // Only bit 6 of the byte is cleared: 0xC2 becomes 0x82.
  token[21] &= uint8_t(~0x40);  // the negotiate flags start at offset 20, little-endian; 0x4000 is in byte 21
  return true;
}

// Includes the states of sessions already gone, until the next sso_session_start sweeps them out.
size_t sso_handshake_count() {
  sso_table& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.states.size();
}

bool sso_session_start(wsTcp& c, bool keep_alive) {
  // Sweeping at each new handshake bounds what abandoned ones leave behind, with no timer needed.
  states_sweep();
  config_ref session = session_create(&c, nullptr, nullptr, web_login_sso, true);
  if (!session) return false;
  state_of(session->id());
  const std::string location = "/login.htm?sid=" + std::to_string(session->id()) + "&";
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Location", location.c_str());
  // A browser may cache a 301 by default; without this it could go back to the id of an old
  // session.
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  return http_send_status_page(c, 301, "Resource has been moved", keep_alive, fields.get(), -1, false);
}

// Runs one token through the handshake. Apart from the 401 that continues it and the final
// session_login, every return is false with nothing sent, so the caller can still answer the
// request another way.
bool sso_negotiate_step(wsTcp& c, bool keep_alive, xml_obj* request, const char* authorization, int64_t session_id) {
  config_ref session;
  std::shared_ptr<sso_state> state;
  if (session_id) {
    session = sso_session(session_id);
    if (!session) return false;
    state = state_of(session_id);
  } else {
    // Without a session id the state lasts for this call only, and the step can never log anyone
    // in, since that needs a session.
    state = std::make_shared<sso_state>();
  }
  const char* scheme = sso_scheme(authorization);
  if (!scheme) return false;
  const char* b64 = authorization + std::strlen(scheme);
  // A scheme without a token ends here, before the state is touched.
  if (*b64++ != ' ' || !*b64) return false;
  // Four base64 characters hold three bytes, with 4 bytes to spare: 8 characters give room for 10.
  std::vector<unsigned char> token(std::strlen(b64) * 3 / 4 + 4);
  size_t length = base64_decode(b64, token.data(), token.size());
  if (length == 0) return false;
  length = ntlm_with_version(token, length);

  // An NTLM authenticate message carries a password proof: it is held back and counted as the
  // other sign-ins are.
  const bool ntlm_answer = ntlm_message_type(token.data(), length) == 3;
  const std::string ip = request ? http_value(request, "ip") : "";
  const std::string account = ntlm_answer ? ntlm_authenticate_account(token.data(), length) : "";
  // Checked before the acceptor sees the message, so a held-back answer learns nothing about its
  // password.
  if (ntlm_answer && login_failure_locked(ip, account)) {
    signin_report_failure(account, ip);
    login_debug("AUTH: SSO: NTLM sign-in of \"" + account + "\" from " + ip + " held back after failed sign-ins");
    if (session_id) state_drop(session_id);
    return false;
  }

  // The state is declared before this guard and so outlives it: the state_drop calls below can
  // empty the table entry while its mutex is still held.
  std::lock_guard<std::mutex> hold(state->lock);
  // Credentials are acquired once per state and serve the later steps of the same handshake.
  if (!state->acceptor.has_credentials()) {
    if (const uint32_t r = state->acceptor.acquire_credentials()) {
      login_debug("AUTH: SSO: AcquireCreds failed: " + hex32(r));
      return false;
    }
  }
  std::vector<unsigned char> output;
  const uint32_t r = state->acceptor.accept(token.data(), length, output);
  if (r != platform::SEC_E_OK && r != platform::SEC_I_CONTINUE_NEEDED) {
    login_debug("AUTH: SSO: AcceptSecurityContext failed, result= " + hex32(r));
    login_debug("AUTH: SSO: GSSAPI: " + state->acceptor.last_error());
    // A refused NTLM answer is a wrong password, counted as any; a refused Kerberos ticket names
    // nobody the server can read.
    if (ntlm_answer)
      login_failure_add(ip, account);
    else
      signin_report_failure("", ip);
    if (session_id) state_drop(session_id);
    return false;
  }
  sso_ntlm_clear_local_call(output);
  if (output.size() > platform::gss_max_token_size) {
    login_debug("AUTH: SSO: AcceptSecurityContext failed, result= " + hex32(platform::SEC_E_INVALID_TOKEN));
    if (session_id) state_drop(session_id);
    return false;
  }
  // The encoder's buffer lives until the end of this statement, just long enough for the string to
  // copy it.
  const std::string reply_token = output.empty() ? "" : base64_encode(output.data(), ptrdiff_t(output.size())).get();
  // The state stays in the table, because the client's next token must meet the same acceptor.
  if (r == platform::SEC_I_CONTINUE_NEEDED) return send_401(c, keep_alive, {scheme + (" " + reply_token)});

  login_debug(std::string("AUTH: SSO: Package Name = ") + state->acceptor.package_name() +
              ", Version = 1, Comment = " + state->acceptor.package_comment());
  uint32_t status = 0;
  const std::string name = state->acceptor.client_name(&status);
  if (status) {
    login_debug("AUTH: SSO: QueryContextAttributes(SECPKG_ATTR_NAMES) failed: " + hex32(status));
    if (session_id) state_drop(session_id);
    return false;
  }
  login_debug("AUTH: SSO: Credential name received from client: " + name);
  // The session is a shared record, so it is changed under the write lock.
  if (session) {
    config_lock_wait_write();
    static_cast<kx6_viewstate_obj*>(session.get())->token_limit = state->acceptor.context_flags();
    config_lock_done_writing();
  }
  // The handshake is over whatever the account check below decides, so its state goes now.
  if (session_id) state_drop(session_id);
  config_ref user = user_find_by_login_name(name.c_str());
  // A principal the ticket proves but no system account of ours names gets no session either.
  if (!user || !no_password(user.get())) signin_report_failure(name, ip);
  // Only accounts marked "nv/ui/no_password" get in this way; a proven name that belongs to a
  // password account is turned down.
  if (!user || !no_password(user.get()) || !session) return false;
  if (ntlm_answer) login_failure_erase(ip, account);
  xml_ptr fields;
  // The acceptor may finish with a last token, which the client can need to complete its own side,
  // so it travels with the login reply.
  if (!reply_token.empty()) {
    fields.reset(xml_new());
    http_add_field(fields.get(), "WWW-Authenticate", (scheme + (" " + reply_token)).c_str());
  }
  return session_login(keep_alive, c, static_cast<kx6_viewstate_obj*>(session.get()), user.get(), web_login_sso,
                       fields.get());
}

bool login_page_handler(wsTcp& c, xml_obj* request, bool keep_alive) {
  config_lock_wait_read();
  bool sso = server_settings_get_bool("sso_enabled", false);
  const bool formauth = server_settings_get_bool("formauth_enabled", true);
  config_lock_done_reading();
  const int64_t session_id = request_session_id(request, nullptr, nullptr);

  // A client that already answers with a token (curl after a redirect) skips the bare challenge.
  if (sso && session_id && sso_session_pending(session_id)) {
    const std::shared_ptr<sso_state> state = state_of(session_id);
    bool first = false;
    {
      // Requests of one session may arrive together; under the lock just one of them finds the
      // state new.
      std::lock_guard<std::mutex> hold(state->lock);
      if (state->challenge == challenge_new) {
        state->challenge = challenge_sent;
        // A visit that already brings a token also uses up the first turn and goes straight to the
        // step below.
        first = !sso_scheme(http_field(request, "authorization"));
      }
    }
    if (first) return send_401(c, keep_alive, {"Negotiate", "NTLM"});
  }
  if (sso && session_id) {
    if (const char* answer = http_field(request, "authorization"); sso_scheme(answer)) {
      if (sso_negotiate_step(c, keep_alive, request, answer, session_id)) return true;
      // With single sign-on off for the rest of this request, a failed answer leads to Digest or
      // the form instead of a redirect into another handshake.
      sso = false;
    }
  }

  digest_nonce_entry entry;
  int result = 0;
  bool stale = false;
  config_ref user = digest_authenticate(request, nullptr, 0, &entry, nullptr, result, stale);
  if (!user) {
    // A wrong name or password is counted and logged by the Digest check itself.
    digest_nonce_entry fresh;
    // Made before the branches, but a failure matters only to the Digest challenge, which alone
    // sends the nonce.
    const bool have_nonce = digest_nonce_new(fresh, 0, 0);
    if (sso) return sso_session_start(c, keep_alive);
    if (!formauth) {
      if (!have_nonce) return http_send_status_page(c, 500, "Err", false, nullptr, -1, false);
      return digest_challenge_reply(c, keep_alive, fresh.nonce.c_str());
    }
    xml_ptr fields(xml_new());
    http_add_field(fields.get(), "Location", "/login_form.htm");
    // Keeps the browser from remembering the redirect, so that /login.htm is asked again next time
    // and can offer another way in.
    http_add_field(fields.get(), "Cache-Control", "no-cache");
    return http_send_status_page(c, 301, "Resource has been moved", keep_alive, fields.get(), -1, false);
  }
  int64_t partial = 0;
  // A nonce that already has a session opens no second one: those credentials get a new challenge
  // instead, unless the quirk is set to a nonzero value.
  if (entry.session_id == 0 || (quirks_get("logout.partial.enable", partial) && partial != 0)) {
    config_ref session = session_create(&c, entry.nonce.c_str(), user.get(), web_login_digest, true);
    if (!session) return false;
    return session_login(keep_alive, c, static_cast<kx6_viewstate_obj*>(session.get()), user.get(), web_login_digest,
                         nullptr);
  }
  return digest_challenge_reply(c, keep_alive, nullptr);
}
