// ajax/grouplist: the HTML fragment of the group picker ("v8_grp.ajax.grouplist", the groups the
// user may see with "selected" marked), sent as "text/plain"; 403 with an empty body without the
// list right on "groups".
#pragma once

#include "web/server/cgi_dispatch.h"

bool ajax_grouplist_request(wsTcp& c, xml_obj* request, bool keep_alive, const cgi_fields& query,
                            const cgi_fields& body, kx6_viewstate_obj* session, kx6_user_obj* user);
