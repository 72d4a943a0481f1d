// The first page of adding a monitor to a device (`monitors`/`new`: the choice of monitor types for
// the device named by "parentid") and the monitor list fragment that list pages load into a panel
// (`monitors`/`sublist`, which keeps the user's sort key, page, page size and filter switch under
// "ui/lists/monitors" of the session's view state).
//
// Web workers; the view state changes under the configuration write lock, pages render under the
// read lock taken afterwards, and no lock is held while a reply is written.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

class config_obj;

bool cgi_monitors_new(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                      kx6_viewstate_obj* session, kx6_user_obj* user);
bool cgi_monitors_sublist(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                          const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);

// The address a new monitor of `device` watches: its discovered host name, else its discovered
// address, else the address typed on its form; empty when it has none. Under the store's lock.
std::string monitor_device_address(config_obj* device);
