// Web sessions: opening one, reading a request's session id and the time-out sweep.
//
// A session is a kx6_viewstate_obj registered in cfg_sessions under a non-zero id drawn from
// getrandom; its decimal text is the "sid" of URLs and the sid cookie. `auth_kind` is the login
// method (web_login_*). At most web_session_limit sessions exist; one more is refused with 500 "Err".
// Thread-safe: sessions are registered under the configuration write lock.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

class wsTcp;
class kx6_viewstate_obj;
struct xml_obj;

enum : int32_t { web_login_digest = 0, web_login_form = 1, web_login_sso = 2 };

// Sessions bound to a user; one more is refused. Sessions without a user yet (single sign-on
// handshakes) do not count: at most as many of them exist, a new one replaces the oldest, and they
// expire after web_session_pending_seconds, so unauthenticated requests cannot lock users out.
inline constexpr size_t web_session_limit = 1024;
inline constexpr uint32_t web_session_pending_seconds = 60;
// The SSPI requirement flag a single sign-on session starts with (ASC_REQ_IDENTIFY).
inline constexpr uint32_t web_session_sso_flags = 0x80000;

// A new registered session (referenced), bound to `nonce` when given; null after replying 500 "Err"
// on `c` (no keep-alive; c may be null in tests) when the registry is full or no id can be drawn.
config_ref session_create(wsTcp* c, const char* nonce, const config_obj* user, int32_t login_method,
                          bool first_view);
// Binds the session to the user and replaces its "ui" subtree by a copy of the user's. False after
// replying 500 "Err" on `c` (when given) when the session had no user and the limit is reached.
bool session_bind_user(wsTcp* c, kx6_viewstate_obj* session, const config_obj* user);
// The request's session id from a leading "sid=" query parameter or the sid cookie; 0 when none.
// `challenge` is set for "sid=challenge" and "sid=0".
int64_t request_session_id(const xml_obj* request, bool* challenge, const char* uri);
// Removes sessions idle for more than `timeout_minutes` (at least 5) at `now` (seconds since 1970),
// logging "session timeout" with "user"; also drops expired nonces. Answers the count removed.
size_t web_session_expire(uint32_t now, uint32_t timeout_minutes);
// The server setting "timeout" in minutes: digits only (else 15), at least 5.
uint32_t web_session_timeout_minutes();
// Sweep with the clock and the setting; the service's file-flush task runs this every 120 s.
void web_session_expire_task(void*);
