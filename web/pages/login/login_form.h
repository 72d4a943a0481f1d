// "/login_form.htm": the login form. A POST of user name and password (or an automatic login by
// remember-me cookies or the guest link, offered while guest logins are on and an account "Guest"
// exists) opens a form session bound to the remember-me cookies and sends "login.redir"; otherwise the form page "v8.login_form" is shown, with the lock-out and
// bad-login marks. Asked by a browser whose sign-in still has a live session, it opens none: the
// page "v8.login_form.signedin" names the user and leads into that session, and a sign-in at the
// form then ends the browser's sessions of another user. Password accounts are checked against their Digest HA1, accounts marked
// "nv/ui/no_password" against the local system (PAM). Any number of workers at once.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

class wsTcp;
class MemQ;

// GET or POST of "/login_form.htm" followed by "?" or the end (case ignored).
bool login_form_match(const xml_obj* request, void* context);
// login_form_handler under the crash guard "cgi".
bool login_form_resource(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body, void* context);
bool login_form_handler(wsTcp& c, xml_obj* request, bool keep_alive, MemQ& body);

// The "port" of config.xml's first secure "server" entry ("" when it has none), "443" without one.
std::string login_secure_port(const xml_obj* config_xml);
// The user name and password of a form body: the values of its first two fields (doubled
// backslashes folded, user name trimmed, both URL-decoded). False when a part is missing or the
// user name is empty.
bool login_form_credentials(std::string body, std::string& user, std::string& password);
// Checks a local system account's password: a domain other than empty or this computer's fails
// with 1326 without asking PAM. 0 or the error; logs the "AUTH: LogonUser" debug lines.
uint32_t login_check_local_account(const std::string& typed_name, const std::string& password);
