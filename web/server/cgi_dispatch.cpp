/*
 * Takes a request for an area and action from its session id to the route's handler. cgi_dispatch
 * settles session, user, route, origin and right in that order, and the handler runs only when all
 * of them pass. A request that asks for a challenge goes to challenge_link, which signs the user
 * in, opens a session and leads the browser to the same address with the new id. The field readers
 * work on decoded name and value lists, the same ones the route is chosen from. Configuration
 * objects are looked up under the read lock, which is released before a reply is sent.
 */
#include "web/server/cgi_dispatch.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/client_log.h"
#include "base/crash_record.h"
#include "base/log_line.h"
#include "base/memq.h"
#include "base/strutil.h"
#include "clients/mime.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/runtime_event_switches.h"
#include "config/user_obj.h"
#include "config/viewstate_obj.h"
#include "web/server/access_refusal.h"
#include "web/server/digest_auth.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"
#include "web/server/origin_check.h"
#include "web/server/remember_cookies.h"
#include "web/server/web_session.h"

namespace {

// Atomic, so it can be set while other threads serve requests. While it is null, challenge_link
// answers with a redirect.
std::atomic<cgi_challenge_page_fn> g_challenge_page{nullptr};

// Before a sign-in (`signed_in` false) written once per address while it repeats.
void log_request(size_t kind, const char* title, const xml_obj* request, bool signed_in = true) {
  if (!runtime_event_switch_on(kind)) return;
  // Asked only after the switch, so an event that is switched off does not use up the address's
  // first entry.
  if (!signed_in && !client_log_first(title, http_value(request, "ip"), client_log_level::info)) return;
  log_line line(title);
  line.add_field("ip", http_value(request, "ip"));
  const std::string account = digest_auth_username(request);
  if (!account.empty()) line.add_field("account", account);
}

bool expired_session(wsTcp& c, const xml_obj* request, bool keep_alive, bool signed_in) {
  log_request(runtime_event_webexpired, "attempted use of expired session", request, signed_in);
  return http_redirect(c, request, keep_alive, true, "/", nullptr, nullptr);
}

bool session_warning(wsTcp& c, const xml_obj* request, bool keep_alive) {
  return http_redirect(c, request, keep_alive, true, "/sessionwarn.htm", nullptr, nullptr);
}

bool login_redirect(wsTcp& c, bool keep_alive) {
  xml_ptr fields(xml_new());
  http_add_field(fields.get(), "Location", "/login_form.htm?noautologin");
  // Browsers may keep a 301 and repeat it unasked. Without this field, the page could go on
  // leading to the login form after a sign-in.
  http_add_field(fields.get(), "Cache-Control", "no-cache");
  return http_send_status_page(c, 301, "Resource has been moved", keep_alive, fields.get(), -1, false);
}

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Trimmed, URL-decoded and cut at a decoded NUL; one copy of the text.
std::string decoded(std::string_view s) {
  // Trimming comes before decoding, so only literal blanks and tabs go: " a%20 " becomes "a"
  // followed by one blank.
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return "";
  std::string out(s.substr(a, s.find_last_not_of(" \t") - a + 1));
  url_decode(out.data(), false);
  // Decoding in place shortens the text but not the string's length: "%61ction" shrinks from 8
  // characters to 6. Measuring to the first NUL drops the leftover, and also whatever follows a
  // decoded "%00".
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string url_encode_string(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be out of range for isalnum and would index
  // outside `hex`. A slash, 0x2F, becomes "%2F".
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += char(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// Names match without regard to case and the first of several equal names wins. The pointer leads
// into the list, so it holds only while the list lives unchanged.
const std::string* field(const char* name, const cgi_fields& f) {
  for (const auto& [n, v] : f)
    if (::strcasecmp(n.c_str(), name) == 0) return &v;
  return nullptr;
}

// Accepts "-12" but not "", "-", "+5" or "12abc". The number readers need this test because
// strtoll and strtoul would accept the leading digits of "12abc".
bool signed_digits(const std::string& v) {
  const size_t start = !v.empty() && v[0] == '-' ? 1 : 0;
  return v.size() > start && v.find_first_not_of("0123456789", start) == std::string::npos;
}

bool challenge_link(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_route_table& table) {
  const std::string uri = http_value(request, "uri");
  config_ref user;
  bool remembered = false;
  std::string nonce;
  // A remember cookie is tried first and makes the Digest check unnecessary. The id is still
  // looked up, since its account may no longer exist; then the Digest check decides.
  if (const int64_t id = remember_cookies_read(request, nullptr)) {
    config_lock_wait_read();
    user = cfg_users().find(id);
    config_lock_done_reading();
    remembered = user != nullptr;
  }
  if (!user) {
    int result = 0;
    bool stale = false;
    digest_nonce_entry entry;
    user = digest_authenticate(request, nullptr, 0, &entry, nullptr, result, stale);
    if (user) nonce = entry.nonce;
  }
  const size_t link = uri.find("?sid=challenge&");
  if (link == std::string::npos) return expired_session(c, request, keep_alive, user != nullptr);
  // Its authentication failed (counted and logged by the Digest check) and leads to the login form.
  if (!user) return login_redirect(c, keep_alive);
  // 15 is the length of "?sid=challenge&", so `rest` holds the parameters after it.
  const std::string rest = uri.substr(link + 15);
  // The "&" put in front lets the mark match as the first parameter too. The redirect built below
  // adds this mark, so a link that carries it has been through here before and goes to the warning
  // page instead of opening another session.
  if (("&" + rest).find("&nsid=true&") != std::string::npos) {
    const std::string last = "?last=" + url_encode_string(uri);
    return http_redirect(c, request, keep_alive, true, "/windowwarn.htm", last.c_str(), nullptr);
  }
  config_ref session = session_create(&c, nonce.empty() ? nullptr : nonce.c_str(), user.get(),
                                      remembered ? web_login_form : web_login_digest, false);
  if (!session) return false;
  auto* vs = static_cast<kx6_viewstate_obj*>(session.get());
  vs->cookie_bound = remembered;
  if (remembered) {
    // The token is taken from the request before the lock, so the sessions are locked for writing
    // only during the assignment.
    const std::string token = remember_cookie_value(http_field(request, "cookie"), "KxToken=");
    config_lock_guard guard("challenge");
    guard.lock_write_sessions();
    vs->browser_login = token;
    guard.unlock_sessions_only();
  }
  // With session 42, "/a.htm?sid=challenge&id=5" becomes "/a.htm?sid=42&nsid=true&id=5".
  const std::string newloc = uri.substr(0, uri.find('?')) + "?sid=" + std::to_string(session->id()) + "&nsid=true&" + rest;
  if (const cgi_challenge_page_fn page = g_challenge_page.load())
    return page(c, request, keep_alive, vs, static_cast<kx6_user_obj*>(user.get()), newloc);
  (void)table;
  return http_redirect(c, request, keep_alive, true, newloc.c_str(), nullptr, nullptr);
}

}  // namespace

void cgi_set_challenge_page(cgi_challenge_page_fn fn) { g_challenge_page.store(fn); }

void cgi_route_table::add(const char* area, const char* verb, cgi_handler handler, uint32_t right, bool read_only) {
  rows.push_back({area ? area : "", verb ? verb : "", right, handler, read_only});
}

// The first matching row wins, so a later row for the same area and verb is not reached. The
// pointer leads into `rows` and is invalid once a row is added.
const cgi_route* cgi_route_table::find(const char* area, const char* action) const {
  for (const cgi_route& r : rows) {
    if (r.area[0] != area[0] || r.verb[0] != action[0]) continue;
    if (::strcasecmp(r.area.c_str(), area) == 0 && ::strcasecmp(r.verb.c_str(), action) == 0) return &r;
  }
  return nullptr;
}

// Takes an untyped pointer, which must come from `new cgi_route_table`.
void cgi_route_table_free(void* table) { delete static_cast<cgi_route_table*>(table); }

cgi_fields cgi_parse_fields(const std::string& text) {
  cgi_fields out;
  // Every request parses its query: the text is read in place and each name and value copied once.
  out.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '&')) + 1);
  const std::string_view all(text);
  size_t p = 0;
  while (p < all.size()) {
    while (p < all.size() && all[p] == '&') ++p;
    // True when the text ends in "&". Runs of "&" are skipped as well, so "a=1&&b=2&" gives two
    // fields.
    if (p >= all.size()) break;
    const size_t end = std::min(all.find('&', p), all.size());
    const std::string_view one = all.substr(p, end - p);
    // The first "=" splits, so "q=a=b" is the name "q" with the value "a=b". Splitting comes
    // before decoding, so "%26" and "%3D" stay part of a value.
    const size_t eq = one.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(decoded(one), "");
    else
      out.emplace_back(decoded(one.substr(0, eq)), decoded(one.substr(eq + 1)));
    p = end;
  }
  return out;
}

