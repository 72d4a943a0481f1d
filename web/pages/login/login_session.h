// What the login pages share: finding a user by a login name, finishing a login (binding the
// session and sending "login.redir"), the "AUTH:" debug lines, and the page of a challenge link.
//
// Users and sessions are reached under the configuration lock; every function runs on any worker.
#pragma once

#include <cstdint>
#include <string>

#include "config/config_obj.h"

class wsTcp;
class tpl_context;
class kx6_viewstate_obj;
class kx6_user_obj;
struct xml_obj;

// DOMAIN\user gives (DOMAIN, user), user@domain gives (domain, user); otherwise both are empty.
void split_account_name(const std::string& name, std::string& domain, std::string& user);
// The first user whose "nv/ui/name" equals the name (case ignored), else the first whose name has the
// same domain and user parts; null when none.
config_ref user_find_by_login_name(const char* name);
// Binds the session to the user, logs "session login" ("weblogin") and sends "login.redir" with the
// extra fields. False when the reply failed or the session limit refused the binding (500 sent).
bool session_login(bool keep_alive, wsTcp& c, kx6_viewstate_obj* session, const config_obj* user,
                   int32_t login_method, xml_obj* extra_fields);
// A debug-level line while the log setting "debug" is on.
void login_debug(const std::string& text);
// The "login.challenge" page of a challenge link (cgi_challenge_page_fn).
bool login_challenge_page(wsTcp& c, xml_obj* request, bool keep_alive, kx6_viewstate_obj* session,
                          kx6_user_obj* user, const std::string& newloc);
// Puts login_challenge_page in the dispatcher's hook (start-up).
void login_pages_install();
// Renders a template part, adding the named-template provider after the context's own providers;
// "" when the part is missing. The caller holds the configuration read lock.
std::string login_render(tpl_context& context, const char* part);
