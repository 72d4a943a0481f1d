// The report hub of the area "recent": the "Reports" page (recent/manage) to which the report
// template pages return, listing the templates the user may see, and the list of the chart palettes
// the reporting service reported (recent/pals, from the "pals" of its info record).
//
// The hub needs the list right on "recent" or "rtemplates" (else 403); "save" makes the session's
// "ui" permanent in the user's record (not for a guest). Showing the hub ends the session's event
// (an item left open in a template sub-editor goes with it). View-state changes under the
// configuration write lock; pages render under the read lock.
#pragma once

#include "web/server/cgi_dispatch.h"

bool cgi_recent_manage(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_recent_pals(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                     kx6_viewstate_obj* session, kx6_user_obj* user);
