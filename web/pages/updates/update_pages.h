// The update pages of area "self": "updateinfo" and "updatetips" start a check of the update server
// (web/pages/updates/update_check.h) as the session's event and show its progress; "updates" and
// "tips" list the builds and tips the update record knows. The four keep a copy of the update record
// as the session's edit object ("object"), so its "nv/proto" and "nv/useproxy" can be posted; a check
// stores them into the record first when they differ from the record's.
//
// Handlers of the CGI dispatcher (web/server/cgi_dispatch.h); no update record gives 404.
#pragma once

#include "web/server/cgi_dispatch.h"
#include "web/server/tpl_tables.h"

bool cgi_self_updateinfo(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_updatetips(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                         kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_updates(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_self_tips(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                   kx6_viewstate_obj* session, kx6_user_obj* user);