const std::string* cgi_field_find(const char* name, const cgi_fields& f) { return field(name, f); }

// An absent field and an empty one look the same here; cgi_field_find tells them apart. The
// reference to `none` stays good, while one to a found value lives only as long as the list.
const std::string& cgi_field_text(const char* name, const cgi_fields& f) {
  static const std::string none;
  const std::string* v = field(name, f);
  return v ? *v : none;
}

// A field present in the query wins even when its value is empty; the body is asked only when the
// name is absent there.
const std::string* cgi_field_find_either(const char* name, const cgi_fields& query, const cgi_fields& body) {
  const std::string* v = field(name, query);
  return v ? v : field(name, body);
}

bool cgi_field_bool(const char* name, const cgi_fields& f, bool def) {
  const std::string* v = field(name, f);
  if (!v || v->empty()) return def;
  // Only "true", in either case, counts as true; a value such as "1" or "yes" gives false, not the
  // default.
  return ::strcasecmp(v->c_str(), "true") == 0;
}

int64_t cgi_field_int64(const char* name, const cgi_fields& f, int64_t def) {
  const std::string* v = field(name, f);
  if (!v || v->empty() || !signed_digits(*v)) return def;
  // Digits beyond the 64-bit range give the nearest limit, as strtoll does.
  return int64_t(std::strtoll(v->c_str(), nullptr, 10));
}

