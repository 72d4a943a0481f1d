#include "web/pages/login/login_form.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "base/crash_record.h"
#include "base/http_digest.h"
#include "base/memq.h"
#include "base/strutil.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/config_xml.h"
#include "config/restore_journal.h"
#include "config/store_lookup.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "platform/errors.h"
#include "platform/logon.h"
#include "web/pages/login/login_failures.h"
#include "web/pages/login/login_session.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/remember_cookies.h"
#include "web/server/signin_report.h"
#include "base/secret.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_tables.h"
#include "web/server/web_listener.h"
#include "web/server/web_session.h"

// The templates these handlers evaluate (tpl_tables.h).
namespace {
constexpr const char* login_form_templates_names[] = {
    "v8.login_form",
    "v8.login_form.secure",
    "v8.login_form.signedin",
};
}  // namespace
const tpl_name_table login_form_templates{login_form_templates_names};

namespace {

bool contains_nocase(const char* text, const char* what) {
  const size_t n = std::strlen(what);
  for (const char* p = text; *p; ++p)
    if (::strncasecmp(p, what, n) == 0) return true;
  return false;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::string decoded(std::string s) {
  url_decode(s.data(), false);
  s.resize(std::strlen(s.c_str()));
  return s;
}

// Wipes a text holding a password before its memory goes.
struct wiped {
  std::string text;
  ~wiped() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

bool no_password(const config_obj* u) {
  const char* v = u->tree() ? xml_get_text(u->tree(), "nv/ui/no_password", nullptr) : nullptr;
  return v && ::strcasecmp(v, "true") == 0;
}

// The cookie that tells a browser has been shown the key-reset notice: its value is the reset's time.
constexpr const char* key_reset_seen_cookie = "KxKeyReset=";

// A session cookie whose session no longer lets the browser in: none is kept under its id, or the
// session was bound to login cookies, which a new cookie key no longer reads.
bool session_cookie_gone(const char* cookie) {
  char sid[64];
  if (!http_cookie_sid(cookie, sid)) return false;
  char* end = nullptr;
  const long long id = std::strtoll(sid, &end, 10);
  if (end == sid || *end != 0 || id == 0) return false;
  config_lock_wait_read();
  config_ref session = cfg_sessions().find(id);
  const auto* vs = dynamic_cast<const kx6_viewstate_obj*>(session.get());
  const bool gone = !vs || vs->cookie_bound;
  config_lock_done_reading();
  return gone;
}

// Whether this browser is still to be told that the cookie key was made anew: once per browser
// after each reset, for a browser that carries one of our cookies (none of which reads any more)
// and for whoever asks for the first sign-in page after the reset. `login_read`: the request's
// remembered login was read already.
bool key_reset_notice_due(const xml_obj* request, bool login_read) {
  static std::atomic<uint32_t> first_form_told{0};
  // The damage shows when the key is used: a remembered login the browser carries is read first
  // (only read: a form asked with ?noautologin still logs nobody in), once per request, so a bad
  // one is one failure, not two.
  if (!login_read && remember_cookies_present(request)) remember_cookies_read(request, nullptr);
  const uint32_t reset = cookie_key_reset_time();
  if (reset == 0) return false;
  const char* cookie = http_field(request, "cookie");
  const std::string stamp = std::to_string(reset);
  if (remember_cookie_value(cookie, key_reset_seen_cookie) == stamp) return false;
  const bool carries_ours = remember_cookies_present(request) ||
                            !remember_cookie_value(cookie, "KxToken=").empty() || session_cookie_gone(cookie);
  return first_form_told.exchange(reset) != reset || carries_ours;
}

// What the form says of a sign-in held back: whose failures hold it back, and until when.
std::string lockout_text(const std::string& ip, const std::string& account) {
  const int64_t address_wait = signin_wait("", ip);
  const int64_t wait = std::max<int64_t>(address_wait ? address_wait : signin_wait(account, ip), 1);
  const std::string when = wait < 120 ? std::to_string(wait) + (wait == 1 ? " second" : " seconds")
                                      : std::to_string((wait + 30) / 60) + " minutes";
  if (address_wait) return "Too many failed sign-ins from this address. Try again in " + when + ".";
  return "Too many failed sign-ins to this account. Try again in " + when +
         ", or from an address this account has signed in from before.";
}

// Every form a browser is shown says so when the cookie key was made anew (key_reset_notice_due).
// `lockout`: why the sign-in is held back (empty: it is not); `login_read`: the request's
// remembered login was read already.
bool show_form(wsTcp& c, const xml_obj* request, bool keep_alive, const std::string& lockout, bool bad_login,
               bool guest, bool login_read = false) {
  const bool key_reset = key_reset_notice_due(request, login_read);
  xml_ptr server = config_read_server_xml();
  const std::string port = login_secure_port(server.get());
  std::string page;
  {
    const tpl_table_entry fixed[] = {{".title", "Log in"}, {nullptr, nullptr}};
    tpl_context ctx;
    ctx.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(fixed));
    ctx.set_var("page", "login_form");
    ctx.set_var("lockout", lockout);
    ctx.set_var("bad_login", bad_login ? "true" : "false");
    ctx.set_var("secure_port", port);
    ctx.set_var("secure_bound", web_https_bound_port.load() ? "true" : "false");
    ctx.set_var("guest_login", guest ? "true" : "false");
    ctx.set_var("key_reset", key_reset ? "true" : "false");
    // An interrupted restore that the service's start completed or undid, until kxrestore runs again.
    ctx.set_var("restore_notice", restore_start_notice());
    page = login_render(ctx, "v8.login_form");
  }
  MemQ body;
  body.append(page);
  xml_ptr fields;
  if (key_reset) {
    fields.reset(xml_new());
    const std::string seen = std::string(key_reset_seen_cookie) + std::to_string(cookie_key_reset_time()) +
                             "; path=/; HttpOnly; SameSite=Strict";
    http_add_field(fields.get(), "Set-Cookie", seen.c_str());
  }
  return http_send_html(c, body, keep_alive, nullptr, false, true, fields.get());
}

// The newest live session this browser's sign-in (its token) opened for the user; 0 when none.
int64_t browser_session(const xml_obj* request, int64_t user_id) {
  const std::string token = remember_cookie_value(http_field(request, "cookie"), "KxToken=");
  if (token.empty()) return 0;
  int64_t id = 0;
  uint32_t newest = 0;
  config_lock_wait_read();
  for (const config_obj* s : cfg_sessions().get_all()) {
    const auto* vs = static_cast<const kx6_viewstate_obj*>(s);
    if (!vs || vs->user_id != user_id || vs->browser_login != token) continue;
    if (id == 0 || vs->last_access_time >= newest) {
      id = vs->id();
      newest = vs->last_access_time;
    }
  }
  config_lock_done_reading();
  return id;
}

// The account name the sign-in throttle counts under.
std::string account_name(const config_ref& user) {
  config_lock_wait_read();
  const char* name = user && user->tree() ? xml_get_text(user->tree(), "nv/ui/name", nullptr) : nullptr;
  std::string out = name ? name : "";
  config_lock_done_reading();
  return out;
}

// New remember-me cookies for the user, with the browser's token turned over: the sessions the old
// token opened for the same user belong to the new one (and `own`, when given), so that one
// sign-out still ends them all; those of another user end, as that user's sign-out would have
// ended them. A copy of the old pair is refused from now on.
xml_ptr turn_over(const xml_obj* request, bool remember, int64_t user_id, kx6_viewstate_obj* own) {
  xml_ptr cookies = remember_cookies_make(request, remember, user_id);
  std::string token;
  for (unsigned i = 0; cookies; ++i) {
    const xml_obj* f = xml_find_child(cookies.get(), "field", i);
    if (!f) break;
    if (::strcasecmp(xml_get_text(f, "name", ""), "Set-Cookie") != 0) continue;
    if (std::string t = remember_cookie_value(xml_get_text(f, "value", ""), "KxToken="); !t.empty()) token = t;
  }
  const std::string old = remember_cookie_value(http_field(request, "cookie"), "KxToken=");
  config_lock_guard guard("login");
  guard.lock_write_sessions();
  if (own) own->browser_login = token;
  std::vector<int64_t> replaced;
  if (!old.empty())
    for (config_obj* s : cfg_sessions().get_all()) {
      auto* other = static_cast<kx6_viewstate_obj*>(s);
      if (!other || other == own || other->browser_login != old) continue;
      if (other->user_id != user_id) replaced.push_back(other->id());
      else if (!token.empty()) other->browser_login = token;
    }
  for (int64_t id : replaced) cfg_sessions().remove(id);
  guard.unlock_sessions_only();
  return cookies;
}

// The form asked while this browser is signed in: who it is, a way on into that session, and a
// way to sign in as someone else (the form, whose sign-in then replaces the session). The pair is
// turned over as a sign-in's would be, so a copy of it is no way into the session.
bool show_signed_in(wsTcp& c, const xml_obj* request, bool keep_alive, const config_ref& user, int64_t session_id,
                    bool remember) {
  xml_ptr cookies = turn_over(request, remember, user->id(), nullptr);
  std::string page;
  {
    const tpl_table_entry fixed[] = {{".title", "Signed in"}, {nullptr, nullptr}};
    tpl_context ctx;
    ctx.add_provider(tpl_table_provider, const_cast<tpl_table_entry*>(fixed));
    config_lock_wait_read();
    const char* name = user->tree() ? xml_get_text(user->tree(), "nv/ui/name", nullptr) : nullptr;
    ctx.set_var("user_name", name ? name : "");
    ctx.set_var("session_id", std::to_string(session_id));
    page = login_render(ctx, "v8.login_form.signedin");
    config_lock_done_reading();
  }
  MemQ body;
  body.append(page);
  return http_send_html(c, body, keep_alive, nullptr, false, true, cookies.get());
}

bool log_in(wsTcp& c, xml_obj* request, bool keep_alive, const std::string& ip, const config_ref& user, bool remember) {
  login_failure_erase(ip, account_name(user));
  // Created with its user, so the session counts toward the limit from the start.
  config_ref session = session_create(&c, nullptr, user.get(), web_login_form, true);
  if (!session) return false;
  auto* vs = static_cast<kx6_viewstate_obj*>(session.get());
  vs->cookie_bound = true;
  xml_ptr cookies = turn_over(request, remember, user->id(), vs);
  return session_login(keep_alive, c, vs, user.get(), web_login_form, cookies.get());
}

}  // namespace

std::string login_secure_port(const xml_obj* config_xml) {
  if (config_xml) {
    for (unsigned i = 0;; ++i) {
      const xml_obj* s = xml_find_child(config_xml, "server", i);
      if (!s) break;
      if (::strcasecmp(xml_get_text(s, "secure", ""), "true") == 0) return xml_get_text(s, "port", "");
    }
  }
  return "443";
}

bool login_form_credentials(std::string body, std::string& user, std::string& password) {
  user.clear();
  password.clear();
  for (size_t at = body.find("\\\\"); at != std::string::npos; at = body.find("\\\\", at + 1)) body.erase(at, 1);
  const size_t eq1 = body.find('=');
  if (eq1 == std::string::npos) return false;
  const size_t amp1 = body.find('&', eq1 + 1);
  std::string u = body.substr(eq1 + 1, std::min<size_t>((amp1 == std::string::npos ? body.size() : amp1) - eq1 - 1, 255));
  if (amp1 == std::string::npos) return false;
  const size_t eq2 = body.find('=', amp1 + 1);
  if (eq2 == std::string::npos) return false;
  const size_t amp2 = body.find('&', eq2 + 1);
  std::string p = body.substr(eq2 + 1, std::min<size_t>((amp2 == std::string::npos ? body.size() : amp2) - eq2 - 1, 255));
  OPENSSL_cleanse(body.data(), body.size());
  user = decoded(trimmed(u));
  password = decoded(p);
  OPENSSL_cleanse(p.data(), p.size());
  return !user.empty();
}

uint32_t login_check_local_account(const std::string& typed_name, const std::string& password) {
  std::string domain, user;
  split_account_name(typed_name, domain, user);
  if (user.empty() && domain.empty()) user = typed_name;
  uint32_t error = platform::ERROR_LOGON_FAILURE;
  // Only local accounts exist: a domain must name this computer.
  if (domain.empty() || ::strcasecmp(domain.c_str(), platform::computer_name().c_str()) == 0)
    error = platform::check_local_password(user, password.c_str());
  if (error == 0) {
    login_debug("AUTH: LogonUser \"" + user + "\" succeeded.");
    return 0;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", error);
  std::string line = "AUTH: LogonUser \"" + user + "\" failed with " + code;
  if (error == platform::ERROR_LOGON_FAILURE) line += " \"Logon failure: unknown user name or bad password\"";
  login_debug(line);
  return error;
}

bool login_form_match(const xml_obj* request, void*) {
  const char* verb = http_value(request, "verb");
  if (std::strcmp(verb, "GET") != 0 && std::strcmp(verb, "POST") != 0) return false;
  const char* uri = http_value(request, "uri");
  const size_t n = std::strlen("/login_form.htm");
  return ::strncasecmp(uri, "/login_form.htm", n) == 0 && (uri[n] == 0 || uri[n] == '?');
}

bool login_form_resource(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void*) {
  fatal_guard guard("cgi");
  guard.set_field("login_form", http_value(request, "uri"));
  return login_form_handler(c, request, keep_alive, body);
}

bool login_form_handler(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body) {
  const std::string ip = http_value(request, "ip");
  if (login_failure_locked(ip)) {
    // A sign-in tried while the address is held back fails unchecked, and is logged as failed.
    std::string name;
    wiped password;
    if (body.count() > 0 && login_form_credentials(body.to_string(), name, password.text))
      signin_report_failure(name, ip);
    return show_form(c, request, keep_alive, lockout_text(ip, ""), false, false);
  }
  config_lock_wait_read();
  const bool guest_on = server_settings_get_bool("defaults/guest_login", false);
  config_lock_done_reading();
  // The guest link is offered only while there is a guest account for it to sign in.
  const config_ref guest_account = guest_on ? user_find_by_login_name("Guest") : config_ref();
  const bool guest = guest_account != nullptr;
  const char* uri = http_value(request, "uri");

  if (body.count() == 0) {
    if (contains_nocase(uri, "?noautologin"))
      return show_form(c, request, keep_alive, "", false, guest);
    bool remember = false;
    if (const int64_t id = remember_cookies_read(request, &remember)) {
      config_lock_wait_read();
      config_ref user = cfg_users().find(id);
      config_lock_done_reading();
      if (user) {
        if (const int64_t open = browser_session(request, id))
          return show_signed_in(c, request, keep_alive, user, open, remember);
        return log_in(c, request, keep_alive, ip, user, remember);
      }
    }
    if (guest && contains_nocase(uri, "?guestlogin")) return log_in(c, request, keep_alive, ip, guest_account, false);
    // Logins and sessions that no longer read because the cookie key was damaged and made anew:
    // the form says so, rather than leaving the user to guess why they went.
    return show_form(c, request, keep_alive, "", false, guest, true);
  }

  wiped text{body.to_string()};
  std::string name;
  wiped password;
  if (!login_form_credentials(text.text, name, password.text)) return show_form(c, request, keep_alive, "", false, guest);
  const bool remember = contains_nocase(text.text.c_str(), "&remember_me=true");
  // The account's own hold applies to this address too (the address's was checked above).
  if (login_failure_locked(ip, name)) {
    signin_report_failure(name, ip);
    return show_form(c, request, keep_alive, lockout_text(ip, name), false, false);
  }

  bool ok = false;
  config_ref user = user_find_by_login_name(name.c_str());
  // No account signs in with an empty password, whatever its record holds.
  if (user && !password.text.empty()) {
    config_lock_wait_read();
    const bool local = no_password(user.get());
    std::string stored;
    if (auto* u = dynamic_cast<kx6_user_obj*>(user.get()); u && u->digest()) stored.assign(u->digest(), ::strnlen(u->digest(), 40));
    const char* record_name = xml_get_text(user->tree(), "nv/ui/name", nullptr);
    const std::string digest_name = record_name && *record_name ? record_name : name;
    config_lock_done_reading();
    if (local) {
      ok = login_check_local_account(name, password.text) == 0;
    } else {
      std::string ha1 = http_digest_ha1(digest_name, password.text);
      ok = !stored.empty() && ha1.compare(0, 40, stored) == 0;
      OPENSSL_cleanse(ha1.data(), ha1.size());
    }
    OPENSSL_cleanse(stored.data(), stored.size());
  }
  if (ok) return log_in(c, request, keep_alive, ip, user, remember);
  login_failure_add(ip, name);
  return show_form(c, request, keep_alive, "", true, guest);
}
