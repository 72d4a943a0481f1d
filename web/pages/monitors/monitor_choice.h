// The first page of adding a monitor to a device (`monitors`/`new`: the choice of monitor types for
// the device named by "parentid") and the monitor list fragment that list pages load into a panel
// (`monitors`/`sublist`, which keeps the user's sort key, page, page size and filter switch under
// "ui/lists/monitors" of the session's view state).
//
// Web workers; the view state changes under the configuration write lock, pages render under the
// read lock taken afterwards, and no lock is held while a reply is written.
#pragma once

#include "web/server/cgi_dispatch.h"

bool cgi_monitors_new(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_monitors_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
