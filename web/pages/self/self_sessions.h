// The signed-in user's session pages (area "self"): uichange records an interface choice in the
// session's preferences and answers the picture its button now shows; sessions lists the live web
// sessions (and lets a user with view rights on "users" end others); logout ends this session, or
// all of the user's with a new remember-me value, and answers the signed-out page with the
// remember-me cookies expired.
//
// A sign-out everywhere whose new remember-me value the account's file does not take still ends
// every session and refuses the old value until the service restarts; the signed-out page then
// says so (self_signout_not_stored), as it says layout settings that were not stored.
//
// Interface items become element names of the user's file: a component that is empty or holds
// markup, quotes, blanks or control characters records nothing. Under the configuration write lock.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

bool cgi_self_uichange(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_sessions(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_logout(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
// cgi_self_logout with `why` (when not empty) on the signed-out page: a sign-out the user did not ask
// for, as after a password change, says why it came and how to sign in again.
bool self_logout_because(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user, const std::string& why);

// The signed-out page's words when the account's file did not take the sign-out everywhere (`why`:
// the system's reason, without its final stop).
inline std::string self_signout_not_stored(const std::string& why) {
  return "Your other browsers are signed out now, but your account's file could not be written (" + why +
         "): after the service restarts, a browser that remembered your sign-in is signed in again. Sign out "
         "everywhere once more when the file can be written.";
}

// What uichange records and answers, without the reply (tests): the picture name below
// ".\wwwroot\cfg\" after the session's "ui" below `viewstate` changed.
std::string uichange_apply(const cgi_fields& query, xml_obj* viewstate);
