// The icon picker of report templates (rtemplates/tnpicker): lists the pictures of
// ".\wwwroot\rpticons\" (served at /rpticons/<name>), takes an uploaded picture and deletes one.
//
// Only plain names reach the folder: no "\", "/", ":" or NUL, not "." or "..", no leading "."
// (hidden), ending in ".png", ".jpg", ".jpeg" or ".gif" (any case). An upload writes at most the
// bytes its part holds, through a whole-file replacement (a planted link is replaced, never
// followed; a failed write keeps the old picture), and replaces an existing picture only when the
// session's "ui/upload/overwrite" allows it. Files change under the configuration write lock.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

// Whether `name` is a plain picture name as above.
bool rtemplate_icon_name_ok(const std::string& name);

bool cgi_rtemplates_tnpicker(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                             const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
