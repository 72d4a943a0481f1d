// The summary of a selection before an action (route ajax/atom, `ajax_atom_request`): the posted
// record ids sorted into the headings Groups, Devices and Monitors with their counts, and Invalid
// Selection for the system containers no selection may hold. With "forcedel" the groups and devices
// take everything below them along.
//
// The reply is JSON: [{"type":"h","nodes":[<headings>]}, <invalid heading>]; names and heading
// texts go through json_escape_string, so "Groups (3)" arrives as "Groups \u00283\u0029". Read-only,
// under the configuration read lock, released before the reply is sent.
#pragma once

#include <string>

#include "web/server/cgi_dispatch.h"

// The reply text; false: the user may not read.
bool ajax_atom_text(const cgi_fields& query, const cgi_fields& body, kx6_user_obj* user, std::string& out);
bool ajax_atom_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query, const cgi_fields& body,
                       kx6_viewstate_obj* session, kx6_user_obj* user);
