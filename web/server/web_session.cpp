#include "web/server/web_session.h"

#include <algorithm>

#include <strings.h>
#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/log_line.h"
#include "base/xml.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "config/type_ids.h"
#include "config/viewstate_obj.h"
#include "web/server/digest_nonce.h"
#include "web/server/http_reply.h"
#include "web/server/http_request.h"

namespace {

bool random_id(int64_t& out) {
  uint64_t v = 0;
  if (::getrandom(&v, sizeof v, 0) != ssize_t(sizeof v)) return false;
  out = int64_t(v);
  return true;
}

// An optional "-" and digits, shorter than 64 characters in all, ending at `end`.
bool signed_digits(const char* s, size_t n) {
  if (n == 0 || n >= 64) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == n) return false;
  for (; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int64_t parse_signed(const char* s, size_t n) {
  const std::string t(s, n);
  return int64_t(std::strtoll(t.c_str(), nullptr, 10));
}

// Sessions with and without a user; the caller holds the configuration lock.
void count_sessions(size_t& bound, size_t& pending, int64_t* oldest_pending) {
  bound = pending = 0;
  uint32_t oldest = UINT32_MAX;
  for (const config_obj* r : cfg_sessions().get_all()) {
    const auto* vs = dynamic_cast<const kx6_viewstate_obj*>(r);
    if (!vs) continue;
    if (vs->user_id != 0) {
      ++bound;
      continue;
    }
    ++pending;
    if (oldest_pending && vs->created_time <= oldest) {
      oldest = vs->created_time;
      *oldest_pending = vs->id();
    }
  }
}

}  // namespace

config_ref session_create(wsTcp* c, const char* nonce, const config_obj* user, int32_t login_method,
                          bool first_view) {
  const uint32_t now = uint32_t(digest_nonce_now());
  const int64_t user_id = user ? user->id() : 0;
  config_ref session;
  config_lock_wait_write_sessions();
  int64_t id = 0;
  bool drawn = false;
  for (int tries = 0; tries < 8 && !drawn; ++tries) drawn = random_id(id) && id != 0 && !cfg_sessions().contains(id);
  size_t bound = 0, pending = 0;
  int64_t oldest_pending = 0;
  count_sessions(bound, pending, &oldest_pending);
  // A flood of sessions that never log in makes room by dropping the oldest of them.
  if (!user && pending >= web_session_limit && oldest_pending) cfg_sessions().remove(oldest_pending);
  if (drawn && (user ? bound < web_session_limit : true)) {
    auto* vs = new kx6_viewstate_obj(id);
    session.reset(vs);
    vs->attach_tree(xml_new(), true);
    vs->user_id = user_id;
    vs->created_time = vs->last_access_time = now;
    vs->auth_kind = login_method;
    if (login_method == web_login_sso) vs->token_limit = web_session_sso_flags;
    xml_obj* tree = vs->tree();
    xml_free_children(tree, "pending");
    if (first_view) xml_set_value(xml_add_new_child(tree, "pending"), "firstview", "true");
    if (user && user->tree()) {
      if (const xml_obj* ui = xml_find_path(user->tree(), "ui", nullptr, nullptr, true)) xml_add_child(tree, "ui", xml_clone(ui));
    }
    cfg_sessions().insert(vs);
  }
  config_lock_done_writing_sessions();  // a new session: the store outside the sessions is as it was
  if (!session) {
    if (c) http_send_status_page(*c, 500, "Err", false, nullptr, -1, false);
    return nullptr;
  }
  if (nonce && *nonce) digest_nonce_bind(nonce, user_id, id);
  return session;
}

int64_t request_session_id(const xml_obj* request, bool* challenge, const char* uri) {
  if (challenge) *challenge = false;
  if (!uri) uri = http_value(request, "uri");
  if (const char* q = std::strchr(uri, '?')) {
    const char* p = q + 1;
    if (::strncasecmp(p, "sid=", 4) == 0) {
      p += 4;
      const size_t n = std::strcspn(p, "&");
      if (n == 9 && ::strncasecmp(p, "challenge", 9) == 0) {
        if (challenge) *challenge = true;
        return 0;
      }
      if (signed_digits(p, n)) {
        const int64_t v = parse_signed(p, n);
        if (v == 0 && challenge) *challenge = true;
        return v;
      }
    }
  }
  char sid[64];
  if (!http_cookie_sid(http_field(request, "cookie"), sid)) return 0;
  const size_t n = std::strlen(sid);
  return signed_digits(sid, n) ? parse_signed(sid, n) : 0;
}

namespace {

// The user's "ui" subtree (null when it has none).
const xml_obj* user_ui(const config_obj* user) {
  return user->tree() ? xml_find_path(user->tree(), "ui", nullptr, nullptr, true) : nullptr;
}

// Whether the session already holds what binding it to the user would give it: that user, and one
// "ui" subtree equal to the user's (or none when the user has none). The caller holds the lock.
bool bound_as_is(const kx6_viewstate_obj* session, const config_obj* user) {
  if (session->user_id != user->id()) return false;
  const xml_obj* tree = session->tree();
  const xml_obj* ui = user_ui(user);
  const xml_obj* held = tree ? xml_find_child(tree, "ui") : nullptr;
  if (!ui || !held) return !ui && !held;
  return !xml_find_child(tree, "ui", 1) && xml_equal(held, ui);
}

}  // namespace

bool session_bind_user(wsTcp* c, kx6_viewstate_obj* session, const config_obj* user) {
  // A session opened for this user a moment ago (the form's and the Digest sign-in) needs no write
  // hold, which waits for a moment with no reader in the store: with many sessions reading, long.
  config_lock_wait_read();
  const bool as_is = bound_as_is(session, user);
  config_lock_done_reading();
  if (as_is) return true;
  bool bound_now = false;
  config_lock_wait_write_sessions();
  if (session->user_id == user->id()) {
    bound_now = true;
  } else {
    size_t bound = 0, pending = 0;
    count_sessions(bound, pending, nullptr);
    if (session->user_id != 0 || bound < web_session_limit) {
      session->user_id = user->id();
      bound_now = true;
    }
  }
  if (bound_now) {
    xml_obj* tree = session->tree();
    xml_free_children(tree, "ui");
    if (const xml_obj* ui = user_ui(user)) xml_add_child(tree, "ui", xml_clone(ui));
  }
  config_lock_done_writing_sessions();
  if (!bound_now && c) http_send_status_page(*c, 500, "Err", false, nullptr, -1, false);
  return bound_now;
}

size_t web_session_expire(uint32_t now, uint32_t timeout_minutes) {
  if (timeout_minutes < 5) timeout_minutes = 5;
  const uint32_t limit = uint32_t(std::min<uint64_t>(uint64_t(timeout_minutes) * 60, 0xFFFFFFFFu));
  std::vector<config_ref> gone;
  config_lock_wait_write();
  for (const config_obj* r : cfg_sessions().get_all()) {
    const auto* vs = dynamic_cast<const kx6_viewstate_obj*>(r);
    if (!vs || now < vs->last_access_time) continue;
    const uint32_t idle = now - vs->last_access_time;
    if (idle <= limit && (vs->user_id != 0 || idle <= web_session_pending_seconds)) continue;
    gone.push_back(cfg_sessions().find(vs->id()));
    cfg_sessions().remove(vs->id());
  }
  std::vector<std::string> names;
  for (const config_ref& s : gone) {
    const auto* vs = static_cast<const kx6_viewstate_obj*>(s.get());
    if (vs->user_id == 0) continue;  // a handshake that never logged in
    std::string name;
    if (config_ref u = cfg_users().find(vs->user_id)) {
      if (const char* n = xml_value_text(xml_find_path(u->tree(), "nv/ui", nullptr, nullptr, true), "name")) name = n;
    }
    names.push_back(name);
  }
  config_lock_done_writing();
  if (runtime_event_switch_on(runtime_event_webtimeout)) {
    for (const std::string& n : names) {
      log_line line("session timeout");
      line.add_field("user", n);
    }
  }
  digest_nonce_sweep();
  return gone.size();
}

uint32_t web_session_timeout_minutes() {
  config_ref settings = cfg_singleton_get(config_typeid::server_settings);
  sz_ptr text;
  if (!settings || !settings->get_property("timeout", text) || !text) return 15;
  // Digits only (anything else: the default), at least 5, and small enough that the seconds fit.
  const char* p = text.get();
  if (!*p) return 15;
  uint64_t v = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return 15;
    v = std::min<uint64_t>(v * 10 + uint64_t(*p - '0'), 0xFFFFFFFFu / 60);
  }
  return v < 5 ? 5 : uint32_t(v);
}

void web_session_expire_task(void*) {
  web_session_expire(uint32_t(digest_nonce_now()), web_session_timeout_minutes());
}

