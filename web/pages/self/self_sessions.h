// The signed-in user's session pages (area "self"): uichange records an interface choice in the
// session's preferences and answers the picture its button now shows; sessions lists the live web
// sessions (and lets a user with view rights on "users" end others); logout ends this session, or
// all of the user's with a new remember-me value, and answers the signed-out page with the
// remember-me cookies expired.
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

// What uichange records and answers, without the reply (tests): the picture name below
// ".\wwwroot\cfg\" after the session's "ui" below `viewstate` changed.
std::string uichange_apply(const cgi_fields& query, xml_obj* viewstate);
