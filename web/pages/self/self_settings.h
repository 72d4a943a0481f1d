// My Settings (area "self", verb "edit") on both CGI paths: the signed-in user's interface
// preferences, the column layouts of the two status views (status_columns.h), the no-password
// option and the password. Both paths render "v8_my.edit.cfg"; its variable "stats" says which
// key masks the new digest (account_forms.h). A password change needs the proof of the current
// password; without it nothing of the password changes and the page says so. A changed password or
// no-password choice is written to the user's file in the same request. On the configuration path
// the reply to a password change is the sign-out (self_sessions.h).
#pragma once

#include "web/server/cgi_dispatch.h"

bool cgi_self_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool self_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);

// The text the page shows when the current password given was not right.
inline constexpr const char* self_password_refused = "The current password is not right: the password was not changed.";