int64_t cgi_request_int64(const char* name, const cgi_fields& query, const cgi_fields& body, int64_t def) {
  // Zero stands for "not given", so "id=0" in the query with "id=7" in the body gives 7. The
  // default applies only when the body has no usable number either.
  const int64_t v = cgi_field_int64(name, query, 0);
  return v ? v : cgi_field_int64(name, body, def);
}

uint32_t cgi_field_uint_capped(const char* name, const cgi_fields& f, uint32_t maximum, uint32_t def) {
  const std::string* v = field(name, f);
  if (!v || v->empty() || !signed_digits(*v)) return def;
  const uint32_t n = uint32_t(std::strtoul(v->c_str(), nullptr, 10));
  // With a maximum of 500, "900" gives 500. The default returned above is not held to the maximum.
  return n > maximum ? maximum : n;
}

// The cast is unchecked, so `context` must be the route table. The guard lives until the dispatch
// returns and so spans the handler too.
bool cgi_resource_handler(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context) {
  fatal_guard guard("cgi");
  guard.set_field("uri", http_value(request, "uri"));
  return cgi_dispatch(c, request, keep_alive, body, *static_cast<const cgi_route_table*>(context));
}

bool cgi_dispatch(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, const cgi_route_table& table) {
  bool challenge = false;
  const int64_t session_id = request_session_id(request, &challenge, nullptr);
  if (session_id == 0 && !challenge) return expired_session(c, request, keep_alive, false);
  if (session_id == 0) return challenge_link(c, request, keep_alive, table);

  // A signed-in session names its user: both looked up under one lock (what digest_authenticate
  // answers first for a session id); anything else takes the whole authentication.
  config_lock_wait_read();
  config_ref session = cfg_sessions().find(session_id);
  auto* vs = dynamic_cast<kx6_viewstate_obj*>(session.get());
  config_ref user;
  if (vs && (vs->auth_kind == 1 || vs->auth_kind == 2) && vs->user_id != 0) user = cfg_users().find(vs->user_id);
  // True at once on this path, because the user was found through the session's own user_id.
  bool same_user = user != nullptr;
  bool bound = vs && vs->cookie_bound;
  config_lock_done_reading();
  if (!user) {
    int result = 0;
    bool stale = false;
    user = digest_authenticate(request, nullptr, session_id, nullptr, nullptr, result, stale);
    if (!user) {
      // A wrong name or password is counted and logged by the Digest check itself.
      if (result == digest_other_user) return session_warning(c, request, keep_alive);
      return login_redirect(c, keep_alive);
    }
    // Authentication ran without this lock, so the session may have ended or changed meanwhile. It
    // is looked up again, and the comparison is made with the user just authenticated.
    config_lock_wait_read();
    session = cfg_sessions().find(session_id);
    vs = dynamic_cast<kx6_viewstate_obj*>(session.get());
    same_user = vs && vs->user_id == user->id();
    bound = vs && vs->cookie_bound;
    config_lock_done_reading();
  }
  if (!vs) return expired_session(c, request, keep_alive, true);
  if (!same_user) return session_warning(c, request, keep_alive);
  // A session opened through the remember cookie needs that cookie on each request, naming the
  // same user; the session id alone is not enough.
  if (bound && remember_cookies_read(request, nullptr) != user->id()) return session_warning(c, request, keep_alive);

  const char* uri = http_value(request, "uri");
  // The shorter of the two lengths is taken, so an address shorter than the prefix leaves `after`
  // at its end and not beyond it.
  const char* after = uri + std::min(std::strlen(uri), table.prefix.size());
  const char* q = std::strchr(after, '?');
  const cgi_fields query = cgi_parse_fields(q ? q + 1 : "");
  // The route is chosen by the very fields the handler reads ("%61ction" is "action" to both), so
  // no request passes the check of one route and is answered by another's.
  const std::string& area = cgi_field_text("area", query);
  const std::string& action = cgi_field_text("action", query);
  // An empty area or action is not searched for and gets the 404, so a row added with a null name
  // cannot be reached from here.
  const cgi_route* route = area.empty() || action.empty() ? nullptr : table.find(area.c_str(), action.c_str());
  if (!route) {
    log_request(runtime_event_webinvalid, "invalid http request", request);
    return http_send_status_page(c, 404, "Object not found", keep_alive, nullptr, -1, false);
  }

  // A foreign page that knows the session id gets nothing done with it: only a link followed to a
  // page that changes nothing is served.
  if (http_cross_origin_refused(request, route->read_only)) return http_cross_origin_refuse(c, request, keep_alive, true);

  auto* u = dynamic_cast<kx6_user_obj*>(user.get());
  config_lock_wait_read();
  const bool granted = u && u->has_access(route->area.c_str(), route->right);
  // A guest is held to read-only routes even with the right granted. `granted` is kept apart
  // because it goes to the refusal as guest_closed: the sentence then says the page is closed to
  // guests and does not name a right the account holds.
  const bool allowed = granted && (!u->is_guest() || route->read_only);
  vs->last_access_time = uint32_t(std::time(nullptr));
  // Said from the rights as they stood for this check.
  const access_refusal refusal =
      allowed ? access_refusal{} : access_refusal_of(u, route->area.c_str(), route->verb.c_str(), route->right, granted);
  config_lock_done_reading();
  if (!allowed) return access_refuse(c, request, keep_alive, refusal);

  // Set only after the checks, so the handler finds the id of the session that passed them.
  xml_set_value(request, "sid", std::to_string(session_id).c_str());
  cgi_fields posted;
  if (body.count() > 0) {
    const char* type = http_field(request, "content-type");
    // Cuts the parameters off: "multipart/form-data; boundary=x" leaves "multipart/form-data".
    // Without a content type the kind is empty and the body is read as URL-encoded fields.
    const std::string kind = trim(std::string(type ? type : "", type ? std::strcspn(type, ";") : 0));
    if (::strcasecmp(kind.c_str(), "multipart/form-data") == 0) {
      while (*type == ' ' || *type == '\t') ++type;
      const mime_form_block form = mime_parse_form_data(body, type);
      // The list ends at the pair without a name. Values are copied by length, so uploaded bytes
      // may include NUL, and unlike the other branch nothing is trimmed or URL-decoded.
      for (const mime_form_pair* p = form.pairs(); p->name; ++p) posted.emplace_back(p->name, std::string(p->value, p->length));
    } else {
      posted = cgi_parse_fields(body.to_string());
    }
  }
  // Held until the function returns, so it covers both the `before` hook and the handler.
  const request_gate_pass pass(vs->requests);
  if (table.before) table.before(*route, query, posted, vs);
  return route->handler(c, request, keep_alive, query, posted, vs, u);
}
