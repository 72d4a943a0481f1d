// My Settings (area "self", verb "edit") on both CGI paths: the signed-in user's interface
// preferences, the column layouts of the two status views (status_columns.h), the no-password
// option and the password. Both paths render "v8_my.edit.cfg"; its variable "stats" says which
// key masks the new digest (account_forms.h). A password change needs the proof of the current
// password; without it nothing of the password changes and the page says so. A changed password or
// no-password choice is written to the user's file in the same request; when the file cannot be
// written the account keeps its former password and the page says why. On the configuration path
// the reply to a password change is the sign-out (self_sessions.h), whose page says why it came.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

bool cgi_self_edit(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
bool self_edit_page(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                    kx6_viewstate_obj* session, kx6_user_obj* user);

// The text the page shows when the current password given was not right.
inline constexpr const char* self_password_refused = "The current password is not right: the password was not changed.";
// The signed-out page's words after a password change signed the user out, and after the
// no-password choice did.
inline constexpr const char* self_password_signed_out =
    "Your password was changed, so you were signed out. Sign in again with the new password.";
inline constexpr const char* self_no_password_signed_out =
    "Your account now signs in with the password of this computer's account of the same name, so you were "
    "signed out. Sign in again with that password.";
// The text the page shows when the account's file did not take the new password (`why`: the
// system's reason, without a final stop).
inline std::string self_password_not_stored(const std::string& why) {
  return "The new password could not be stored (" + why + "): the password was not changed.";
}
